#include "backup/engine/copyfilethread.h"
#include "backup/engine/timegranularity.h"
#include "testtree.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

using namespace TestTree;

namespace {

constexpr long kFuseMagic = 0x65735546;

QString findProgram(const QString &name)
{
    return QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                 QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
}

bool runQuietly(const QString &program, const QStringList &arguments, QString *output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    const bool ok = p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (output)
        *output = QString::fromLocal8Bit(p.readAll()).trimmed();
    return ok;
}

bool isFuseMount(const QString &path)
{
    struct statfs fs;
    return statfs(QFile::encodeName(path).constData(), &fs) == 0 && long(fs.f_type) == kFuseMagic;
}

// Hidden entries a staged copy could leave behind.
QStringList temporaries(const QString &root)
{
    return entries(root).filter(QRegularExpression(QStringLiteral("(^|/)\\.[^/]*$")));
}

} // namespace

// Backups onto a real FAT file system: an image made by mkfs.vfat and mounted through FUSE by
// fusefat. FAT has no hard links, no unnamed files, no Unix modes and keeps times in 2 s steps.
class TestBackupFat : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void granularityMeasured();
    void backupAndReplace_data();
    void backupAndReplace();
    void commandLine();
    void refusedNameReported();

private:
    QString src() const { return work->path() + QStringLiteral("/S"); }
    QString dst() const { return mountPoint() + QStringLiteral("/T%1").arg(round); }
    QString mountPoint() const { return work->path() + QStringLiteral("/fat"); }

    QScopedPointer<QTemporaryDir> work;
    QString unmounter;
    bool mounted = false;
    int round = 0;
};

void TestBackupFat::initTestCase()
{
    const QString mkfs = findProgram(QStringLiteral("mkfs.vfat"));
    const QString fusefat = findProgram(QStringLiteral("fusefat"));
    unmounter = findProgram(QStringLiteral("fusermount"));
    if (unmounter.isEmpty())
        unmounter = findProgram(QStringLiteral("fusermount3"));
    if (mkfs.isEmpty() || fusefat.isEmpty() || unmounter.isEmpty())
        QSKIP(
            "needs mkfs.vfat (dosfstools), fusefat and fusermount (fuse): tools/install-deps installs them");
    const int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0)
        QSKIP("needs /dev/fuse, readable and writable, to mount a FAT image through FUSE");
    close(fuse);

    work.reset(new QTemporaryDir);
    QVERIFY(work->isValid());
    const QString image = work->path() + QStringLiteral("/fat.img");
    QFile file(image);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(64 << 20));
    file.close();
    QString output;
    QVERIFY2(runQuietly(mkfs, {QStringLiteral("-n"), QStringLiteral("LUMOTEST"), image}, &output),
             qPrintable(output));
    QVERIFY(QDir().mkpath(mountPoint()));
    if (!runQuietly(fusefat, {QStringLiteral("-o"), QStringLiteral("rw+"), image, mountPoint()}, &output) ||
        !isFuseMount(mountPoint()))
        QSKIP(qPrintable(QStringLiteral("fusefat could not mount a FAT image here: ") + output));
    mounted = true;
}

void TestBackupFat::cleanupTestCase()
{
    if (mounted)
        runQuietly(unmounter, {QStringLiteral("-u"), mountPoint()});
}

void TestBackupFat::init()
{
    ++round; // a fresh target folder on the one FAT volume for every test
    QDir(src()).removeRecursively();
    write(src(), QStringLiteral("a.txt"), "alpha");
    write(src(), QStringLiteral("sub/b.txt"), "beta");
    setTime(src() + QStringLiteral("/a.txt"), 1600000001, 700000000);
    setTime(src() + QStringLiteral("/sub/b.txt"), 1600000010, 0);
}

void TestBackupFat::granularityMeasured()
{
    const auto measure = [](const QString &folder) {
        const int fd = open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const qint64 step = TimeGranularity::probe(fd);
        close(fd);
        return step;
    };
    QVERIFY(QDir().mkpath(dst()));
    QCOMPARE(measure(dst()), qint64(2000));
    QCOMPARE(measure(work->path()), qint64(1)); // ext4 or tmpfs: nanoseconds
    QCOMPARE(entries(dst()), QStringList());    // the probe leaves nothing behind

    QCOMPARE(TimeGranularity::fromReadBack(TimeGranularity::kProbeNs), qint64(1));
    QCOMPARE(TimeGranularity::fromReadBack(TimeGranularity::kProbeNs - 567891), qint64(1));
    QCOMPARE(TimeGranularity::fromReadBack(TimeGranularity::kProbeNs - 4567891), qint64(10));
    QCOMPARE(TimeGranularity::fromReadBack(TimeGranularity::kProbeNs - 234567891), qint64(1000));
    QCOMPARE(TimeGranularity::fromReadBack(TimeGranularity::kProbeNs + 765432109), qint64(1000));
    QCOMPARE(TimeGranularity::fromReadBack(TimeGranularity::kProbeNs - 1234567891), qint64(2000));
    QCOMPARE(TimeGranularity::fromReadBack(1797553704000000000), qint64(1)); // the time did not stick
}

