/*
 * Drives the main window through screen captures whose picture comes over D-Bus from a helper
 * process. A test starts the helper in a chosen mode with startPortal(), clicks the capture button
 * or binds a shortcut, then judges the outcome by the overlay, the notice box or the helper's call
 * log. initTestCase() writes the shared picture, init() builds a fresh window, and cleanup() ends
 * the helper and waits until its bus name is gone, so one test's portal cannot answer the next
 * test.
 */
#include "globalshortcut/globalshortcut.h"
#include "mainwindow/mainwindow.h"
#include "screenshot/screenshot.h"

#include "tests/peer/testpictures.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopWidget>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Returns null when no overlay is showing. The visibility check keeps one that still exists but is
// hidden from counting as open.
ScreenShot *openOverlay()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *shot = qobject_cast<ScreenShot *>(w); shot && shot->isVisible())
            return shot;
    return nullptr;
}

// A picture of the desktop's size in which every pixel differs, so any shift shows.
QImage preparedPicture()
{
    const QSize size = QApplication::desktop()->geometry().size();
    QImage image(size, QImage::Format_RGB32);
    // Red and green take the low bytes of x and y, and blue packs their high bits. The pixel (300,
    // 260) gets red 44, green 4 and blue (1 << 4) | 1 = 17. Colours stay distinct while both sides
    // are at most 4096 pixels.
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(x & 0xff, y & 0xff, ((x >> 8) << 4) | (y >> 8)));
    return image;
}

} // namespace

// Capture in a Wayland session: the picture comes from the desktop portal's Screenshot interface,
// served here by a test portal on the private session bus this test runs on.
class TestPortalCapture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void portalPictureFeedsTheOverlay_data();
    void portalPictureFeedsTheOverlay();
    void refusalIsExplainedAndTheWindowComesBack();
    void missingPortalIsExplained();
    void oversizedPortalPictureIsRefused();
    void shortcutThroughThePortal();
    void shortcutRefusedByThePortal();

private:
    void startPortal(const QString &mode, const QString &picture = QStringLiteral("portal.png"));
    QStringList portalLog() const;
    QString takeNotice();

    QTemporaryDir dir;
    QImage prepared;
    QProcess portal;
    MainWindow *window = nullptr;
};

void TestPortalCapture::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
    qputenv("XDG_SESSION_TYPE", "wayland"); // the seam: this X11 test session counts as Wayland
    prepared = preparedPicture();
    QVERIFY(prepared.save(dir.filePath(QStringLiteral("portal.png"))));
}

void TestPortalCapture::init()
{
    // portalLog() reads whatever file is there, so a log left by the previous test could pass for
    // this one's calls.
    QFile::remove(dir.filePath(QStringLiteral("portal.log")));
    window = new MainWindow;
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

void TestPortalCapture::cleanup()
{
    if (ScreenShot *shot = openOverlay())
        shot->close();
    delete window;
    window = nullptr;
    if (portal.state() != QProcess::NotRunning) {
        // The same QProcess serves all the tests, and start() needs it to have ended.
        portal.kill();
        portal.waitForFinished(5000);
    }
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    // The bus drops the name when it notices the lost connection, which can be later than the
    // process's end. Without this wait the next test could still find the old owner.
    QTRY_VERIFY(!bus->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop")));
}

void TestPortalCapture::startPortal(const QString &mode, const QString &picture)
{
    // The helper's error output goes to the test's own, so its messages show beside a failure.
    portal.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    portal.start(QStringLiteral(LUMO_FAKE_PORTAL), {"--mode", mode, "--picture", dir.filePath(picture),
                                                    "--log", dir.filePath(QStringLiteral("portal.log"))});
    QVERIFY(portal.waitForStarted(5000));
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    // A started process need not own its bus name yet. A capture begun before that would look like
    // a missing portal.
    QTRY_VERIFY(bus->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop")));
}

QStringList TestPortalCapture::portalLog() const
{
    QFile file(dir.filePath(QStringLiteral("portal.log")));
    // A log that cannot be opened counts as no calls, so a comparison with expected calls fails
    // and shows an empty list.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString TestPortalCapture::takeNotice()
{
    QMessageBox *box = nullptr;
    QElapsedTimer clock;
    clock.start();
    // The notice follows from D-Bus traffic, so the wait has to run the event loop instead of
    // blocking. On timeout the marker text ends up in the caller's failure message.
    while (!(box = window->findChild<QMessageBox *>(QStringLiteral("noticeBox"))) && clock.elapsed() < 10000)
        QTest::qWait(10);
    if (!box)
        return QStringLiteral("<no notice>");
    const QString text = box->text();
    // Deleting the box takes it out of the window's children, so a later search cannot find it
    // again.
    delete box;
    return text;
}

void TestPortalCapture::portalPictureFeedsTheOverlay_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("calls");
    // The second row expects two calls: a silent attempt first, then one that lets the portal show
    // its dialog.
    QTest::newRow("answered at once") << "answer" << QStringList{"interactive=false"};
    QTest::newRow("answered with the portal's dialog")
        << "interactive-only" << QStringList{"interactive=false", "interactive=true"};
}

void TestPortalCapture::portalPictureFeedsTheOverlay()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, calls);
    startPortal(mode);
    window->findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
    ScreenShot *shot = nullptr;
    // The macro evaluates its expression repeatedly, and the assignment inside leaves the found
    // overlay in shot for the steps below.
    QTRY_VERIFY_WITH_TIMEOUT((shot = openOverlay()), 10000);
    QVERIFY(QTest::qWaitForWindowExposed(shot));
    QCOMPARE(portalLog(), calls);

    // The overlay works on the portal's picture as on a grabbed one: drag, confirm, delivered.
    QWindow *handle = shot->windowHandle();
    // Dragging from (100, 120) to (300, 220) selects 200 by 100 pixels, the rectangle cut from the
    // prepared picture below.
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, QPoint(100, 120));
    QTest::mouseMove(handle, QPoint(200, 170));
    QTest::mouseMove(handle, QPoint(300, 220));
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, QPoint(300, 220));
    auto *ok = shot->findChild<QPushButton *>(QStringLiteral("OKButton"));
    QTRY_VERIFY(ok->isVisible());
    ok->click();
    QTRY_VERIFY(!openOverlay());
    // QImage's comparison also looks at the format, so the label's picture is brought to the
    // format of the prepared one.
    const QImage delivered = window->findChild<QLabel *>(QStringLiteral("label_pic"))
                                 ->pixmap(Qt::ReturnByValue)
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
    QCOMPARE(delivered, prepared.copy(100, 120, 200, 100));
    QVERIFY(!window->isMinimized());
}

