/*
 * Runs a backup on a worker thread and turns the walk's callbacks into progress signals. start()
 * clears the stop flag and launches run(), which takes a snapshot of the paths under the mutex,
 * counts the files, copies them, and then emits copyFinished, after errorOccurred if the run
 * failed. The stop flag and the phase are atomics shared between threads, while the mutex covers
 * the paths and the failure.
 */
#include "backup/engine/copyfilethread.h"

#include "backup/engine/backupwalk.h"

#include <QMutexLocker>
#include <QTime>

#include <ctime>
#include <random>

CopyFileThread::CopyFileThread() = default;

CopyFileThread::~CopyFileThread()
{
    // The worker uses this object's members, so it must have ended before they are destroyed.
    cancelCopy();
    wait();
}

void CopyFileThread::setPaths(const QString &org, const QString &dist)
{
    QMutexLocker lock(&mutex);
    orgPath = org;
    distPath = dist;
}

BackupFailure CopyFileThread::lastFailure() const
{
    QMutexLocker lock(&mutex);
    return failure;
}

void CopyFileThread::start(Priority priority)
{
    // After Leaving is set, isRunning() can still be true for a moment, and without the wait the
    // new request would be dropped below.
    if (phase.load() == Leaving)
        wait();
    if (isRunning())
        return;
    // Replaces a Leaving left by the previous run; otherwise a second start() would block until
    // this new run ended.
    phase.store(Requested);
    cancelled.store(false, std::memory_order_relaxed);
    QThread::start(priority);
}

void CopyFileThread::cancelCopy()
{
    cancelled.store(true, std::memory_order_relaxed);
}

void CopyFileThread::run()
{
    phase.store(Running);
    counter = 0;
    QString org;
    QString dist;
    {
        QMutexLocker lock(&mutex);
        org = orgPath;
        dist = distPath;
        failure = BackupFailure();
    }
    const std::unique_ptr<BackupFileSystem> fileSystem =
        BackupFileSystem::create(BackupFileSystem::layerFromEnvironment());
    BackupWalk walk(
        *fileSystem, cancelled, [this] { folderCounted(); }, [this] { fileVisited(); });
    if (const int error = fileSystem->folderError(org)) {
        // Reported rather than counted as one file that cannot be copied.
        totalFiles = 0;
        const bool missing = BackupFileSystem::errorIs(error, std::errc::no_such_file_or_directory) ||
                             BackupFileSystem::errorIs(error, std::errc::not_a_directory);
        {
            QMutexLocker lock(&mutex);
            failure = {missing ? BackupFailure::SourceMissing : BackupFailure::SourceUnreadable, org,
                       missing ? 0 : error};
        }
        emit errorOccurred();
    } else {
        totalFiles = walk.count(org, dist);
        walk.copy(org, dist);
        if (walk.failure().isFailure()) {
            {
                // The lock is released before the signal, because a directly connected slot that
                // calls lastFailure() would deadlock on this non-recursive mutex.
                QMutexLocker lock(&mutex);
                failure = walk.failure();
            }
            emit errorOccurred();
        }
    }
    phase.store(Leaving);
    emit copyFinished(counter);
}

void CopyFileThread::folderCounted()
{
    // Seeded with the seconds since local midnight, so every folder counted within one second
    // shows the same value; the local time is only looked up when the second changes.
    const qint64 now = qint64(std::time(nullptr));
    if (now != drawnForSecond) {
        drawnForSecond = now;
        // At 09:00:01 the seed is 32401, the generator yields 1564028671, and the value is 0.71.
        std::minstd_rand generator(unsigned(QTime::currentTime().msecsSinceStartOfDay() / 1000));
        drawnValue = int(generator() % 100) / 100.0;
    }
    emit percentCopied(drawnValue, true);
}

void CopyFileThread::fileVisited()
{
    // The third of 12 files reports 0.25; a count of zero divides by 1 instead.
    ++counter;
    emit percentCopied(double(counter) / (totalFiles == 0 ? 1 : totalFiles), false);
}