void TestBackupFat::backupAndReplace_data()
{
    QTest::addColumn<qint64>("newSeconds"); // the source's new time, after the first run
    QTest::addColumn<long>("newNanoseconds");
    QTest::addColumn<bool>("replaced");

    // The first copy of a.txt (1600000001.7) is kept as 1600000000 on FAT.
    QTest::newRow("unchanged") << qint64(1600000001) << 700000000L << false;
    QTest::newRow("changed within the 2 s step") << qint64(1600000001) << 900000000L << false;
    QTest::newRow("changed") << qint64(1600000005) << 0L << true;
}

void TestBackupFat::backupAndReplace()
{
    QFETCH(qint64, newSeconds);
    QFETCH(long, newNanoseconds);
    QFETCH(bool, replaced);

    CopyFileThread engine;
    RunRecorder recorder(&engine);
    QVERIFY(recorder.run(src(), dst()));
    QCOMPARE(recorder.events.mid(recorder.events.size() - 3),
             (QStringList{"copy 0.5", "copy 1", "finished 2"}));
    QCOMPARE(entries(dst()), (QStringList{"a.txt", "sub/", "sub/b.txt"}));
    QCOMPARE(read(dst() + QStringLiteral("/a.txt")), QByteArray("alpha"));
    QCOMPARE(read(dst() + QStringLiteral("/sub/b.txt")), QByteArray("beta"));
    // The times are kept as FAT can: in 2 s steps, also after the rename into place.
    QCOMPARE(timeNs(dst() + QStringLiteral("/a.txt")), qint64(1600000000) * 1000000000);
    QCOMPARE(timeNs(dst() + QStringLiteral("/sub/b.txt")), qint64(1600000010) * 1000000000);

    write(src(), QStringLiteral("a.txt"), "alpha 2");
    setTime(src() + QStringLiteral("/a.txt"), newSeconds, newNanoseconds);
    QVERIFY(recorder.run(src(), dst()));
    QVERIFY(!recorder.events.contains(QStringLiteral("error")));
    QCOMPARE(recorder.finishedCount, 2);
    if (replaced) {
        QCOMPARE(entries(dst()), (QStringList{"a.txt", "a.txt-v1.0.txt", "sub/", "sub/b.txt"}));
        QCOMPARE(read(dst() + QStringLiteral("/a.txt")), QByteArray("alpha 2"));
        QCOMPARE(read(dst() + QStringLiteral("/a.txt-v1.0.txt")), QByteArray("alpha"));
        QCOMPARE(timeNs(dst() + QStringLiteral("/a.txt-v1.0.txt")), qint64(1600000000) * 1000000000);
    } else {
        QCOMPARE(entries(dst()), (QStringList{"a.txt", "sub/", "sub/b.txt"}));
        QCOMPARE(read(dst() + QStringLiteral("/a.txt")), QByteArray("alpha"));
    }

    // A run over what is now unchanged rewrites nothing.
    const QStringList before = entries(dst());
    QVERIFY(recorder.run(src(), dst()));
    QVERIFY(!recorder.events.contains(QStringLiteral("error")));
    QCOMPARE(entries(dst()), before);
}

void TestBackupFat::commandLine()
{
    QProcess p;
    p.start(QStringLiteral(LUMO_BACKUP_PROGRAM), {src(), dst()});
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed(),
             QStringLiteral("完成备份文件数：2"));
    QCOMPARE(entries(dst()), (QStringList{"a.txt", "sub/", "sub/b.txt"}));
    QCOMPARE(read(dst() + QStringLiteral("/sub/b.txt")), QByteArray("beta"));
    QCOMPARE(temporaries(dst()), QStringList());
}

// Names that FAT (through fusefat) cannot store: the run copies everything else and then reports
// what it could not copy, instead of counting the files as backed up.
void TestBackupFat::refusedNameReported()
{
    write(src(), QStringLiteral("sub/what?.txt"), "question");
    write(src(), QStringLiteral("co:lon/inside.txt"), "inside");
    write(src(), QStringLiteral("z.txt"), "zed");

    CopyFileThread engine;
    RunRecorder recorder(&engine);
    QVERIFY(recorder.run(src(), dst()));
    QCOMPARE(recorder.events.mid(recorder.events.size() - 2), (QStringList{"error", "finished 5"}));
    const BackupFailure failure = engine.lastFailure();
    QCOMPARE(failure.kind, BackupFailure::FilesNotCopied);
    QCOMPARE(failure.files, 3); // the folder co:lon, the file in it, sub/what?.txt
    QCOMPARE(failure.path, dst() + QStringLiteral("/co:lon"));
    QVERIFY(failure.message().contains(QStringLiteral("3")));
    QCOMPARE(entries(dst()), (QStringList{"a.txt", "sub/", "sub/b.txt", "z.txt"}));

    QProcess p;
    p.start(QStringLiteral(LUMO_BACKUP_PROGRAM), {src(), dst()});
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("未能复制")) && err.contains(dst() + QStringLiteral("/co:lon")),
             qPrintable(err));
    QVERIFY(!QString::fromLocal8Bit(p.readAllStandardOutput()).contains(QStringLiteral("完成备份文件数")));
    QCOMPARE(temporaries(dst()), QStringList());
}

QTEST_GUILESS_MAIN(TestBackupFat)
#include "tst_backupfat.moc"
