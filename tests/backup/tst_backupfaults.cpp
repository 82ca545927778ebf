#include "backup/engine/copyfilethread.h"
#include "testtree.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestTree;

namespace {

const QString kProgram = QStringLiteral(LUMO_BACKUP_PROGRAM);
constexpr int kLargeFiles = 12;
constexpr int kLargeSize = 32 << 20;

// A large file is made of 1 MiB blocks that depend on (file, version), each stamped with its
// index, so that a truncated, mixed or misplaced copy never passes for a whole one.
const QByteArray &largeBlock(int file, int version)
{
    static QHash<int, QByteArray> blocks;
    QByteArray &block = blocks[file * 100 + version];
    if (block.isEmpty())
        block = pattern(file * 100 + version, 1 << 20);
    return block;
}

void writeLarge(const QString &path, int file, int version)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QByteArray block = largeBlock(file, version);
    for (int k = 0; k < kLargeSize >> 20; ++k) {
        memcpy(block.data(), &k, sizeof k);
        QCOMPARE(f.write(block), qint64(1 << 20));
    }
}

// "missing", "v1" or "v2" for a whole file of that version, "other" for anything else.
QString largeState(const QString &path, int file)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("missing");
    if (f.size() != kLargeSize)
        return QStringLiteral("other");
    static QByteArray buffer(1 << 20, Qt::Uninitialized);
    bool same[3] = {false, true, true};
    for (int k = 0; k < kLargeSize >> 20; ++k) {
        if (f.read(buffer.data(), buffer.size()) != buffer.size())
            return QStringLiteral("other");
        int stamp;
        memcpy(&stamp, buffer.constData(), sizeof stamp);
        for (int v = 1; v <= 2; ++v)
            same[v] =
                same[v] && stamp == k &&
                memcmp(buffer.constData() + 4, largeBlock(file, v).constData() + 4, buffer.size() - 4) == 0;
    }
    return same[1] ? QStringLiteral("v1") : same[2] ? QStringLiteral("v2") : QStringLiteral("other");
}

QString largeName(int file)
{
    return QStringLiteral("big%1.bin").arg(file, 2, 10, QLatin1Char('0'));
}

// A target volume that runs full: a small tmpfs where this process may mount one, otherwise a
// file size limit on this process, which fails writes beyond it in the same way.
class SmallVolume
{
public:
    explicit SmallVolume(const QString &path) : path(path)
    {
        mounted = ::mount("lumo-test", QFile::encodeName(path).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                          "size=256k") == 0;
    }
    ~SmallVolume()
    {
        if (mounted)
            umount2(QFile::encodeName(path).constData(), MNT_DETACH);
    }
    // Around the runs only: the limit would also stop the test writing its own files.
    void limitWrites()
    {
        if (mounted)
            return;
        getrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = saved;
        limit.rlim_cur = 150 << 10;
        setrlimit(RLIMIT_FSIZE, &limit);
        limited = true;
    }
    void release()
    {
        if (limited)
            setrlimit(RLIMIT_FSIZE, &saved);
        limited = false;
    }
    int expectedError() const { return mounted ? ENOSPC : EFBIG; }

private:
    QString path;
    bool mounted = false;
    bool limited = false;
    struct rlimit saved = {};
};

} // namespace

class TestBackupFaults : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void fullTarget_data();
    void fullTarget();
    void stoppedDuringLargeCopy_data();
    void stoppedDuringLargeCopy();
    void unreadableSourcesSkipped();
    void deepTreeFewDescriptors_data();
    void deepTreeFewDescriptors();

private:
    QString src() const { return dir->path() + QStringLiteral("/S"); }
    QString dst() const { return dir->path() + QStringLiteral("/T"); }
    void writeLargeSources(int version, qint64 seconds);
    int runProgram(const QStringList &prefix = {}, QString *out = nullptr, QString *err = nullptr);

    QScopedPointer<QTemporaryDir> dir;
};

void TestBackupFaults::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
}

void TestBackupFaults::fullTarget_data()
{
    QTest::addColumn<bool>("replacement");
    QTest::addColumn<QStringList>("entriesAfter");

    // The large file is second in the walk; the run stops at it with the count 2.
    QTest::newRow("replacement does not fit") << true << QStringList{"a.txt", "big.bin", "z.txt"};
    QTest::newRow("new file does not fit") << false << QStringList{"a.txt"};
}

