#ifndef LUMOMATH_CAPTURELAUNCHER_H
#define LUMOMATH_CAPTURELAUNCHER_H

#include <QElapsedTimer>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class QWidget;
class ScreenGrabber;
class ScreenShot;

// Starts a capture from an owner window: minimises the owner, waits until it is really off the
// screen, then opens a capture overlay whose picture comes out of pictureTaken.
//
// A window manager minimises a window in its own time, so the launcher watches the owner's exposure
// instead of trusting a fixed pause; without a window manager nothing hides the owner and the wait
// ends at its bound. If the overlay does not reach the screen in time, it is closed and the owner
// comes back, so the user is never left with an empty desktop.
class CaptureLauncher : public QObject
{
    Q_OBJECT

public:
    struct Timing
    {
        int minimumWaitMs = 300;        // the owner gets at least this long to get out of the way
        int ownerHiddenWaitMs = 1000;   // ... and at most this long
        int overlayShownWaitMs = 10000; // the overlay must be on the screen by then
    };

    explicit CaptureLauncher(QWidget *owner);

    void setTiming(const Timing &timing) { times = timing; }
    // Whether an overlay has reached the screen; by default, whether its window is exposed.
    void setOverlayShownCheck(const std::function<bool(const ScreenShot *)> &check)
    {
        overlayOnScreen = check;
    }
    bool isStarting() const { return step != Step::Idle; }

    // Minimises the owner; once it is off the screen, runs whenAway, or by default opens the overlay
    // on the live desktop. Does nothing while a start is already under way.
    void start(const std::function<void()> &whenAway = {});
    // Opens the overlay now, on the picture grabber takes (the live desktop when null), and sees that
    // it reaches the screen.
    void openOverlay(std::unique_ptr<ScreenGrabber> grabber = nullptr);

signals:
    // The overlay's confirmed picture.
    void pictureTaken(QPixmap picture);
    // The overlay reached the screen; or it did not, and the owner was brought back.
    void overlayOpened(ScreenShot *overlay);
    void overlayFailed();

private:
    enum class Step
    {
        Idle,
        WaitingForOwner,
        WaitingForOverlay,
    };

    void poll();
    bool ownerOffScreen() const;

    QWidget *owner;
    Timing times;
    Step step = Step::Idle;
    std::function<void()> afterOwnerAway;
    QTimer ticker;
    QElapsedTimer clock;
    QPointer<ScreenShot> overlay;
    std::function<bool(const ScreenShot *)> overlayOnScreen;
};

#endif
