/*
 * Checks the capture shortcut from the parsing of its text to the overlay it opens, on a live X
 * server. A table test covers the parser alone; the others send key presses from a separate
 * process and watch signals, notices or top-level windows. A second X connection can hold a
 * combination first, to provoke the conflict case. The tests share one application folder and the
 * X server's own state, so each one puts back what it changed there: lock keys, the settings file,
 * open overlays.
 */
#include "client/appdirectory.h"
#include "globalshortcut/globalshortcut.h"
#include "globalshortcut/shortcutkeys.h"
#include "mainwindow/mainwindow.h"
#include "screenshot/screenshot.h"
#include "tests/support/mainwindowprobe.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QX11Info>
#include <QtTest>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>

namespace {

// Presses keys through the X server from another process, as a user at the keyboard would.
void press(const QString &keys)
{
    // A failed check here returns from this helper only, though the running test is still marked
    // as failed. When xdotool has exited, the key events may not have reached this process yet, so
    // callers wait for the effect.
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
    QVERIFY(xdotool.waitForFinished(5000));
    QCOMPARE(xdotool.exitCode(), 0);
}

// Another X client holding a key grab, as a chat program holding its screenshot key would.
class OtherClientGrab
{
public:
    // A separate connection counts as a separate client even inside this process, so its grab
    // conflicts with the application's. The server lets one client at a time grab a given key and
    // modifier combination on the root window.
    OtherClientGrab(quint32 keysym, quint16 modifiers) : connection(xcb_connect(nullptr, nullptr))
    {
        const xcb_setup_t *setup = xcb_get_setup(connection);
        root = xcb_setup_roots_iterator(setup).data->root;
        xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(connection);
        // Grabs work on keycodes, not keysyms, so the keysym is looked up in the current keyboard
        // map and the first match is used. The returned array belongs to the caller, hence the
        // free.
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, keysym);
        keycode = codes ? codes[0] : 0;
        std::free(codes);
        xcb_key_symbols_free(symbols);
        this->modifiers = modifiers;
        // The check waits for the server's verdict and returns null on success, so the grab is
        // already in force, or known to have failed, when the constructor ends.
        grabbed =
            !xcb_request_check(connection, xcb_grab_key_checked(connection, 1, root, modifiers, keycode,
                                                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    // The server drops a client's grabs when its connection closes, which frees the combination
    // again.
    ~OtherClientGrab() { xcb_disconnect(connection); }
    bool grabbed = false;

private:
    xcb_connection_t *connection;
    xcb_window_t root = 0;
    xcb_keycode_t keycode = 0;
    quint16 modifiers = 0;
};

// Hidden ScreenShot widgets do not count, since a closed overlay may still exist as an object.
bool overlayOpen()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<ScreenShot *>(w) && w->isVisible())
            return true;
    return false;
}

} // namespace

// The system-wide capture shortcut on an X server: real key presses from another process.
class TestGlobalShortcut : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void keys_data();
    void keys();
    void pressFromAnotherProcess();
    void takenShortcutIsReportedOnce();
    void shortcutStartsACaptureFromTheWindow();
    void trayMenuOffersCaptureShowAndQuit();

private:
    // Serves as both application folder and data folder for the whole run; a deployment.ini
    // written here is what the windows under test pick up.
    QTemporaryDir appDir;
};

void TestGlobalShortcut::initTestCase()
{
    QVERIFY(QX11Info::isPlatformX11());
    // Lets QSignalSpy store the enum argument, which is later read back with value<Problem>().
    qRegisterMetaType<GlobalShortcut::Problem>();
    // Removes what the surrounding desktop session may have set, so the outcome does not depend on
    // where the test is started.
    qunsetenv("XDG_SESSION_TYPE");
    QVERIFY(appDir.isValid());
    AppDirectory::setPathForTests(appDir.path());
    qputenv("XDG_DATA_HOME", appDir.path().toLocal8Bit());
}

