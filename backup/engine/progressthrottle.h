#ifndef LUMOMATH_PROGRESSTHROTTLE_H
#define LUMOMATH_PROGRESSTHROTTLE_H

#include <QMutex>
#include <QObject>

#include <chrono>

// Passes the engine's progress on to a receiver that draws it, at most once per interval (and at
// once when the run turns from counting to copying), always the latest value.
//
// Connect the engine's percentCopied() to take() with Qt::DirectConnection: take() then runs on
// the worker thread and costs no event, whereas one queued call per file wakes the receiving thread
// once per file, which costs more than the whole walk. The calls it does post travel the same
// queue as the engine's other signals, so they arrive before the run's copyFinished(int).
class ProgressThrottle : public QObject
{
    Q_OBJECT

public:
    explicit ProgressThrottle(int intervalMs, QObject *parent = nullptr);

public slots:
    void take(double percent, bool is_calc);

signals:
    void progress(double percent, bool is_calc);

private slots:
    void deliver();

private:
    using Clock = std::chrono::steady_clock;

    const Clock::duration interval;
    QMutex mutex; // guards the members below, written by the worker and read by this thread
    double latestPercent = 0;
    bool latestIsCalc = false;
    bool delivering = false;
    bool postedIsCalc = false;
    bool postedAny = false;
    Clock::time_point postedAt;
};

#endif
