/*
 * Runs a capture start as a small state machine driven by one timer. start() minimises the owner
 * and poll() waits for it to leave the screen; then either the caller's function runs or
 * openOverlay() begins a second wait, for the overlay. Both waits share the ticker, the clock and
 * step, so just one can be under way.
 */
#include "screenshot/capturelauncher.h"

#include "screenshot/screengrabber.h"
#include "screenshot/screenshot.h"

#include <QWidget>
#include <QWindow>

namespace {

constexpr int kPollMs = 15;

// A widget has no window handle until its native window exists; until then it counts as not
// exposed.
bool isExposed(const QWidget *widget)
{
    const QWindow *window = widget->windowHandle();
    return window && window->isExposed();
}

} // namespace

CaptureLauncher::CaptureLauncher(QWidget *owner) : QObject(owner), owner(owner), overlayOnScreen(isExposed)
{
    ticker.setInterval(kPollMs);
    connect(&ticker, &QTimer::timeout, this, &CaptureLauncher::poll);
}

void CaptureLauncher::start(const std::function<void()> &whenAway)
{
    if (step != Step::Idle)
        return;
    afterOwnerAway = whenAway;
    owner->showMinimized();
    step = Step::WaitingForOwner;
    clock.start();
    ticker.start();
}

bool CaptureLauncher::ownerOffScreen() const
{
    return !isExposed(owner);
}

void CaptureLauncher::poll()
{
    const qint64 waited = clock.elapsed();
    if (step == Step::WaitingForOwner) {
        // With the default times, a poll at 150 ms always waits on, one at 400 ms goes ahead if
        // the owner is hidden, and one at 1000 ms goes ahead regardless.
        if (waited < times.minimumWaitMs || (!ownerOffScreen() && waited < times.ownerHiddenWaitMs))
            return;
        ticker.stop();
        // Back to Idle before the call, because the function may itself call start() or
        // openOverlay(), which set step anew.
        step = Step::Idle;
        if (afterOwnerAway)
            afterOwnerAway();
        else
            openOverlay();
        return;
    }
    if (step != Step::WaitingForOverlay)
        return;
    if (overlay && overlayOnScreen(overlay)) {
        ticker.stop();
        step = Step::Idle;
        emit overlayOpened(overlay);
        return;
    }
    // The pointer turns null by itself when the overlay is deleted, so an overlay closed before it
    // was seen ends the wait at once.
    if (!overlay || waited >= times.overlayShownWaitMs) {
        ticker.stop();
        step = Step::Idle;
        if (overlay)
            overlay->close();
        owner->showNormal();
        emit overlayFailed();
    }
}

void CaptureLauncher::openOverlay(std::unique_ptr<ScreenGrabber> grabber)
{
    auto *shot = new ScreenShot(nullptr);
    if (grabber)
        shot->SetGrabber(std::move(grabber));
    shot->setAttribute(Qt::WA_DeleteOnClose);      // one overlay per capture, gone once it has closed
    shot->setAttribute(Qt::WA_QuitOnClose, false); // closing the main window ends the program
    connect(shot, &ScreenShot::sendData, this, &CaptureLauncher::pictureTaken);
    ScreenShot::SetOwnerWindow(owner);
    overlay = shot;
    step = Step::WaitingForOverlay;
    // The overlay's time limit counts from here, not from start().
    clock.restart();
    ticker.start();
    shot->show();
}
