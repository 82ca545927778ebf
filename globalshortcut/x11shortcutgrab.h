#ifndef LUMOMATH_X11SHORTCUTGRAB_H
#define LUMOMATH_X11SHORTCUTGRAB_H

#include "globalshortcut/shortcutkeys.h"

#include <QAbstractNativeEventFilter>
#include <QList>
#include <QObject>

// A key grab on the X server's root window: the key with its modifiers reaches this program
// wherever the focus is. CapsLock and NumLock would otherwise make the grab miss, so the key is
// grabbed once for each combination of those two.
class X11ShortcutGrab : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    enum class Outcome
    {
        Grabbed,
        Taken,
        Failed
    };

    explicit X11ShortcutGrab(QObject *parent = nullptr);
    ~X11ShortcutGrab() override;

    static bool isAvailable(); // running on the X11 platform plugin

    Outcome grab(const ShortcutKeys &keys);
    void release();

    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;

signals:
    void activated();

private:
    QList<quint8> keycodes;
    quint16 modifiers = 0;
    quint16 ignoredModifiers = 0; // CapsLock and NumLock
    bool filterInstalled = false;
};

#endif
