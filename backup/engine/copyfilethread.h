#ifndef LUMOMATH_COPYFILETHREAD_H
#define LUMOMATH_COPYFILETHREAD_H

#include "backup/engine/backupfailure.h"

#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>

// Runs one incremental backup of a source folder into a target folder on its own thread: a
// counting pass over the source tree, then a copy pass (see BackupWalk). Progress, a failure and
// the end of every run are reported by signals emitted from the worker thread.
class CopyFileThread : public QThread
{
    Q_OBJECT

public:
    CopyFileThread();
    // Requests the stop and waits for the run to end.
    ~CopyFileThread() override;

    // The folders of the next run; a run in progress keeps the ones it started with.
    void setPaths(const QString &org, const QString &dist);

    // Begins a run on the worker thread; ignored while a run is in progress. The stop request is
    // cleared here rather than when run() begins, so that a cancelCopy() made right after the start
    // is never lost. A run that has already sent its finish is let leave its thread first.
    void start(Priority priority = InheritPriority);

    // Why the last run stopped with errorOccurred(); kind None when it did not.
    BackupFailure lastFailure() const;

signals:
    void percentCopied(double percent, bool is_calc);
    void copyFinished(int counter);
    void errorOccurred();

public slots:
    void cancelCopy();

protected:
    void run() override;

private:
    void folderCounted();
    void fileVisited();

    int totalFiles = 1;
    int counter = 0;
    std::atomic<bool> cancelled{false};
    QString orgPath;
    QString distPath;

    mutable QMutex mutex; // guards orgPath, distPath and failure
    BackupFailure failure;
    enum Phase
    {
        Idle,
        Requested,
        Running,
        Leaving
    };
    std::atomic<int> phase{Idle};
    // The counting pass's progress value, drawn anew when the second changes.
    qint64 drawnForSecond = -1;
    double drawnValue = 0;
};

#endif