// The modifiers are X mask bits: Shift 0x01, Control 0x04, Alt 0x08, Meta 0x40. Ctrl+Alt+Shift is
// therefore 0x04 + 0x08 + 0x01 = 0x0d. Letters are expected as the lowercase keysym, 0x6d for m,
// even with Shift in the combination.
void TestGlobalShortcut::keys_data()
{
    QTest::addColumn<QString>("sequence");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<uint>("keysym");
    QTest::addColumn<uint>("modifiers");
    QTest::addColumn<QString>("portal");
    QTest::newRow("default") << "Ctrl+Alt+Shift+M" << true << 0x6du << 0x0du << "CTRL+ALT+SHIFT+m";
    QTest::newRow("meta and a function key") << "Meta+F9" << true << 0xffc6u << 0x40u << "LOGO+F9";
    QTest::newRow("print") << "Ctrl+Print" << true << 0xff61u << 0x04u << "CTRL+Print";
    QTest::newRow("digit") << "Alt+Shift+4" << true << 0x34u << 0x09u << "ALT+SHIFT+4";
    QTest::newRow("no modifier would swallow typing") << "M" << false << 0u << 0u << "";
    QTest::newRow("shift alone neither") << "Shift+M" << false << 0u << 0u << "";
    QTest::newRow("two chords") << "Ctrl+A, Ctrl+B" << false << 0u << 0u << "";
    QTest::newRow("nonsense") << "Ctrl+Alt+Frobnicate" << false << 0u << 0u << "";
}

void TestGlobalShortcut::keys()
{
    QFETCH(QString, sequence);
    QFETCH(bool, valid);
    QFETCH(uint, keysym);
    QFETCH(uint, modifiers);
    QFETCH(QString, portal);
    const ShortcutKeys keys = ShortcutKeys::parse(sequence);
    QCOMPARE(keys.valid, valid);
    // A problem text must be there exactly when the sequence is rejected. Rejected rows stop after
    // this, so their zeros are never compared.
    QCOMPARE(keys.problem.isEmpty(), valid);
    if (!valid)
        return;
    QCOMPARE(keys.keysym, keysym);
    QCOMPARE(uint(keys.modifiers), modifiers);
    QCOMPARE(keys.portalTrigger, portal);
}

void TestGlobalShortcut::pressFromAnotherProcess()
{
    GlobalShortcut shortcut;
    QSignalSpy registered(&shortcut, &GlobalShortcut::registered);
    QSignalSpy activated(&shortcut, &GlobalShortcut::activated);
    shortcut.setShortcut(QStringLiteral("Ctrl+Alt+Shift+M"), QStringLiteral("capture"));
    // Compared without waiting: registration has to be announced before setShortcut returns.
    QCOMPARE(registered.count(), 1);

    press(QStringLiteral("ctrl+alt+shift+m"));
    QTRY_COMPARE(activated.count(), 1);
    press(QStringLiteral("ctrl+alt+m")); // another combination: not ours
    press(QStringLiteral("ctrl+shift+m"));
    // A fixed wait, because a retrying comparison would pass at once on the old count and miss a
    // wrong activation that arrives late.
    QTest::qWait(300);
    QCOMPARE(activated.count(), 1);

    // With NumLock, then CapsLock on as well, the shortcut still works.
    press(QStringLiteral("Num_Lock"));
    // X reports NumLock and CapsLock as modifier bits and matches a grab's modifiers exactly, so
    // each lock state needs covering. The presses go through NumLock alone, both locks, then
    // CapsLock alone.
    press(QStringLiteral("ctrl+alt+shift+m"));
    QTRY_COMPARE(activated.count(), 2);
    press(QStringLiteral("Caps_Lock"));
    press(QStringLiteral("ctrl+alt+shift+m"));
    QTRY_COMPARE(activated.count(), 3);
    press(QStringLiteral("Num_Lock"));
    press(QStringLiteral("ctrl+alt+shift+m"));
    QTRY_COMPARE(activated.count(), 4);
    // Lock state lives in the X server and outlasts this test, so the last lock is switched off
    // again.
    press(QStringLiteral("Caps_Lock"));
}