void TestPortalCapture::refusalIsExplainedAndTheWindowComesBack()
{
    startPortal(QStringLiteral("refuse"));
    const QPixmap before =
        window->findChild<QLabel *>(QStringLiteral("label_pic"))->pixmap(Qt::ReturnByValue);
    window->findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
    const QString notice = takeNotice();
    QVERIFY2(notice.contains(QStringLiteral("拒绝")), qPrintable(notice));
    // The refusal is explained after both attempts, the silent one and the one with the dialog.
    QCOMPARE(portalLog(), (QStringList{"interactive=false", "interactive=true"}));
    QVERIFY(!openOverlay());
    QTRY_VERIFY(!window->isMinimized());
    QVERIFY(window->isVisible());
    // An equal cache key shows that the label still holds the same pixmap, without comparing
    // pixels.
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("label_pic"))->pixmap(Qt::ReturnByValue).cacheKey(),
             before.cacheKey());
}

void TestPortalCapture::missingPortalIsExplained()
{
    // No helper is started here, so the click meets a bus on which this test has put no portal.
    window->findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
    const QString notice = takeNotice();
    QVERIFY2(notice.contains(QStringLiteral("xdg-desktop-portal")), qPrintable(notice));
    QVERIFY(!openOverlay());
    QTRY_VERIFY(!window->isMinimized());
}

// A picture whose header claims more than 256 million pixels is refused before it is decoded.
void TestPortalCapture::oversizedPortalPictureIsRefused()
{
    QFile huge(dir.filePath(QStringLiteral("huge.png")));
    QVERIFY(huge.open(QIODevice::WriteOnly));
    // 16001 x 16000 is 256,016,000 pixels, just over the limit, while 16000 x 16000 would meet it
    // exactly.
    huge.write(pngClaiming(16001, 16000));
    huge.close();
    startPortal(QStringLiteral("answer"), QStringLiteral("huge.png"));
    window->findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
    const QString notice = takeNotice();
    QVERIFY2(notice.contains(QStringLiteral("过大")), qPrintable(notice));
    QVERIFY(!openOverlay());
    QTRY_VERIFY(!window->isMinimized());
}

// In a Wayland session the capture shortcut is bound through the portal's GlobalShortcuts, and the
// portal's Activated signal for it starts a capture.
void TestPortalCapture::shortcutThroughThePortal()
{
    startPortal(QStringLiteral("answer"));
    GlobalShortcut shortcut;
    QSignalSpy registered(&shortcut, &GlobalShortcut::registered);
    QSignalSpy activated(&shortcut, &GlobalShortcut::activated);
    shortcut.setShortcut(QStringLiteral("Ctrl+Alt+Shift+M"), QStringLiteral("截取屏幕上的公式"));
    QTRY_COMPARE(registered.count(), 1);
    // The test presses no key, so this activation has to come from the helper's signal.
    QTRY_COMPARE(activated.count(), 1);
    // The session comes before the binding. Ctrl+Alt+Shift+M is sent with upper-case modifiers and
    // a lower-case key, followed by the description.
    QCOMPARE(portalLog(),
             (QStringList{"CreateSession",
                          QStringLiteral("BindShortcuts capture CTRL+ALT+SHIFT+m 截取屏幕上的公式")}));

    // Through the window: the activation opens the overlay on the portal's picture.
    delete window;
    // The window from init() was built before the helper started. This one finds the portal on the
    // bus, and no button is clicked.
    window = new MainWindow;
    QTRY_VERIFY_WITH_TIMEOUT(openOverlay(), 10000);
}

void TestPortalCapture::shortcutRefusedByThePortal()
{
    startPortal(QStringLiteral("refuse"));
    // QSignalSpy stores arguments as QVariant, so the type is registered before the spy is made
    // and read back with value().
    qRegisterMetaType<GlobalShortcut::Problem>();
    GlobalShortcut shortcut;
    QSignalSpy unavailable(&shortcut, &GlobalShortcut::unavailable);
    shortcut.setShortcut(QStringLiteral("Ctrl+Alt+Shift+M"), QStringLiteral("capture"));
    QTRY_COMPARE(unavailable.count(), 1);
    QCOMPARE(unavailable.at(0).at(1).value<GlobalShortcut::Problem>(), GlobalShortcut::Problem::Unsupported);
}

QTEST_MAIN(TestPortalCapture)
#include "tst_portalcapture.moc"