void TestBackupFaults::fullTarget()
{
    QFETCH(bool, replacement);
    QFETCH(QStringList, entriesAfter);

    QVERIFY(QDir().mkpath(dst()));
    SmallVolume volume(dst());
    write(src(), QStringLiteral("a.txt"), pattern(1, 4096));
    write(src(), QStringLiteral("big.bin"), pattern(2, replacement ? 100 << 10 : 400 << 10));
    write(src(), QStringLiteral("z.txt"), pattern(3, 4096));
    setTime(src() + QStringLiteral("/big.bin"), 1600000000);

    CopyFileThread engine;
    RunRecorder recorder(&engine);
    if (replacement) {
        volume.limitWrites();
        QVERIFY(recorder.run(src(), dst()));
        volume.release();
        QCOMPARE(recorder.events.last(), QStringLiteral("finished 3"));
        write(src(), QStringLiteral("big.bin"), pattern(4, 200 << 10));
        setTime(src() + QStringLiteral("/big.bin"), 1600000100);
    }
    volume.limitWrites();
    QVERIFY(recorder.run(src(), dst()));
    volume.release();

    QCOMPARE(recorder.events.count(QStringLiteral("error")), 1);
    QCOMPARE(recorder.events.mid(recorder.events.size() - 2), (QStringList{"error", "finished 2"}));
    const BackupFailure failure = engine.lastFailure();
    QCOMPARE(failure.kind, BackupFailure::TargetWriteFailed);
    QCOMPARE(failure.path, dst() + QStringLiteral("/big.bin"));
    QCOMPARE(failure.error, volume.expectedError());
    // Nothing lost, nothing half-written, no temporary file left behind.
    QCOMPARE(entries(dst()), entriesAfter);
    QCOMPARE(read(dst() + QStringLiteral("/a.txt")), pattern(1, 4096));
    if (replacement) {
        QCOMPARE(read(dst() + QStringLiteral("/big.bin")), pattern(2, 100 << 10));
        QCOMPARE(read(dst() + QStringLiteral("/z.txt")), pattern(3, 4096));
    }
}

void TestBackupFaults::writeLargeSources(int version, qint64 seconds)
{
    QVERIFY(QDir().mkpath(src()));
    for (int i = 0; i < kLargeFiles; ++i) {
        writeLarge(src() + QLatin1Char('/') + largeName(i), i, version);
        setTime(src() + QLatin1Char('/') + largeName(i), seconds);
    }
}

