/*
 * take() stores the newest value under the mutex and posts at most one pending deliver() to the
 * thread this object lives in. deliver() then emits whatever is newest by the time it runs.
 */
#include "backup/engine/progressthrottle.h"

#include <QMutexLocker>

ProgressThrottle::ProgressThrottle(int intervalMs, QObject *parent)
    : QObject(parent), interval(std::chrono::milliseconds(intervalMs))
{}

void ProgressThrottle::take(double percent, bool is_calc)
{
    const Clock::time_point now = Clock::now();
    {
        QMutexLocker lock(&mutex);
        latestPercent = percent;
        latestIsCalc = is_calc;
        const bool due = !postedAny || is_calc != postedIsCalc || now - postedAt >= interval;
        // While a delivery is pending its value is simply overwritten, so even a change of is_calc
        // posts nothing extra.
        if (delivering || !due)
            return;
        delivering = true;
        postedAny = true;
        postedIsCalc = is_calc;
        postedAt = now;
    }
    QMetaObject::invokeMethod(this, "deliver", Qt::QueuedConnection);
}

void ProgressThrottle::deliver()
{
    double percent;
    bool isCalc;
    {
        QMutexLocker lock(&mutex);
        percent = latestPercent;
        isCalc = latestIsCalc;
        delivering = false;
    }
    emit progress(percent, isCalc);
}
