// A whole capture as a user makes it: "截图" in the main window, a drag and a click on the confirm
// button with the real pointer of the X server, then the picture in the picture area and on the
// clipboard as another program reads it. Run on one screen, on a HiDPI screen and on two monitors.

#include "capturetestsupport.h"
#include "mainwindow/mainwindow.h"
#include "screenshot/buttontool.h"
#include "screenshot/capturelauncher.h"
#include "screenshot/model/capturegeometry.h"
#include "screenshot/screenshot.h"

#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>

using namespace CaptureTest;

class TestCapture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void captureFromButton_data();
    void captureFromButton();
    void repeatedCaptures();
    void overlayNotShownBringsTheWindowBack();
    void closingTheWindowEndsTheProgram();

private:
    QByteArray run(const QString &program, const QStringList &args);
    void pointer(const QStringList &actions);
    QPoint device(QPoint logical) const { return logical * ratio; }
    ScreenShot *openOverlay() const;
    void drag(const QRect &selection);
    void clickToolButton(ScreenShot *shot, const char *name);

    qreal ratio = 1.0;
    PatternWindow *desktop = nullptr;
    MainWindow *window = nullptr;
};

// Runs a helper program to its end while this process keeps answering X requests (the clipboard).
QByteArray TestCapture::run(const QString &program, const QStringList &args)
{
    QProcess process;
    QSignalSpy finished(&process, SIGNAL(finished(int, QProcess::ExitStatus)));
    process.start(program, args);
    if (!finished.wait(10000)) {
        process.kill();
        process.waitForFinished();
        qWarning("%s did not finish", qPrintable(program));
        return QByteArray();
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qWarning("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
    return process.readAllStandardOutput();
}

// Real pointer input through the X server (XTEST), in device pixels.
void TestCapture::pointer(const QStringList &actions)
{
    run(QStringLiteral("xdotool"), actions);
    QTest::qWait(100); // let the events reach the overlay
}

ScreenShot *TestCapture::openOverlay() const
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *shot = qobject_cast<ScreenShot *>(w); shot && shot->isVisible())
            return shot;
    }
    return nullptr;
}

// Drags out selection (logical desktop coordinates) on the open overlay.
void TestCapture::drag(const QRect &selection)
{
    const QPoint from = device(selection.topLeft());
    const QPoint to = device(selection.topLeft() + QPoint(selection.width(), selection.height()));
    const QPoint half = (from + to) / 2;
    pointer({"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1", "mousemove",
             QString::number(half.x()), QString::number(half.y()), "mousemove", QString::number(to.x()),
             QString::number(to.y()), "mouseup", "1"});
}