int TestBackupFaults::runProgram(const QStringList &prefix, QString *out, QString *err)
{
    QProcess p;
    const QStringList arguments{src(), dst()};
    if (prefix.isEmpty())
        p.start(kProgram, arguments);
    else
        p.start(prefix.first(), prefix.mid(1) + QStringList{kProgram} + arguments);
    if (!p.waitForFinished(30000))
        return -1;
    if (out)
        *out = QString::fromLocal8Bit(p.readAllStandardOutput());
    if (err)
        *err = QString::fromLocal8Bit(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

void TestBackupFaults::stoppedDuringLargeCopy_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("replacement");

    QTest::newRow("killed during the first copy") << int(SIGKILL) << false;
    QTest::newRow("killed during replacements") << int(SIGKILL) << true;
    QTest::newRow("interrupted during the first copy") << int(SIGINT) << false;
    QTest::newRow("terminated during replacements") << int(SIGTERM) << true;
}

void TestBackupFaults::stoppedDuringLargeCopy()
{
    QFETCH(int, signal);
    QFETCH(bool, replacement);

    writeLargeSources(1, 1600000000);
    if (replacement) {
        QCOMPARE(runProgram(), 0);
        writeLargeSources(2, 1600000100);
    }

    // Stop the program as soon as its first copy (or previous-version file) shows up.
    QProcess p;
    p.start(kProgram, {src(), dst()});
    QVERIFY(p.waitForStarted());
    const QString marker = replacement ? QStringLiteral("-v1.0.") : QStringLiteral(".bin");
    QElapsedTimer waited;
    waited.start();
    while (!entries(dst()).join(QLatin1Char(' ')).contains(marker) && waited.elapsed() < 20000)
        usleep(200);
    ::kill(pid_t(p.processId()), signal);
    QVERIFY(p.waitForFinished(20000));
    if (signal == SIGKILL) {
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);
    } else {
        QCOMPARE(p.exitCode(), 128 + signal);
        QVERIFY(QString::fromLocal8Bit(p.readAllStandardError()).contains(QStringLiteral("备份已中断")));
    }

    // Every name holds a whole file: the new copy, or the old one, or only the previous version.
    const QString newVersion = replacement ? QStringLiteral("v2") : QStringLiteral("v1");
    const QStringList allowed = replacement ? QStringList{"v2 v1", "v1 missing", "missing v1"}
                                            : QStringList{"v1 missing", "missing missing"};
    QStringList expectedNames;
    int done = 0;
    for (int i = 0; i < kLargeFiles; ++i) {
        const QString t = dst() + QLatin1Char('/') + largeName(i);
        const QString state =
            largeState(t, i) + QLatin1Char(' ') + largeState(t + QStringLiteral("-v1.0.bin"), i);
        QVERIFY2(allowed.contains(state), qPrintable(largeName(i) + QStringLiteral(": ") + state));
        done += state.startsWith(newVersion);
        expectedNames << largeName(i) << largeName(i) + QStringLiteral("-v1.0.bin");
    }
    QVERIFY2(done < kLargeFiles, "the run ended before it was stopped");
    // Where copies are staged under a temporary name, a kill leaves the one being written behind,
    // hidden; a stop by signal removes it.
    const auto isTemporary = [](const QString &name) {
        return name.startsWith(QLatin1Char('.')) && name.endsWith(QLatin1String(".lumo-tmp"));
    };
    int temporaries = 0;
    for (const QString &name : entries(dst())) {
        temporaries += isTemporary(name);
        QVERIFY2(expectedNames.contains(name) || (signal == SIGKILL && isTemporary(name)), qPrintable(name));
    }
    QVERIFY(temporaries <= 1);

    // The next run completes the backup and leaves no temporary file.
    QCOMPARE(runProgram(), 0);
    for (const QString &name : entries(dst()))
        QVERIFY2(expectedNames.contains(name), qPrintable(name));
    for (int i = 0; i < kLargeFiles; ++i) {
        const QString t = dst() + QLatin1Char('/') + largeName(i);
        QCOMPARE(largeState(t, i), newVersion);
        QCOMPARE(timeNs(t), timeNs(src() + QLatin1Char('/') + largeName(i)));
        if (replacement)
            QCOMPARE(largeState(t + QStringLiteral("-v1.0.bin"), i), QStringLiteral("v1"));
    }
}

void TestBackupFaults::unreadableSourcesSkipped()
{
    // Root reads everything: then the program runs as the unprivileged user "nobody".
    QStringList asUser;
    if (geteuid() == 0) {
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty())
            QSKIP("running as root without setpriv");
        asUser = QStringList{setpriv, QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                             QStringLiteral("--clear-groups")};
    }
    QVERIFY(chmod(QFile::encodeName(dir->path()).constData(), 0755) == 0);
    write(src(), QStringLiteral("a.txt"), "a");
    write(src(), QStringLiteral("changed.txt"), "old");
    setTime(src() + QStringLiteral("/changed.txt"), 1600000000);
    write(src(), QStringLiteral("secret.txt"), "secret");
    write(src(), QStringLiteral("locked/inside.txt"), "inside");
    write(src(), QStringLiteral("z.txt"), "z");
    QVERIFY(chmod(QFile::encodeName(src() + QStringLiteral("/secret.txt")).constData(), 0) == 0);
    QVERIFY(chmod(QFile::encodeName(src() + QStringLiteral("/locked")).constData(), 0) == 0);
    QVERIFY(QDir().mkpath(dst()));
    QVERIFY(chmod(QFile::encodeName(dst()).constData(), 0777) == 0);

    // A folder that cannot be read is reported; the rest is backed up, an unreadable file skipped.
    QString out;
    QString err;
    QCOMPARE(runProgram(asUser, &out, &err), 1);
    QVERIFY2(out.isEmpty(), qPrintable(out));
    QVERIFY2(err.contains(QStringLiteral("备份错误，1 个文件或文件夹未能复制到备份的目标路径: ") + src() +
                          QStringLiteral("/locked (")),
             qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("已处理文件数：4")), qPrintable(err));
    QCOMPARE(entries(dst()), (QStringList{"a.txt", "changed.txt", "locked/", "z.txt"}));
    QVERIFY(chmod(QFile::encodeName(src() + QStringLiteral("/locked")).constData(), 0755) == 0);
    QCOMPARE(runProgram(asUser, &out), 0);
    QCOMPARE(out.trimmed(), QStringLiteral("完成备份文件数：5"));
    QCOMPARE(entries(dst()), (QStringList{"a.txt", "changed.txt", "locked/", "locked/inside.txt", "z.txt"}));

    // A changed file that can no longer be read keeps its backup copy as it was.
    write(src(), QStringLiteral("changed.txt"), "new");
    QVERIFY(chmod(QFile::encodeName(src() + QStringLiteral("/changed.txt")).constData(), 0) == 0);
    QCOMPARE(runProgram(asUser, &out), 0);
    QCOMPARE(read(dst() + QStringLiteral("/changed.txt")), QByteArray("old"));
    QCOMPARE(entries(dst()), (QStringList{"a.txt", "changed.txt", "locked/", "locked/inside.txt", "z.txt"}));

    // A source folder that cannot be read at all is an error, not an empty backup.
    QVERIFY(chmod(QFile::encodeName(src()).constData(), 0) == 0);
    QProcess p;
    p.start(asUser.isEmpty() ? kProgram : asUser.first(),
            asUser.mid(1) + QStringList{kProgram, src(), dst()});
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(
        QString::fromLocal8Bit(p.readAllStandardError()).contains(QStringLiteral("需要备份的路径无法读取")));

    QVERIFY(chmod(QFile::encodeName(src()).constData(), 0755) == 0);
}

