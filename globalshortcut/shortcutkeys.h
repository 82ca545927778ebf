#ifndef LUMOMATH_SHORTCUTKEYS_H
#define LUMOMATH_SHORTCUTKEYS_H

#include <QString>

// A system-wide shortcut read from its text ("Ctrl+Alt+Shift+M"): one key with modifiers, in the
// terms the X server's key grabs and the desktop portal use. A shortcut must hold Ctrl, Alt or Meta,
// so that it cannot swallow ordinary typing everywhere.
struct ShortcutKeys
{
    // X11 modifier masks.
    static constexpr quint16 kShift = 0x01;
    static constexpr quint16 kControl = 0x04;
    static constexpr quint16 kAlt = 0x08;   // Mod1
    static constexpr quint16 kSuper = 0x40; // Mod4

    bool valid = false;
    QString problem;       // why it is not valid, for the user
    quint32 keysym = 0;    // X keysym of the key (lower case for letters)
    quint16 modifiers = 0; // X modifier mask
    QString portalTrigger; // the portal's notation, e.g. "CTRL+ALT+SHIFT+m"
    QString text;          // the shortcut as the user reads it

    static ShortcutKeys parse(const QString &sequence);
};

#endif
