/*
 * Sends one shortcut text to one of two backends and turns their results into the same signals.
 * setShortcut() parses the text, then uses either the X11 grab or the desktop portal, and each
 * call replaces what the previous one set up. The X11 result is signalled before setShortcut()
 * returns, so receivers must be connected beforehand.
 */
#include "globalshortcut/globalshortcut.h"
#include "globalshortcut/shortcutkeys.h"
#include "portal/portalglobalshortcut.h"
#include "portal/portalscreenshot.h"
#ifdef LUMO_HAVE_X11_GRAB
#include "globalshortcut/x11shortcutgrab.h"
#endif

#include <QCoreApplication>

GlobalShortcut::GlobalShortcut(QObject *parent) : QObject(parent) {}

GlobalShortcut::~GlobalShortcut() = default;

void GlobalShortcut::setShortcut(const QString &sequence, const QString &description)
{
    // The old backend goes before the new text is parsed, so an invalid text leaves no shortcut
    // active. Deleting the grab also releases its keys, which lets the same ones be grabbed again
    // below.
    delete x11;
    x11 = nullptr;
    delete portal;
    portal = nullptr;
    const ShortcutKeys keys = ShortcutKeys::parse(sequence);
    if (!keys.valid) {
        emit unavailable(keys.problem, Problem::Invalid);
        return;
    }
#ifdef LUMO_HAVE_X11_GRAB
    const bool useX11 = !PortalScreenshot::sessionNeedsPortal() && X11ShortcutGrab::isAvailable();
#else
    const bool useX11 = false;
#endif
    if (!useX11 && !PortalScreenshot::sessionNeedsPortal()) {
        emit unavailable(tr("此桌面不支持全局快捷键。"), Problem::Unsupported);
        return;
    }
    if (!useX11) {
        // The signals are connected before bind(), so a result emitted during that call is not
        // lost.
        portal = new PortalGlobalShortcut(QDBusConnection::sessionBus(), this);
        connect(portal, &PortalGlobalShortcut::activated, this, &GlobalShortcut::activated);
        connect(portal, &PortalGlobalShortcut::bound, this, [this, keys] { emit registered(keys.text); });
        connect(portal, &PortalGlobalShortcut::unavailable, this,
                [this](const QString &why) { emit unavailable(why, Problem::Unsupported); });
        portal->bind(description, keys.portalTrigger);
        return;
    }
#ifdef LUMO_HAVE_X11_GRAB
    auto *grab = new X11ShortcutGrab(this);
    x11 = grab;
    connect(grab, &X11ShortcutGrab::activated, this, &GlobalShortcut::activated);
    switch (grab->grab(keys)) {
    case X11ShortcutGrab::Outcome::Grabbed:
        emit registered(keys.text);
        break;
    case X11ShortcutGrab::Outcome::Taken:
        emit unavailable(tr("全局快捷键 %1 已被其他程序占用，无法用它截图。可在 deployment.ini 的 [desktop] "
                            "captureShortcut 中换一个。")
                             .arg(keys.text),
                         Problem::Taken);
        break;
    case X11ShortcutGrab::Outcome::Failed:
        emit unavailable(tr("无法注册全局快捷键 %1：键盘上没有这个键。").arg(keys.text), Problem::Invalid);
        break;
    }
#endif
}