void TestGlobalShortcut::takenShortcutIsReportedOnce()
{
    const ShortcutKeys keys = ShortcutKeys::parse(QStringLiteral("Ctrl+Alt+Shift+K"));
    // Stays alive to the end of the function, so the combination is also taken when the window
    // below tries to register it.
    OtherClientGrab other(keys.keysym, keys.modifiers);
    QVERIFY(other.grabbed);

    GlobalShortcut shortcut;
    QSignalSpy unavailable(&shortcut, &GlobalShortcut::unavailable);
    QSignalSpy activated(&shortcut, &GlobalShortcut::activated);
    shortcut.setShortcut(QStringLiteral("Ctrl+Alt+Shift+K"), QStringLiteral("capture"));
    QCOMPARE(unavailable.count(), 1);
    // Argument 0 is the text for the user, argument 1 the kind of problem.
    QCOMPARE(unavailable.at(0).at(1).value<GlobalShortcut::Problem>(), GlobalShortcut::Problem::Taken);
    QVERIFY(unavailable.at(0).at(0).toString().contains(QStringLiteral("已被其他程序占用")));
    press(QStringLiteral("ctrl+alt+shift+k"));
    QTest::qWait(300);
    QCOMPARE(activated.count(), 0);

    // The window tells the user once, naming the shortcut.
    QFile ini(appDir.filePath(QStringLiteral("deployment.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // Has to be on disk before the window is constructed, so that the window asks for the
    // combination held above.
    ini.write("[desktop]\ncaptureShortcut=Ctrl+Alt+Shift+K\n");
    ini.close();
    MainWindow window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Leaves time for a second notice to appear, which the count below would then catch.
    QTest::qWait(500);
    QList<QMessageBox *> notices;
    for (QMessageBox *box : window.findChildren<QMessageBox *>(QStringLiteral("noticeBox")))
        notices << box;
    QCOMPARE(notices.size(), 1);
    QVERIFY(notices.first()->text().contains(QStringLiteral("Ctrl+Alt+Shift+K")));
    QVERIFY(notices.first()->text().contains(QStringLiteral("已被其他程序占用")));
    // Without this, later windows would ask for the K combination, while the next test presses the
    // one with M.
    QFile::remove(ini.fileName());
}

void TestGlobalShortcut::shortcutStartsACaptureFromTheWindow()
{
    MainWindow window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!overlayOpen());
    press(QStringLiteral("ctrl+alt+shift+m"));
    QTRY_VERIFY(overlayOpen());
    // A second press while the overlay is open starts no second one.
    press(QStringLiteral("ctrl+alt+shift+m"));
    QTest::qWait(300);
    int overlays = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<ScreenShot *>(w) && w->isVisible())
            ++overlays;
    QCOMPARE(overlays, 1);
    // Closes the overlay so the next test cannot mistake it for its own. The widget list is a
    // copy, so closing does not disturb the loop.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<ScreenShot *>(w))
            w->close();
}

// Xvfb has no tray, so the icon is not shown; its menu is the same either way.
void TestGlobalShortcut::trayMenuOffersCaptureShowAndQuit()
{
    MainWindow window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QMenu *menu = MainWindowProbe::trayMenu(window);
    QVERIFY(menu);
    QStringList texts;
    for (QAction *a : menu->actions())
        texts << (a->isSeparator() ? QStringLiteral("--") : a->text());
    // Pins the order as well as the texts, because the actions are triggered by index below: 0
    // captures, 1 shows the window, 3 quits, and 2 is the separator.
    QCOMPARE(texts, (QStringList{"截图", "显示窗口", "--", "退出"}));

    menu->actions().at(0)->trigger();
    QTRY_VERIFY(overlayOpen());
    // Capturing from the tray has to minimize the window, which also gives the show action below
    // something to undo.
    QTRY_VERIFY(window.isMinimized());
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<ScreenShot *>(w))
            w->close();
    menu->actions().at(1)->trigger();
    QTRY_VERIFY(!window.isMinimized());
    QVERIFY(window.isVisible());
    menu->actions().at(3)->trigger();
    QTRY_VERIFY(!window.isVisible());
}

QTEST_MAIN(TestGlobalShortcut)
#include "tst_globalshortcut.moc"
