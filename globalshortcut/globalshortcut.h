#ifndef LUMOMATH_GLOBALSHORTCUT_H
#define LUMOMATH_GLOBALSHORTCUT_H

#include <QObject>

class PortalGlobalShortcut;

// A system-wide shortcut: on X11 a key grab on the root window, in a Wayland session the desktop
// portal's GlobalShortcuts interface where the desktop has it. Either way activated() fires however
// the focus lies.
class GlobalShortcut : public QObject
{
    Q_OBJECT

public:
    enum class Problem
    {
        Invalid,     // the setting names no usable shortcut
        Taken,       // another program holds it; the user can pick another one
        Unsupported, // the desktop offers no system-wide shortcuts
    };
    Q_ENUM(Problem)

    explicit GlobalShortcut(QObject *parent = nullptr);
    ~GlobalShortcut() override;

    // Registers the shortcut; the outcome comes as registered() or unavailable(), the latter with a
    // sentence for the user. `description` is what the desktop shows for it in its settings.
    void setShortcut(const QString &sequence, const QString &description);

signals:
    void activated();
    void registered(const QString &shortcutText);
    void unavailable(const QString &why, GlobalShortcut::Problem problem);

private:
    QObject *x11 = nullptr; // the X11ShortcutGrab, on X11
    PortalGlobalShortcut *portal = nullptr;
};

#endif
