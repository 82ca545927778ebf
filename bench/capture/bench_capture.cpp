// Replays a drag of a 400x300 selection in 1-pixel steps over the whole screen and prints the median
// cost of one move (the mouse event and the repaint it causes) next to the cost of drawing the
// full-screen background once, measured in the same run. Target: a move costs at most a quarter.

#include "screenshot/screenshot.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QElapsedTimer>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr double kTargetRatio = 0.25;

// A desktop with detail in it, so the grab is not a flat colour.
class BusyDesktop : public QWidget
{
public:
    BusyDesktop()
    {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        setGeometry(QApplication::desktop()->geometry());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        for (int y = 0; y < height(); y += 16)
            for (int x = 0; x < width(); x += 16)
                p.fillRect(x, y, 16, 16, QColor::fromHsv((x / 16 * 7 + y / 16 * 13) % 360, 160, 200));
    }
};

double Median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

double Percentile90(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() * 9 / 10];
}

// Microseconds per run of the work, one sample per run.
std::vector<double> Measure(int runs, const std::function<void()> &work)
{
    std::vector<double> samples;
    samples.reserve(runs);
    QElapsedTimer timer;
    for (int i = 0; i < runs; ++i) {
        timer.start();
        work();
        samples.push_back(timer.nsecsElapsed() / 1000.0);
    }
    return samples;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QSize screen = QApplication::desktop()->size();
    const qreal ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    std::printf("screen %dx%d logical, device pixel ratio %.2g\n", screen.width(), screen.height(), ratio);
    if (screen.width() * ratio < 3840 || screen.height() * ratio < 2160)
        std::printf("warning: the target is set for a 3840x2160 screen\n");

    BusyDesktop desktop;
    desktop.show();
    if (!QTest::qWaitForWindowExposed(&desktop)) {
        std::printf("error: no X screen to draw on (run under xvfb-run)\n");
        return 1;
    }
    QTest::qWait(200);

    ScreenShot shot(nullptr);
    shot.show();
    if (!QTest::qWaitForWindowExposed(&shot)) {
        std::printf("error: the overlay did not appear\n");
        return 1;
    }
    QWindow *window = shot.windowHandle();
    app.processEvents();

    // Draw a 400x300 selection, then take hold of it.
    const QPoint start(100, 100);
    QTest::mouseMove(window, start);
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start);
    QTest::mouseMove(window, start + QPoint(200, 150));
    QTest::mouseMove(window, start + QPoint(400, 300));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, start + QPoint(400, 300));
    QPoint pointer = start + QPoint(200, 150);
    QTest::mouseMove(window, pointer);
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, pointer);
    app.processEvents();

    // One pixel per step: right across the screen, then down it.
    std::vector<QPoint> path;
    for (int x = 1; x <= screen.width() - 500; ++x)
        path.push_back(pointer + QPoint(x, 0));
    for (int y = 1; y <= screen.height() - 400; ++y)
        path.push_back(path.back() + QPoint(0, 1));
    size_t step = 0;
    const std::vector<double> moves = Measure(int(path.size()), [&] {
        QTest::mouseMove(window, path[step++]);
        app.processEvents(); // the repaint and its flush to the screen
    });
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, path.back());
    app.processEvents();

    // The baseline: one full-screen draw of the background picture onto a window-sized surface.
    const QPixmap background = QGuiApplication::primaryScreen()->grabWindow(
        QApplication::desktop()->winId(), 0, 0, screen.width(), screen.height());
    QImage surface(background.size(), QImage::Format_ARGB32_Premultiplied);
    surface.setDevicePixelRatio(background.devicePixelRatio());
    const std::vector<double> fullDraws = Measure(40, [&] {
        QPainter painter(&surface);
        painter.drawPixmap(0, 0, background);
    });
    // For comparison: a repaint of the whole overlay, what every move cost when nothing was cached.
    const std::vector<double> fullRepaints = Measure(20, [&] { shot.repaint(); });

    const double move = Median(moves);
    const double draw = Median(fullDraws);
    std::printf("moves replayed:                   %zu (1 pixel each)\n", moves.size());
    std::printf("median cost per move:             %9.1f us (90th percentile %.1f us)\n", move,
                Percentile90(moves));
    std::printf("full-screen drawPixmap baseline:  %9.1f us\n", draw);
    std::printf("full overlay repaint (reference): %9.1f us\n", Median(fullRepaints));
    std::printf("ratio move / baseline:            %9.3f (target <= %.2f): %s\n", move / draw, kTargetRatio,
                move / draw <= kTargetRatio ? "met" : "MISSED");
    return move / draw <= kTargetRatio ? 0 : 2;
}
