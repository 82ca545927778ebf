/*
 * Builds and inspects real folders for the backup tests, and records what a CopyFileThread reports
 * during a run. The TestTree functions end the program with qFatal when a file cannot be prepared,
 * so tests need not check for that. RunRecorder turns the engine's signals into an ordered list of
 * strings; run() resets that list, starts the thread and keeps the event loop going until the
 * finish has been delivered.
 */
#include "testtree.h"

#include "backup/engine/copyfilethread.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

namespace TestTree {

void write(const QString &root, const QString &relative, const QByteArray &content)
{
    const QString path = root + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

void setTime(const QString &path, qint64 seconds, long nanoseconds)
{
    // utimensat takes the access time first and the modification time second; both get the same
    // value.
    const struct timespec times[2] = {{time_t(seconds), nanoseconds}, {time_t(seconds), nanoseconds}};
    if (utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) != 0)
        qFatal("cannot set the time of %s", qPrintable(path));
}

qint64 timeNs(const QString &path)
{
    struct stat st;
    if (stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

QStringList entries(const QString &root)
{
    QStringList list;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext()) {
        it.next();
        QString relative = base.relativeFilePath(it.filePath());
        // isDir() follows links, so a link to a folder is excluded here and listed without the
        // slash.
        if (it.fileInfo().isDir() && !it.fileInfo().isSymLink())
            relative += QLatin1Char('/');
        list << relative;
    }
    list.sort();
    return list;
}

QByteArray pattern(int seed, int size)
{
    QByteArray data(size, Qt::Uninitialized);
    // Start value of a xorshift generator. It depends on seed and size alone, so the same pair
    // gives the same bytes on every run; seed 0 with size 4 starts at 5.
    quint32 x = quint32(seed) * 2654435761u + quint32(size) + 1;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = char(x);
    }
    return data;
}

} // namespace TestTree

RunRecorder::RunRecorder(CopyFileThread *engine) : engine(engine)
{
    // The recorder lives in the test's thread, so signals emitted from the engine's thread are
    // queued and handled while run() waits.
    connect(engine, &CopyFileThread::percentCopied, this, &RunRecorder::progress);
    connect(engine, &CopyFileThread::errorOccurred, this, &RunRecorder::failed);
    connect(engine, &CopyFileThread::copyFinished, this, &RunRecorder::finished);
}

bool RunRecorder::run(const QString &source, const QString &target, const std::function<void()> &afterStart,
                      int timeoutMs)
{
    events.clear();
    finishedCount = -1;
    done = false;
    engine->setPaths(source, target);
    engine->start();
    if (afterStart)
        afterStart();
    const bool ok = QTest::qWaitFor([this] { return done; }, timeoutMs);
    // The finish signal can arrive before the thread has ended; waiting for it here allows the
    // next run to start.
    engine->wait();
    return ok;
}

QStringList RunRecorder::copyEvents() const
{
    return events.filter(QStringLiteral("copy "));
}

int RunRecorder::countEvents() const
{
    return events.count(QStringLiteral("count"));
}

void RunRecorder::progress(double percent, bool is_calc)
{
    if (is_calc) {
        // A counting value must be a whole number of hundredths from 0 to 0.99. 0.37 passes; 0.375
        // gives 37.5, which is 0.5 away from 38 and is recorded as bad. The tolerance absorbs
        // floating-point error.
        if (percent < 0 || percent > 0.99 || qAbs(percent * 100 - qRound(percent * 100)) > 1e-9)
            events << QStringLiteral("bad count value %1").arg(percent);
        else
            events << QStringLiteral("count");
    } else {
        events << QStringLiteral("copy %1").arg(percent);
    }
}

void RunRecorder::failed()
{
    events << QStringLiteral("error");
}

void RunRecorder::finished(int counter)
{
    events << QStringLiteral("finished %1").arg(counter);
    finishedCount = counter;
    done = true;
}
