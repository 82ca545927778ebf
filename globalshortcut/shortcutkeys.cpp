/*
 * Translates a shortcut's portable text into what both backends need, plus a native text to show
 * the user. parse() splits the key from its modifiers, has keysymFor() translate the key, and then
 * builds the X mask and the portal trigger side by side. It sets valid only at the end, so each
 * early return carries a problem text instead. Other fields may already be filled by then, so
 * callers must check valid first.
 */
#include "globalshortcut/shortcutkeys.h"

#include <QCoreApplication>
#include <QKeySequence>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("ShortcutKeys", text);
}

struct NamedKey
{
    int qtKey;
    quint32 keysym;
    const char *portalName;
};

// Keys other than letters, digits and F1-F24 that make sense in a shortcut.
constexpr NamedKey kNamedKeys[] = {
    {Qt::Key_Space, 0x0020, "space"},         {Qt::Key_Print, 0xff61, "Print"},
    {Qt::Key_Insert, 0xff63, "Insert"},       {Qt::Key_Delete, 0xffff, "Delete"},
    {Qt::Key_Home, 0xff50, "Home"},           {Qt::Key_End, 0xff57, "End"},
    {Qt::Key_PageUp, 0xff55, "Page_Up"},      {Qt::Key_PageDown, 0xff56, "Page_Down"},
    {Qt::Key_Left, 0xff51, "Left"},           {Qt::Key_Up, 0xff52, "Up"},
    {Qt::Key_Right, 0xff53, "Right"},         {Qt::Key_Down, 0xff54, "Down"},
    {Qt::Key_Pause, 0xff13, "Pause"},         {Qt::Key_Tab, 0xff09, "Tab"},
    {Qt::Key_Return, 0xff0d, "Return"},       {Qt::Key_Escape, 0xff1b, "Escape"},
    {Qt::Key_Backspace, 0xff08, "BackSpace"},
};

// Letters, digits and function keys are consecutive in both Qt's codes and the keysyms, so an
// offset is enough: Key_M gives 'a' + 12 = 0x6d and "m", Key_F5 gives 0xffbe + 4 = 0xffc2 and
// "F5". For an unsupported key the outputs stay untouched.
bool keysymFor(int key, quint32 *keysym, QString *portalName)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        *keysym = 'a' + quint32(key - Qt::Key_A);
        *portalName = QChar(char(*keysym));
        return true;
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        *keysym = '0' + quint32(key - Qt::Key_0);
        *portalName = QChar(char(*keysym));
        return true;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
        *keysym = 0xffbe + quint32(key - Qt::Key_F1);
        *portalName = QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
        return true;
    }
    for (const NamedKey &named : kNamedKeys) {
        if (named.qtKey == key) {
            *keysym = named.keysym;
            *portalName = QLatin1String(named.portalName);
            return true;
        }
    }
    return false;
}

} // namespace

ShortcutKeys ShortcutKeys::parse(const QString &sequence)
{
    ShortcutKeys keys;
    const QKeySequence parsed = QKeySequence::fromString(sequence, QKeySequence::PortableText);
    // Text such as "Ctrl+K, Ctrl+C" holds two key presses and is refused, as is empty text with a
    // count of zero.
    if (parsed.count() != 1 || parsed[0] == Qt::Key_unknown) {
        keys.problem = tr("“%1”不是一个有效的快捷键").arg(sequence);
        return keys;
    }
    const int combined = parsed[0];
    const int key = combined & ~int(Qt::KeyboardModifierMask);
    const int qtModifiers = combined & int(Qt::KeyboardModifierMask);
    QString portalName;
    if (!keysymFor(key, &keys.keysym, &portalName)) {
        keys.problem = tr("快捷键“%1”的按键不能用作全局快捷键").arg(sequence);
        return keys;
    }
    // Shift alone is not enough, so "Shift+A" is refused, and so is a bare F5.
    if (!(qtModifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        keys.problem = tr("全局快捷键“%1”必须包含 Ctrl、Alt 或 Meta").arg(sequence);
        return keys;
    }
    // The order is fixed whatever the text's own: "Shift+Ctrl+M" gives "CTRL+SHIFT+m" and the mask
    // 0x05.
    QStringList portal;
    if (qtModifiers & Qt::ControlModifier) {
        keys.modifiers |= kControl;
        portal << QStringLiteral("CTRL");
    }
    if (qtModifiers & Qt::AltModifier) {
        keys.modifiers |= kAlt;
        portal << QStringLiteral("ALT");
    }
    if (qtModifiers & Qt::ShiftModifier) {
        keys.modifiers |= kShift;
        portal << QStringLiteral("SHIFT");
    }
    if (qtModifiers & Qt::MetaModifier) {
        keys.modifiers |= kSuper;
        portal << QStringLiteral("LOGO");
    }
    portal << portalName;
    keys.portalTrigger = portal.join(QLatin1Char('+'));
    keys.text = parsed.toString(QKeySequence::NativeText);
    keys.valid = true;
    return keys;
}
