#ifndef LUMOMATH_TESTTREE_H
#define LUMOMATH_TESTTREE_H

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class CopyFileThread;

// Small helpers on real folders for the backup tests.
namespace TestTree {

// Writes content to root/relative, creating the folders on the way.
void write(const QString &root, const QString &relative, const QByteArray &content);
QByteArray read(const QString &path);
// Sets the modification time to seconds after the epoch plus nanoseconds.
void setTime(const QString &path, qint64 seconds, long nanoseconds = 0);
// Modification time in nanoseconds after the epoch (links followed).
qint64 timeNs(const QString &path);
// Every entry below root, hidden ones included, as sorted relative paths; folders end in "/".
QStringList entries(const QString &root);
// Content of a given size that differs for every (seed, size).
QByteArray pattern(int seed, int size);

} // namespace TestTree

// Records what a backup run reports, in order, as the dialog receives it (queued):
// "count" per folder counted, "copy <percent>" per file visited, "error", "finished <n>".
class RunRecorder : public QObject
{
    Q_OBJECT

public:
    explicit RunRecorder(CopyFileThread *engine);
    // Starts a run, calls afterStart (if any) at once, and waits for the finish; false on time-out.
    bool run(const QString &source, const QString &target, const std::function<void()> &afterStart = {},
             int timeoutMs = 20000);

    QStringList events;
    int finishedCount = -1;

    QStringList copyEvents() const;
    int countEvents() const;

private slots:
    void progress(double percent, bool is_calc);
    void failed();
    void finished(int counter);

private:
    CopyFileThread *engine;
    bool done = false;
};

#endif
