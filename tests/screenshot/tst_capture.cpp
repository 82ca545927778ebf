// A whole capture as a user makes it: "截图" in the main window, a drag and a click on the confirm
// button with the real pointer of the X server, then the picture in the picture area and on the
// clipboard as another program reads it. Run on one screen, on a HiDPI screen and on two monitors.

#include "buttontool.h"
#include "capturegeometry.h"
#include "capturetestsupport.h"
#include "mainwindow.h"
#include "screenshot.h"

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

private:
    QByteArray run(const QString &program, const QStringList &args);
    void pointer(const QStringList &actions);
    QPoint device(QPoint logical) const { return logical * ratio; }
    ScreenShot *openOverlay() const;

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
    QPointer<ScreenShot> shot = openOverlay();
    QVERIFY(shot);
    QVERIFY(QTest::qWaitForWindowExposed(shot));
    QCOMPARE(shot->geometry(), QApplication::desktop()->geometry()); // every monitor is covered
    QSignalSpy sent(shot.data(), SIGNAL(sendData(QPixmap)));

    const QPoint from = device(selection.topLeft());
    const QPoint to = device(selection.topLeft() + QPoint(selection.width(), selection.height()));
    const QPoint half = (from + to) / 2;
    pointer({"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1", "mousemove",
             QString::number(half.x()), QString::number(half.y()), "mousemove", QString::number(to.x()),
             QString::number(to.y()), "mouseup", "1"});
    auto *toolBar = shot->findChild<ButtonTool *>();
    QTRY_VERIFY(toolBar->isVisible());
    auto *ok = toolBar->findChild<QPushButton *>(QStringLiteral("OKButton"));
    const QPoint okAt = device(ok->mapToGlobal(QPoint(12, 12)));
    pointer({"mousemove", QString::number(okAt.x()), QString::number(okAt.y()), "click", "1"});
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

QTEST_MAIN(TestCapture)
#include "tst_capture.moc"
