/*
 * Has the X server send one key combination to this program and picks its presses out of Qt's
 * native events. grab() turns the keysym into key codes, grabs them on the root window and
 * installs this object as an event filter; nativeEventFilter() then compares each press with the
 * stored codes and modifiers. release() undoes the grab from those same fields, so they must not
 * change while it is held.
 */
#include "globalshortcut/x11shortcutgrab.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QX11Info>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <memory>

namespace {

constexpr quint32 kNumLockKeysym = 0xff7f;
constexpr quint16 kStateModifierMask = 0xff; // the state also carries pointer button bits

// The modifier bit the server maps NumLock to (Mod2 on nearly every layout).
quint16 numLockMask(xcb_connection_t *connection, xcb_key_symbols_t *symbols)
{
    // This default stands when the keyboard has no NumLock key or its mapping cannot be fetched.
    quint16 mask = XCB_MOD_MASK_2;
    std::unique_ptr<xcb_keycode_t, decltype(&std::free)> numLock(
        xcb_key_symbols_get_keycode(symbols, kNumLockKeysym), &std::free);
    if (!numLock)
        return mask;
    std::unique_ptr<xcb_get_modifier_mapping_reply_t, decltype(&std::free)> mapping(
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr),
        &std::free);
    if (!mapping)
        return mask;
    // The mapping is one flat array of eight rows, one per modifier bit. With 4 codes per row, a
    // NumLock code at index 17 lies in row 4 and gives 1 << 4 = 0x10, which is Mod2.
    const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(mapping.get());
    const int perModifier = mapping->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8; ++modifier)
        for (int i = 0; i < perModifier; ++i)
            for (const xcb_keycode_t *k = numLock.get(); *k != XCB_NO_SYMBOL; ++k)
                if (codes[modifier * perModifier + i] == *k)
                    return quint16(1 << modifier);
    return mask;
}

} // namespace

X11ShortcutGrab::X11ShortcutGrab(QObject *parent) : QObject(parent) {}

X11ShortcutGrab::~X11ShortcutGrab()
{
    release();
}

bool X11ShortcutGrab::isAvailable()
{
    return QX11Info::isPlatformX11() && QX11Info::connection();
}

X11ShortcutGrab::Outcome X11ShortcutGrab::grab(const ShortcutKeys &keys)
{
    release();
    if (!isAvailable() || !keys.valid)
        return Outcome::Failed;
    xcb_connection_t *connection = QX11Info::connection();
    const xcb_window_t root = QX11Info::appRootWindow();
    std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(
        xcb_key_symbols_alloc(connection), &xcb_key_symbols_free);
    std::unique_ptr<xcb_keycode_t, decltype(&std::free)> codes(
        xcb_key_symbols_get_keycode(symbols.get(), keys.keysym), &std::free);
    // The list ends with XCB_NO_SYMBOL, so finding it first means that no key yields this keysym.
    if (!codes || *codes.get() == XCB_NO_SYMBOL)
        return Outcome::Failed;
    ignoredModifiers = quint16(XCB_MOD_MASK_LOCK) | numLockMask(connection, symbols.get());
    modifiers = keys.modifiers;

    // The server matches modifiers exactly. With NumLock on 0x10, Ctrl+Alt (0x0c) has to be
    // grabbed as 0x0c, 0x0e, 0x1c and 0x1e.
    const quint16 lockVariants[] = {0, XCB_MOD_MASK_LOCK, quint16(ignoredModifiers & ~XCB_MOD_MASK_LOCK),
                                    ignoredModifiers};
    bool taken = false;
    for (const xcb_keycode_t *code = codes.get(); *code != XCB_NO_SYMBOL; ++code) {
        // Recorded before its grabs are tried, so that release() also undoes a code that was only
        // partly grabbed.
        keycodes.append(*code);
        for (quint16 variant : lockVariants) {
            const xcb_void_cookie_t cookie = xcb_grab_key_checked(
                connection, 1, root, modifiers | variant, *code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            if (xcb_generic_error_t *error = xcb_request_check(connection, cookie)) {
                taken = taken || error->error_code == XCB_ACCESS;
                std::free(error);
            }
        }
    }
    if (taken) {
        release(); // another program holds the shortcut; half a grab would only confuse
        return Outcome::Taken;
    }
    QCoreApplication::instance()->installNativeEventFilter(this);
    filterInstalled = true;
    return Outcome::Grabbed;
}

void X11ShortcutGrab::release()
{
    // Tracked apart from the key codes, because a taken shortcut comes here with codes but no
    // filter yet.
    if (filterInstalled) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
        filterInstalled = false;
    }
    if (keycodes.isEmpty() || !isAvailable())
        return;
    xcb_connection_t *connection = QX11Info::connection();
    const xcb_window_t root = QX11Info::appRootWindow();
    const quint16 lockVariants[] = {0, XCB_MOD_MASK_LOCK, quint16(ignoredModifiers & ~XCB_MOD_MASK_LOCK),
                                    ignoredModifiers};
    for (quint8 code : qAsConst(keycodes))
        for (quint16 variant : lockVariants)
            xcb_ungrab_key(connection, code, root, modifiers | variant);
    // xcb buffers requests; without the flush the keys could stay grabbed until something else is
    // sent.
    xcb_flush(connection);
    keycodes.clear();
}

bool X11ShortcutGrab::nativeEventFilter(const QByteArray &eventType, void *message, long *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit only marks events made by another client's SendEvent, so it is masked off to get
    // the type.
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
        return false;
    const auto *press = static_cast<const xcb_key_press_event_t *>(message);
    // Lock and pointer button bits are dropped before comparing: Ctrl+Alt with NumLock on arrives
    // as 0x1c and compares as 0x0c.
    const quint16 state = press->state & kStateModifierMask & ~ignoredModifiers;
    if (!keycodes.contains(press->detail) || state != modifiers)
        return false;
    emit activated();
    // Returning true keeps Qt from handling the press any further.
    return true;
}
