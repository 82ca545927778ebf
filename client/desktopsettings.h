#ifndef LUMOMATH_DESKTOPSETTINGS_H
#define LUMOMATH_DESKTOPSETTINGS_H

#include <QString>

// How the client fits into the desktop, from deployment.ini (group [desktop]); every key is optional.
// A bad value falls back to its default and is named in problem().
class DesktopSettings
{
public:
    static constexpr int kDefaultHistoryLimit = 1000;
    static constexpr int kMaxHistoryLimit = 100000;
    static const char *const kDefaultCaptureShortcut;

    int historyLimit = kDefaultHistoryLimit; // recognitions kept in the history
    QString captureShortcut;                 // system-wide shortcut that starts a capture; empty: none

    QString problem() const { return problemText; }

    static DesktopSettings load(const QString &filePath);

private:
    QString problemText;
};

#endif