void TestBackupFaults::deepTreeFewDescriptors_data()
{
    QTest::addColumn<int>("limit"); // descriptors of the process
    QTest::addColumn<bool>("enough");

    QTest::newRow("fewer than one per level") << 64 << true;
    // The portable layer holds no folder open and gets by with these too.
    QTest::newRow("too few for the walk") << 20 << (qgetenv("LUMO_BACKUP_LAYER") == "portable");
}

// A tree 300 folders deep with side folders to come back to, and a link on the way to another deep
// tree, backed up with a few dozen descriptors; with too few, the run reports what it missed.
void TestBackupFaults::deepTreeFewDescriptors()
{
    QFETCH(int, limit);
    QFETCH(bool, enough);
    const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
    if (prlimit.isEmpty())
        QSKIP("prlimit is missing");

    QStringList expected;
    const auto add = [&](const QString &root, const QString &relative, const QString &copied) {
        write(root, relative, relative.toUtf8());
        expected << copied;
    };
    const QString outside = dir->path() + QStringLiteral("/O");
    QString at = QStringLiteral("o");
    for (int depth = 1; depth <= 40; ++depth, at += QStringLiteral("/o"))
        add(outside, at + QStringLiteral("/h.txt"), QString());
    at = QStringLiteral("c");
    for (int depth = 1; depth <= 300; ++depth, at += QStringLiteral("/c")) {
        add(src(), at + QStringLiteral("/f.txt"), at + QStringLiteral("/f.txt"));
        if (depth % 7 == 0)
            add(src(), at + QStringLiteral("/z/g.txt"), at + QStringLiteral("/z/g.txt"));
        if (depth == 147) {
            QVERIFY(QFile::link(outside, src() + QLatin1Char('/') + at + QStringLiteral("/w")));
            QString inLink = at + QStringLiteral("/w/o");
            for (int k = 1; k <= 40; ++k, inLink += QStringLiteral("/o"))
                expected << inLink + QStringLiteral("/h.txt");
        }
    }
    expected.removeAll(QString());
    expected.sort();

    QString out;
    QString err;
    const int status = runProgram({prlimit, QStringLiteral("--nofile=%1:%1").arg(limit)}, &out, &err);
    if (!enough) {
        QCOMPARE(status, 1);
        QVERIFY2(out.isEmpty(), qPrintable(out));
        QVERIFY2(err.contains(QStringLiteral("未能复制到备份的目标路径")), qPrintable(err));
        return;
    }
    QVERIFY2(status == 0, qPrintable(err));
    QCOMPARE(out.trimmed(), QStringLiteral("完成备份文件数：%1").arg(expected.size()));
    QStringList copied;
    for (const QString &entry : entries(dst()))
        if (!entry.endsWith(QLatin1Char('/')))
            copied << entry;
    QCOMPARE(copied, expected);
}

QTEST_GUILESS_MAIN(TestBackupFaults)
#include "tst_backupfaults.moc"