void TestCapture::clickToolButton(ScreenShot *shot, const char *name)
{
    auto *button = shot->findChild<ButtonTool *>()->findChild<QPushButton *>(QLatin1String(name));
    QVERIFY(button);
    const QPoint at = device(button->mapToGlobal(QPoint(12, 12)));
    pointer({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

void TestCapture::initTestCase()
{
    qRegisterMetaType<QProcess::ExitStatus>();
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(), "xdotool is needed");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty(), "xclip is needed");
    QCOMPARE(QGuiApplication::screens().size(), qEnvironmentVariableIntValue("LUMO_EXPECT_SCREENS") > 0
                                                    ? qEnvironmentVariableIntValue("LUMO_EXPECT_SCREENS")
                                                    : 1);
    ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    QCOMPARE(ratio, qEnvironmentVariable("LUMO_EXPECT_DPR", QStringLiteral("1")).toDouble());

    desktop = new PatternWindow(UniquePattern);
    desktop->show();
    QVERIFY(QTest::qWaitForWindowExposed(desktop));

    window = new MainWindow;
    const QRect primary = QGuiApplication::primaryScreen()->geometry();
    window->move(primary.x() + primary.width() - window->width(),
                 primary.y() + primary.height() - window->height());
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

void TestCapture::cleanupTestCase()
{
    delete window;
    delete desktop;
}

void TestCapture::captureFromButton_data()
{
    QTest::addColumn<QRect>("selection"); // logical desktop coordinates, away from the main window

    const QList<QScreen *> screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i) {
        const QRect g = screens[i]->geometry();
        QTest::addRow("screen %d", i) << QRect(g.x() + 37, g.y() + 41, 301, 203);
    }
    if (screens.size() > 1) {
        const QRect g = screens[0]->geometry();
        QTest::newRow("across the monitor boundary") << QRect(g.x() + g.width() - 120, g.y() + 300, 250, 150);
    }
}

void TestCapture::captureFromButton()
{
    QFETCH(QRect, selection);

    auto *capture = window->findChild<QPushButton *>(QStringLiteral("pushButton"));
    auto *picture = window->findChild<QLabel *>(QStringLiteral("label_pic"));
    QVERIFY(capture && picture);
    QCOMPARE(capture->text(), QStringLiteral("截图"));

    capture->click();
    QTRY_VERIFY_WITH_TIMEOUT(openOverlay(), 10000); // once the main window is out of the way
    QPointer<ScreenShot> shot = openOverlay();
    QVERIFY(QTest::qWaitForWindowExposed(shot, 15000));
    QCOMPARE(shot->geometry(), QApplication::desktop()->geometry()); // every monitor is covered
    QSignalSpy sent(shot.data(), SIGNAL(sendData(QPixmap)));

    drag(selection);
    auto *toolBar = shot->findChild<ButtonTool *>();
    QTRY_VERIFY(toolBar->isVisible());
    clickToolButton(shot, "OKButton");
    QTRY_COMPARE(sent.count(), 1);

    // Exactly the selected pixels, at full resolution, as the screen showed them.
    const QRect pixels = CaptureGeometry::ToDevicePixels(selection, ratio);
    const QImage expected = desktop->image.copy(pixels);
    const QPixmap delivered = sent.at(0).at(0).value<QPixmap>();
    QCOMPARE(delivered.devicePixelRatio(), ratio);
    QCOMPARE(Comparable(delivered.toImage()), Comparable(expected));
    QCOMPARE(Comparable(picture->pixmap(Qt::ReturnByValue).toImage()), Comparable(expected));
    QCOMPARE(picture->sizeHint(), selection.size()); // shown at its logical size

    const QByteArray png = run(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", "image/png", "-o"});
    QCOMPARE(Comparable(QImage::fromData(png, "PNG")), Comparable(expected));

    QTRY_VERIFY(shot.isNull()); // the overlay is released once closed
    QVERIFY(window->isVisible());
    QVERIFY(!window->isMinimized());
}

// Capture after capture, as a user presses "截图" again and again: each press shows the overlay on
// the screen, whatever the window manager does with the minimised main window, and each confirm or
// cancel brings the main window back.
void TestCapture::repeatedCaptures()
{
    auto *capture = window->findChild<QPushButton *>(QStringLiteral("pushButton"));
    QVERIFY(capture);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    for (int round = 0; round < 20; ++round) {
        const bool confirm = round % 4 != 3; // every fourth round cancels from the toolbar
        const QRect selection(screen.x() + 40 + 9 * round, screen.y() + 50 + 7 * round, 150 + round, 90);

        const QPoint press = device(capture->mapToGlobal(capture->rect().center()));
        pointer({"mousemove", QString::number(press.x()), QString::number(press.y()), "click", "1"});
        QTRY_VERIFY2(openOverlay(), qPrintable(QStringLiteral("round %1: no overlay").arg(round)));
        QPointer<ScreenShot> shot = openOverlay();
        QVERIFY2(QTest::qWaitForWindowExposed(shot, 15000),
                 qPrintable(QStringLiteral("round %1: the overlay is not on the screen").arg(round)));
        QSignalSpy sent(shot.data(), SIGNAL(sendData(QPixmap)));
        drag(selection);
        QTRY_VERIFY(shot->findChild<ButtonTool *>()->isVisible());
        clickToolButton(shot, confirm ? "OKButton" : "CloseButton");
        if (confirm) {
            QTRY_COMPARE(sent.count(), 1);
            const QImage expected = desktop->image.copy(CaptureGeometry::ToDevicePixels(selection, ratio));
            QCOMPARE(Comparable(sent.at(0).at(0).value<QPixmap>().toImage()), Comparable(expected));
        }
        QTRY_VERIFY(shot.isNull());
        QVERIFY2(QTest::qWaitForWindowExposed(window, 5000),
                 qPrintable(QStringLiteral("round %1: the main window did not come back").arg(round)));
        QVERIFY(!window->isMinimized());
        QCOMPARE(sent.count(), confirm ? 1 : 0);
    }
}

// An overlay that never reaches the screen is closed and the main window comes back, instead of
// leaving the user with an empty desktop.
void TestCapture::overlayNotShownBringsTheWindowBack()
{
    auto *capture = window->findChild<QPushButton *>(QStringLiteral("pushButton"));
    capture->click();
    auto *launcher = window->findChild<CaptureLauncher *>();
    QVERIFY(launcher);
    QSignalSpy failed(launcher, &CaptureLauncher::overlayFailed);
    QTRY_VERIFY(openOverlay()); // this one is on the screen
    QTRY_VERIFY(!launcher->isStarting());
    QPointer<ScreenShot> shown = openOverlay();
    shown->close(); // a right-click cancel: the window stays minimised until the user restores it
    QTRY_VERIFY(shown.isNull());
    window->showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(window, 5000));

    launcher->setOverlayShownCheck([](const ScreenShot *) { return false; });
    CaptureLauncher::Timing timing;
    timing.overlayShownWaitMs = 800;
    launcher->setTiming(timing);
    capture->click();
    QTRY_VERIFY(openOverlay());
    QPointer<ScreenShot> lost = openOverlay();
    QTRY_VERIFY_WITH_TIMEOUT(lost.isNull(), 5000);
    QCOMPARE(failed.count(), 1);
    QVERIFY(QTest::qWaitForWindowExposed(window, 5000));
    QVERIFY(!window->isMinimized());

    launcher->setOverlayShownCheck([](const ScreenShot *shot) { return shot->windowHandle()->isExposed(); });
    launcher->setTiming(CaptureLauncher::Timing());
}

// Whatever overlays exist, closing the main window is closing the last window: the program ends.
void TestCapture::closingTheWindowEndsTheProgram()
{
    desktop->setAttribute(Qt::WA_QuitOnClose, false); // the test's own picture is no window of the program
    window->findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
    QTRY_VERIFY(openOverlay());
    QVERIFY(QTest::qWaitForWindowExposed(openOverlay()));
    window->showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(window, 5000));

    // The program's event loop, as main runs it: closing the window must end it.
    QTimer::singleShot(0, window, [this] { window->close(); });
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(2); }); // it did not end
    QCOMPARE(QApplication::exec(), 0);
}

QTEST_MAIN(TestCapture)
#include "tst_capture.moc"
