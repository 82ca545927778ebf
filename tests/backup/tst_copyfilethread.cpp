/*
 * Tests the backup engine on real folder trees. Most cases fill a source folder, run
 * CopyFileThread over it through a RunRecorder, and compare the recorded events, the finished
 * count and the target's entries. Failures that are hard to provoke on a real disk are injected by
 * wrapping the file system and driving BackupWalk directly, and the folder listing is also read on
 * its own. A new temporary directory is made before each test, so state carries over only between
 * runs within one test, where it often matters: a later run must replace, keep or retry what an
 * earlier one left.
 */
#include "backup/engine/backupwalk.h"
#include "backup/engine/copyfilethread.h"
#include "backup/engine/folderlisting.h"
#include "testtree.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestTree;

namespace {

// The engine's file system with one operation made to fail: publishing a staged copy, or renaming
// an entry, under a given name.
class FaultyFileSystem : public BackupFileSystem
{
public:
    // Takes ownership of the real file system. Calls not chosen to fail are passed on to it, so
    // the rest of the walk acts on real files.
    explicit FaultyFileSystem(std::unique_ptr<BackupFileSystem> real) : real(std::move(real)) {}

    // A bare entry name as stage() receives it, without a folder, so it matches in whichever
    // folder that name occurs.
    std::string failPublishOf;
    // Compared with the old name of a rename. With "a.txt", moving the copy to its previous
    // version fails, while a rename from "a.txt-v1.0.txt" back to "a.txt" would go through.
    std::string failRenameOf;
    // The errno value given for both kinds of failure. It must not be 0, which stage() hands to
    // Staged as "do not fail".
    int error = EIO;

    int folderError(const QString &path) override { return real->folderError(path); }
    FolderPtr openRoot(const QString &path, int *e) override { return real->openRoot(path, e); }
    FolderPtr openFolder(Folder &parent, const std::string &name, int *e) override
    {
        return real->openFolder(parent, name, e);
    }
    FolderPtr openTargetFolder(Folder &parent, const std::string &name, int *e) override
    {
        return real->openTargetFolder(parent, name, e);
    }
    FolderPtr openParent(Folder &folder, int *e) override { return real->openParent(folder, e); }
    int makeFolder(Folder &parent, const std::string &name) override
    {
        return real->makeFolder(parent, name);
    }
    std::string folderId(Folder &folder) override { return real->folderId(folder); }
    std::string pathId(const QString &path) override { return real->pathId(path); }
    bool list(Folder &folder, FolderListing::Order order, FolderListing &listing) override
    {
        return real->list(folder, order, listing);
    }
    void readStats(Folder &source, Folder &target, const std::vector<std::string> &names, size_t first,
                   size_t count, std::vector<FileStat> &out) override
    {
        real->readStats(source, target, names, first, count, out);
    }
    std::unique_ptr<StagedCopy> stage(Folder &source, Folder &target, const std::string &name) override
    {
        // The real staging takes place in either case; only the error number handed to the wrapper
        // decides whether publishing fails later.
        return std::make_unique<Staged>(real->stage(source, target, name), name == failPublishOf ? error : 0);
    }
    int rename(Folder &folder, const std::string &from, const std::string &to) override
    {
        // The failing rename is not tried on disk, so both names stay as they were and only the
        // error number comes back.
        return from == failRenameOf ? error : real->rename(folder, from, to);
    }
    void restoreTime(Folder &folder, const std::string &name, qint64 ns) override
    {
        real->restoreTime(folder, name, ns);
    }
    qint64 timeStepMs(Folder &target) override { return real->timeStepMs(target); }

private:
    // Wraps the staged copy of one file. Whether it fails is settled when stage() creates it and
    // does not change afterwards; 0 means that it behaves like the real one.
    class Staged : public StagedCopy
    {
    public:
        Staged(std::unique_ptr<StagedCopy> real, int publishError)
            : real(std::move(real)), publishError(publishError)
        {}
        // Not affected by the injected error, so the data is already written when publish()
        // refuses. This is the late failure the replacement test needs.
        Result write(const std::atomic<bool> &cancelled) override { return real->write(cancelled); }
        // With an error set, the real publish() is not called, so the staged data does not appear
        // under the final name.
        bool publish() override { return publishError == 0 && real->publish(); }
        // The injected error takes precedence over whatever the real copy reports.
        int error() const override { return publishError != 0 ? publishError : real->error(); }

    private:
        std::unique_ptr<StagedCopy> real;
        int publishError;
    };

    std::unique_ptr<BackupFileSystem> real;
};

} // namespace

// A slot ending in _data supplies the rows for the test of the same name. Qt Test runs that test
// once per row and calls init() before each, so rows do not see each other's files.
class TestCopyFileThread : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void workedExample();
    void replacement_data();
    void replacement();
    void backupCopyLeftAlone_data();
    void backupCopyLeftAlone();
    void hiddenEntriesSkipped();
    void emptySource();
    void cancel_data();
    void cancel();
    void filesDeletedFromSourceKept();
    void targetFolderBlockedIgnored();
    void missingSourceReported_data();
    void missingSourceReported();
    void folderLinksEnd();
    void linkFanOutWalkedOnce_data();
    void linkFanOutWalkedOnce();
    void previousVersionRefused_data();
    void previousVersionRefused();
    void targetLinksNotFollowed();
    void failedReplacementKeepsCopy_data();
    void failedReplacementKeepsCopy();
    void pathLongerThanTheSystemTakes();
    void listingFiltersAndOrder();
    void startIgnoredDuringRun();
    void largeFolderDecidedFileByFile();

private:
    // Not created by init(): a test that needs a missing source just leaves it out.
    QString src() const { return dir->path() + QStringLiteral("/S"); }
    // Also left uncreated, so in most tests the first run has to make the target folder itself.
    QString dst() const { return dir->path() + QStringLiteral("/T"); }

    // Held by pointer because init() replaces it for each test; destroying the old QTemporaryDir
    // removes its files.
    QScopedPointer<QTemporaryDir> dir;
};

void TestCopyFileThread::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
}

void TestCopyFileThread::workedExample()
{
    write(src(), QStringLiteral("a.txt"), "alpha");
    write(src(), QStringLiteral("B/c.txt"), "gamma");
    // An empty folder, to show that folders are backed up even when they hold no file.
    QVERIFY(QDir().mkpath(src() + QStringLiteral("/B/D")));
    // The digits go down to single nanoseconds: a copy that kept only microseconds would end in
    // 123456000 and fail the comparison below.
    setTime(src() + QStringLiteral("/a.txt"), 1700000000, 123456789);
    QVERIFY(chmod(QFile::encodeName(src() + QStringLiteral("/B/c.txt")).constData(), 04750) == 0);

    CopyFileThread engine;
    RunRecorder recorder(&engine);
    // Three folders (the root, B and B/D) give one count event each. The two files then give
    // progress 1/2 = 0.5 and 2/2 = 1, and the run ends with 2 files finished.
    const QStringList expected{QStringLiteral("count"),  QStringLiteral("count"),
                               QStringLiteral("count"),  QStringLiteral("copy 0.5"),
                               QStringLiteral("copy 1"), QStringLiteral("finished 2")};
    QVERIFY(recorder.run(src(), dst()));
    QCOMPARE(recorder.events, expected);
    QCOMPARE(entries(dst()), (QStringList{"B/", "B/D/", "B/c.txt", "a.txt"}));
    QCOMPARE(read(dst() + QStringLiteral("/a.txt")), QByteArray("alpha"));
    QCOMPARE(read(dst() + QStringLiteral("/B/c.txt")), QByteArray("gamma"));
    // The time is carried over to the nanosecond, the mode without setuid.
    QCOMPARE(timeNs(dst() + QStringLiteral("/a.txt")), qint64(1700000000123456789));
    QCOMPARE(timeNs(dst() + QStringLiteral("/B/c.txt")), timeNs(src() + QStringLiteral("/B/c.txt")));
    struct stat st;
    QVERIFY(stat(QFile::encodeName(dst() + QStringLiteral("/B/c.txt")).constData(), &st) == 0);
    // The mask keeps the permission bits together with setuid, setgid and sticky, and drops the
    // file type. A setuid bit carried over would show up as 04750.
    QCOMPARE(st.st_mode & 07777, mode_t(0750));

    // A second run over the unchanged source reports the same and rewrites nothing.
    struct stat first;
    QVERIFY(stat(QFile::encodeName(dst() + QStringLiteral("/a.txt")).constData(), &first) == 0);
    // The same expected list fits again because the recorder holds only the events of the latest
    // run.
    QVERIFY(recorder.run(src(), dst()));
    QCOMPARE(recorder.events, expected);
    QCOMPARE(entries(dst()), (QStringList{"B/", "B/D/", "B/c.txt", "a.txt"}));
    struct stat second;
    QVERIFY(stat(QFile::encodeName(dst() + QStringLiteral("/a.txt")).constData(), &second) == 0);
    // A replacement would put a new file under the name, normally with another inode number.
    // Content and time could not show this, since they would be equal either way.
    QCOMPARE(second.st_ino, first.st_ino);
}

// The previous version's name is the whole file name, then "-v1.0." and whatever follows the last
// dot. So x.tar.gz becomes x.tar.gz-v1.0.gz, and README, which has no dot, ends in a bare one.
void TestCopyFileThread::replacement_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("changes");
    QTest::addColumn<QString>("previousName");

    QTest::newRow("changed once") << "a.txt" << 1 << "a.txt-v1.0.txt";
    QTest::newRow("changed twice") << "a.txt" << 2 << "a.txt-v1.0.txt";
    QTest::newRow("no dot") << "README" << 1 << "README-v1.0.";
    QTest::newRow("two suffixes") << "x.tar.gz" << 2 << "x.tar.gz-v1.0.gz";
}

void TestCopyFileThread::replacement()
{
    QFETCH(QString, name);
    QFETCH(int, changes);
    QFETCH(QString, previousName);

    CopyFileThread engine;
    RunRecorder recorder(&engine);
    const QString source = src() + QLatin1Char('/') + name;
    write(src(), name, "version 0");
    setTime(source, 1600000000);
    write(src(), QStringLiteral("other.txt"), "other");
    QVERIFY(recorder.run(src(), dst()));
    for (int k = 1; k <= changes; ++k) {
        write(src(), name, QStringLiteral("version %1").arg(k).toUtf8());
        // Set explicitly, one second later per change. Two writes in quick succession could
        // otherwise fall into the same millisecond, and the source would not count as newer.
        setTime(source, 1600000000 + k);
        QVERIFY(recorder.run(src(), dst()));
        // other.txt is unchanged but still counted: the number covers the files dealt with, not
        // just those written.
        QCOMPARE(recorder.finishedCount, 2);
        QVERIFY(!recorder.events.contains(QStringLiteral("error")));
    }
    // After two changes the copy holds "version 2" and the previous version "version 1". "version
    // 0" is gone, because the second replacement uses the same v1.0 name again.
    QCOMPARE(read(dst() + QLatin1Char('/') + name), QStringLiteral("version %1").arg(changes).toUtf8());
    QCOMPARE(read(dst() + QLatin1Char('/') + previousName),
             QStringLiteral("version %1").arg(changes - 1).toUtf8());
    QCOMPARE(timeNs(dst() + QLatin1Char('/') + name), timeNs(source));
    QCOMPARE(entries(dst()).size(), 3); // copy, one previous version, other.txt
}

// A copy is replaced only if the source is newer, compared in whole milliseconds. These rows are
// the cases where it is not.
void TestCopyFileThread::backupCopyLeftAlone_data()
{
    QTest::addColumn<qint64>("sourceNs");
    QTest::addColumn<qint64>("targetNs");

    QTest::newRow("same time") << qint64(1600000000000000000) << qint64(1600000000000000000);
    QTest::newRow("backup copy newer") << qint64(1600000000000000000) << qint64(1600000100000000000);
    // The source is 0.8 ms later, but 123.9 ms and 123.1 ms both cut down to 123, so the two times
    // count as equal.
    QTest::newRow("older within the same millisecond")
        << qint64(1600000000123900000) << qint64(1600000000123100000);
}

void TestCopyFileThread::backupCopyLeftAlone()
{
    QFETCH(qint64, sourceNs);
    QFETCH(qint64, targetNs);

    write(src(), QStringLiteral("f.txt"), "source");
    write(dst(), QStringLiteral("f.txt"), "edited backup");
    // Splits the value into seconds and the nanoseconds left over: 1600000000123900000 gives
    // 1600000000 and 123900000.
    setTime(src() + QStringLiteral("/f.txt"), sourceNs / 1000000000, long(sourceNs % 1000000000));
    setTime(dst() + QStringLiteral("/f.txt"), targetNs / 1000000000, long(targetNs % 1000000000));
    CopyFileThread engine;
    RunRecorder recorder(&engine);
    QVERIFY(recorder.run(src(), dst()));
    QCOMPARE(recorder.finishedCount, 1);
    // The contents differ on purpose: the decision rests on the time alone, so an edited backup is
    // not overwritten by an unchanged source.
    QCOMPARE(read(dst() + QStringLiteral("/f.txt")), QByteArray("edited backup"));
    // No previous version may appear either, since nothing was replaced.
    QCOMPARE(entries(dst()), QStringList{"f.txt"});
}

void TestCopyFileThread::hiddenEntriesSkipped()
{
    write(src(), QStringLiteral(".hidden.txt"), "h");
    // inner.txt has no leading dot itself; it is left out because its folder is not entered.
    write(src(), QStringLiteral(".cache/inner.txt"), "h");
    write(src(), QStringLiteral("sub/.also-hidden"), "h");
    write(src(), QStringLiteral("visible.txt"), "v");
    CopyFileThread engine;
    RunRecorder recorder(&engine);
    QVERIFY(recorder.run(src(), dst()));
    QCOMPARE(recorder.countEvents(), 2); // the root and sub
    QCOMPARE(recorder.finishedCount, 1);
    // sub is created in the target although its single file is hidden.
    QCOMPARE(entries(dst()), (QStringList{"sub/", "visible.txt"}));
}

void TestCopyFileThread::emptySource()
{
    QVERIFY(QDir().mkpath(src()));
    CopyFileThread engine;
    RunRecorder recorder(&engine);
    // Two levels of the target path are missing besides T itself; the run creates them even though
    // there is no file to put there.
    QVERIFY(recorder.run(src(), dst() + QStringLiteral("/deeper/still")));
    // The root is counted, and with no files there is no copy event, so no fraction of zero files
    // is ever reported.
    QCOMPARE(recorder.events, (QStringList{"count", "finished 0"}));
    QVERIFY(QFileInfo(dst() + QStringLiteral("/deeper/still")).isDir());
}

void TestCopyFileThread::cancel_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<int>("expectedCount");
    QTest::addColumn<QStringList>("expectedEntries");

    // The stop takes effect at the next step: during counting nothing is copied; during copying
    // the file whose progress was just reported is still copied. A stop requested right after the
    // start is not lost when the worker thread begins.
    QTest::newRow("right after the start") << "start" << 0 << QStringList();
    QTest::newRow("while counting") << "counting" << 0 << QStringList();
    // With five files the progress goes 0.2, 0.4 and so on. The request is made at 0.4, the report
    // for 2.txt, so that file is still copied and 3.txt is not reached.
    QTest::newRow("while copying") << "copying" << 2 << QStringList{"1.txt", "2.txt"};
}

void TestCopyFileThread::cancel()
{
    QFETCH(QString, when);
    QFETCH(int, expectedCount);
    QFETCH(QStringList, expectedEntries);

    for (int i = 1; i <= 5; ++i)
        write(src(), QStringLiteral("%1.txt").arg(i), "x");
    CopyFileThread engine;
    RunRecorder recorder(&engine);
    // Runs on the worker thread, at the very moment the progress is reported.
    connect(
        &engine, &CopyFileThread::percentCopied, &engine,
        [&](double percent, bool isCalc) {
            // isCalc tells counting reports from copying ones. The counting row stops at the very
            // first report, while the copying row lets 0.2 pass.
            if ((when == QLatin1String("counting") && isCalc) ||
                (when == QLatin1String("copying") && !isCalc && percent >= 0.4))
                engine.cancelCopy();
        },
        Qt::DirectConnection);
    // Stays empty for the other rows. In the start row the request comes from outside the progress
    // handler, so it does not depend on the worker having reported anything.
    std::function<void()> afterStart;
    if (when == QLatin1String("start"))
        afterStart = [&engine] { engine.cancelCopy(); };
    QVERIFY(recorder.run(src(), dst(), afterStart));
    QCOMPARE(recorder.finishedCount, expectedCount);
    QCOMPARE(recorder.copyEvents().size(), expectedCount);
    // entryList() is empty for a folder that does not exist, so the rows without copies hold
    // whether or not the target was made.
    QCOMPARE(QDir(dst()).entryList(QDir::Files), expectedEntries);

    // The next run clears the request and completes.
    disconnect(&engine, &CopyFileThread::percentCopied, &engine, nullptr);
    QVERIFY(recorder.run(src(), dst()));
    QCOMPARE(recorder.finishedCount, 5);
}

void TestCopyFileThread::filesDeletedFromSourceKept()
{
    write(src(), QStringLiteral("gone.txt"), "v0");
    setTime(src() + QStringLiteral("/gone.txt"), 1600000000);
    write(src(), QStringLiteral("kept.txt"), "k");
    CopyFileThread engine;
    RunRecorder recorder(&engine);
    QVERIFY(recorder.run(src(), dst()));
    // No time is set here, so the file carries the current one, far later than 1600000000, and the
    // second run replaces the copy.
    write(src(), QStringLiteral("gone.txt"), "v1");
    QVERIFY(recorder.run(src(), dst()));
    QVERIFY(QFile::remove(src() + QStringLiteral("/gone.txt")));
    QVERIFY(recorder.run(src(), dst()));
    // Only kept.txt is counted: the run follows the source and does not deal with files that exist
    // in the target alone.
    QCOMPARE(recorder.finishedCount, 1);
    // Both the last copy and its previous version outlive the deleted source file.
    QCOMPARE(entries(dst()), (QStringList{"gone.txt", "gone.txt-v1.0.txt", "kept.txt"}));
    QCOMPARE(read(dst() + QStringLiteral("/gone.txt")), QByteArray("v1"));
}

// A file in the target where a source folder belongs: the folder cannot be made, the files below
// it are visited but not copied, nothing is reported and the rest of the tree is backed up.
void TestCopyFileThread::targetFolderBlockedIgnored()
{
    write(src(), QStringLiteral("a.txt"), "a");
    for (const char *name : {"B/c.txt", "B/d.txt", "B/e.txt"})
        write(src(), QString::fromLatin1(name), "b");
    write(src(), QStringLiteral("C/f.txt"), "c");
    // Written before the run, so a plain file already holds the name that the folder B needs.
    write(dst(), QStringLiteral("B"), "in the way");
    CopyFileThread engine;
    RunRecorder recorder(&engine);
    QVERIFY(recorder.run(src(), dst()));
    QVERIFY(!recorder.events.contains(QStringLiteral("error")));
    // The three files below B are among the five, so the progress still matches the number counted
    // beforehand and reaches 1.
    QCOMPARE(recorder.copyEvents().size(), 5);
    QCOMPARE(recorder.finishedCount, 5);
    QCOMPARE(entries(dst()), (QStringList{"B", "C/", "C/f.txt", "a.txt"}));
    // The blocking file keeps its content and its name; it is not moved aside as a previous
    // version.
    QCOMPARE(read(dst() + QStringLiteral("/B")), QByteArray("in the way"));
}

void TestCopyFileThread::missingSourceReported_data()
{
    QTest::addColumn<bool>("sourceIsFile");
    QTest::newRow("missing") << false;
    QTest::newRow("a file, not a folder") << true;
}

void TestCopyFileThread::missingSourceReported()
{
    QFETCH(bool, sourceIsFile);
    if (sourceIsFile)
        write(dir->path(), QStringLiteral("S"), "not a folder");
    CopyFileThread engine;
    RunRecorder recorder(&engine);
    // True although the backup fails: run() does not tell the outcome, so it has to be read from
    // the events and lastFailure().
    QVERIFY(recorder.run(src(), dst()));
    // There is no count event, because the failure comes before counting. The finished event still
    // follows the error, so a listener waiting for the end is not left hanging.
    QCOMPARE(recorder.events, (QStringList{"error", "finished 0"}));
    const BackupFailure failure = engine.lastFailure();
    QCOMPARE(failure.kind, BackupFailure::SourceMissing);
    QCOMPARE(failure.path, src());
    // A failed start leaves no empty target folder behind.
    QVERIFY(!QFileInfo::exists(dst()));

    // The next good run clears the failure.
    QVERIFY(QFile::remove(src()) || !sourceIsFile);
    write(src(), QStringLiteral("a.txt"), "a");
    QVERIFY(recorder.run(src(), dst()));
    QCOMPARE(recorder.finishedCount, 1);
    QCOMPARE(engine.lastFailure().kind, BackupFailure::None);
}

// Each folder is walked once per run: a folder of the tree at its own place, one outside it through
// the first link that reaches it; links back up the tree or to the target folder are left out.
void TestCopyFileThread::folderLinksEnd()
{
    write(src(), QStringLiteral("a/f.txt"), "f");
    QVERIFY(QFile::link(QStringLiteral(".."), src() + QStringLiteral("/a/up")));   // back to the root
    QVERIFY(QFile::link(QStringLiteral("."), src() + QStringLiteral("/a/self")));  // to itself
    QVERIFY(QFile::link(QStringLiteral("a"), src() + QStringLiteral("/side")));    // a folder of the tree
    // This name is read before "a". If the first way to reach a folder always won, the file would
    // be copied to 0-first/f.txt instead of a/f.txt.
    QVERIFY(QFile::link(QStringLiteral("a"), src() + QStringLiteral("/0-first"))); // ... before its place
    // T does not exist yet when the link is made. By the second run it holds the first run's
    // copies, and following the link would back up the backup.
    QVERIFY(QFile::link(dst(), src() + QStringLiteral("/target-link")));           // the target folder
    QVERIFY(QFile::link(QStringLiteral("a/f.txt"), src() + QStringLiteral("/file-link")));
    const QString outside = dir->path() + QStringLiteral("/O");
    write(outside, QStringLiteral("o.txt"), "o");
    write(outside, QStringLiteral("inner/i.txt"), "i");
    QVERIFY(QFile::link(outside, src() + QStringLiteral("/l1")));                           // walked
    QVERIFY(QFile::link(outside, src() + QStringLiteral("/l2")));                           // again
    // inner is already reached as l1/inner, because l1 comes before m, so m adds nothing.
    QVERIFY(QFile::link(outside + QStringLiteral("/inner"), src() + QStringLiteral("/m"))); // inside it

    CopyFileThread engine;
    RunRecorder recorder(&engine);
    // The second pass runs with a filled target and must give the same counts and entries.
    for (int run = 0; run < 2; ++run) {
        QVERIFY(recorder.run(src(), dst()));
        QCOMPARE(recorder.countEvents(), 4); // root, a, l1, l1/inner
        QCOMPARE(recorder.finishedCount, 4); // a/f.txt, file-link, l1/o.txt, l1/inner/i.txt
        QVERIFY(!recorder.events.contains(QStringLiteral("error")));
        QCOMPARE(entries(dst()), (QStringList{"a/", "a/f.txt", "file-link", "l1/", "l1/inner/",
                                              "l1/inner/i.txt", "l1/o.txt"}));
    }
    // Checked apart from the content: a relative link "a/f.txt" copied as a link would resolve
    // inside the target and read "f" as well.
    QVERIFY(!QFileInfo(dst() + QStringLiteral("/file-link")).isSymLink());
    QCOMPARE(read(dst() + QStringLiteral("/file-link")), QByteArray("f"));
}

// Folders d1 ... dN, each with two links to the one before: walked once each, not 2^N times.
void TestCopyFileThread::linkFanOutWalkedOnce_data()
{
    QTest::addColumn<bool>("outside");
    QTest::newRow("in the tree") << false;
    QTest::newRow("outside, reached through a link") << true;
}

void TestCopyFileThread::linkFanOutWalkedOnce()
{
    QFETCH(bool, outside);
    // Deep enough to show in the counts: following both links at each level would reach d01 from
    // d14 along 2^13 = 8192 paths.
    constexpr int depth = 14;
    const QString base = outside ? dir->path() + QStringLiteral("/O") : src();
    QStringList expected;
    for (int k = 1; k <= depth; ++k) {
        // Padded to two digits, so that d02 comes before d10 and the expected list is built in the
        // order in which the entries are compared.
        const QString folder = QStringLiteral("d%1").arg(k, 2, 10, QLatin1Char('0'));
        write(base, folder + QStringLiteral("/f.txt"), folder.toUtf8());
        expected << folder + QLatin1Char('/') << folder + QStringLiteral("/f.txt");
        if (k == 1)
            continue;
        // Relative to the folder that holds the link: d03/x points to ../d02.
        const QString previous = QStringLiteral("../d%1").arg(k - 1, 2, 10, QLatin1Char('0'));
        QVERIFY(QFile::link(previous, base + QLatin1Char('/') + folder + QStringLiteral("/x")));
        QVERIFY(QFile::link(previous, base + QLatin1Char('/') + folder + QStringLiteral("/y")));
    }
    // In the tree, each folder is copied at its own place and x and y are left out. Outside it,
    // the folders have no place of their own, and the expected paths follow the links instead.
    if (outside) {
        // Only the last folder is linked: every other one is reached through links alone.
        QVERIFY(QDir().mkpath(src()));
        QVERIFY(QFile::link(base + QStringLiteral("/d14"), src() + QStringLiteral("/entry")));
        expected.clear();
        QString at = QStringLiteral("entry");
        // entry stands for d14, entry/x for d13, entry/x/x for d12, and so on down to d01. x is
        // read before y, so each y leads to a folder already walked.
        for (int k = depth; k >= 1; --k) {
            expected << at + QLatin1Char('/') << at + QStringLiteral("/f.txt");
            at += QStringLiteral("/x");
        }
        expected.sort();
    }

    CopyFileThread engine;
    RunRecorder recorder(&engine);
    QVERIFY(recorder.run(src(), dst()));
    // The root and the 14 folders, in both rows; each of the 14 holds one file, which gives the
    // finished count.
    QCOMPARE(recorder.countEvents(), depth + 1);
    QCOMPARE(recorder.finishedCount, depth);
    QVERIFY(!recorder.events.contains(QStringLiteral("error")));
    QCOMPARE(entries(dst()), expected);
}

// A previous version never takes the place of a file or folder the source holds, and a name the
// target cannot hold is one refused file: the copy stays as it was, the run goes on and reports it.
void TestCopyFileThread::previousVersionRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("besides"); // a source entry beside it; a trailing "/" makes a folder
    QTest::addColumn<int>("error");       // 0: replaced as usual

    QTest::newRow("name taken by a source file") << "a.txt"
                                                 << "a.txt-v1.0.txt" << int(EEXIST);
    QTest::newRow("name taken by a source folder") << "a.txt"
                                                   << "a.txt-v1.0.txt/" << int(EEXIST);
    // 242 letters and ".txt" make 246 bytes, and "-v1.0.txt" adds 9: exactly 255, the longest name
    // that common Linux file systems accept.
    QTest::newRow("previous version's name of 255 bytes") << QString(242, QLatin1Char('n')) + ".txt"
                                                          << "" << 0;
    // One letter more gives 247 + 9 = 256 bytes. The file's own name still fits, so the first copy
    // works and only the replacement is refused.
    QTest::newRow("previous version's name of 256 bytes") << QString(243, QLatin1Char('n')) + ".txt"
                                                          << "" << int(ENAMETOOLONG);
}

void TestCopyFileThread::previousVersionRefused()
{
    QFETCH(QString, name);
    QFETCH(QString, besides);
    QFETCH(int, error);

    // Taken from the engine, so the length rows need no literal of 255 bytes; replacement() checks
    // the naming rule itself against fixed names.
    const QString previous = QString::fromStdString(BackupWalk::previousVersionName(name.toStdString()));
    write(src(), name, "v0");
    setTime(src() + QLatin1Char('/') + name, 1600000000);
    if (!besides.isEmpty())
        write(src(), besides.endsWith(QLatin1Char('/')) ? besides + QStringLiteral("inner.txt") : besides,
              "real");
    write(src(), QStringLiteral("z.txt"), "z");
    CopyFileThread engine;
    RunRecorder recorder(&engine);
    // A first copy needs no previous version, so this run succeeds in the refused rows too.
    QVERIFY(recorder.run(src(), dst()));
    QVERIFY(!recorder.events.contains(QStringLiteral("error")));

    write(src(), name, "v1");
    setTime(src() + QLatin1Char('/') + name, 1600000100);
    write(src(), QStringLiteral("zz-new.txt"), "new"); // after it in the walk
    // A refused file stays older than its source, so the second pass tries it again and must
    // report the same failure. The row that succeeds leaves after one pass.
    for (int run = 0; run < 2; ++run) {
        QVERIFY(recorder.run(src(), dst()));
        QCOMPARE(recorder.events.contains(QStringLiteral("error")), error != 0);
        // Shows that the run went on past the refused file.
        QCOMPARE(read(dst() + QStringLiteral("/zz-new.txt")), QByteArray("new"));
        if (error == 0) {
            QCOMPARE(read(dst() + QLatin1Char('/') + name), QByteArray("v1"));
            QCOMPARE(read(dst() + QLatin1Char('/') + previous), QByteArray("v0"));
            break;
        }
        const BackupFailure failure = engine.lastFailure();
        QCOMPARE(failure.kind, BackupFailure::FilesNotCopied);
        QCOMPARE(failure.files, 1);
        // The reported path is that of the name that could not be used, not that of the file to be
        // replaced.
        QCOMPARE(failure.path, dst() + QLatin1Char('/') + previous);
        QCOMPARE(failure.error, error);
        QCOMPARE(read(dst() + QLatin1Char('/') + name), QByteArray("v0"));
        // The source's own entry under that name must still hold its content, not the old version
        // of the file.
        if (besides.endsWith(QLatin1Char('/')))
            QCOMPARE(read(dst() + QLatin1Char('/') + besides + QStringLiteral("inner.txt")),
                     QByteArray("real"));
        else if (!besides.isEmpty())
            QCOMPARE(read(dst() + QLatin1Char('/') + besides), QByteArray("real"));
    }
}

// Links the target holds are never followed: nothing outside the target is written or renamed,
// and what could not be copied because of them is reported.
void TestCopyFileThread::targetLinksNotFollowed()
{
    const QString elsewhere = dir->path() + QStringLiteral("/elsewhere");
    write(elsewhere, QStringLiteral("x.txt"), "outside x");
    write(elsewhere, QStringLiteral("a.txt"), "outside a");
    // 100 seconds older than the source files, so an engine that followed the links would find
    // both of them due for replacement.
    setTime(elsewhere + QStringLiteral("/x.txt"), 1600000000);
    setTime(elsewhere + QStringLiteral("/a.txt"), 1600000000);
    write(src(), QStringLiteral("a.txt"), "new a");
    write(src(), QStringLiteral("b.txt"), "b");
    // Has no counterpart in elsewhere: following the docs link would create it there, while
    // docs/x.txt would replace an existing file.
    write(src(), QStringLiteral("docs/evil.txt"), "evil");
    write(src(), QStringLiteral("docs/x.txt"), "new x");
    setTime(src() + QStringLiteral("/a.txt"), 1600000100);
    setTime(src() + QStringLiteral("/docs/x.txt"), 1600000100);
    QVERIFY(QDir().mkpath(dst()));
    // One link stands where a folder is needed and the other where a file is, as the two are
    // opened in different ways.
    QVERIFY(QFile::link(elsewhere, dst() + QStringLiteral("/docs")));
    QVERIFY(QFile::link(elsewhere + QStringLiteral("/a.txt"), dst() + QStringLiteral("/a.txt")));

    CopyFileThread engine;
    RunRecorder recorder(&engine);
    QVERIFY(recorder.run(src(), dst()));
    QCOMPARE(entries(elsewhere), (QStringList{"a.txt", "x.txt"}));
    QCOMPARE(read(elsewhere + QStringLiteral("/a.txt")), QByteArray("outside a"));
    QCOMPARE(read(elsewhere + QStringLiteral("/x.txt")), QByteArray("outside x"));
    QCOMPARE(entries(dst()), (QStringList{"a.txt", "b.txt", "docs"}));
    QVERIFY(QFileInfo(dst() + QStringLiteral("/docs")).isSymLink());
    QVERIFY(QFileInfo(dst() + QStringLiteral("/a.txt")).isSymLink());
    // All four source files are visited, including the two that cannot be placed below docs. Only
    // b.txt is really copied.
    QCOMPARE(recorder.finishedCount, 4);
    const BackupFailure failure = engine.lastFailure();
    QCOMPARE(failure.kind, BackupFailure::FilesNotCopied);
    QCOMPARE(failure.files, 4); // a.txt, the folder docs and the two files below it
    QCOMPARE(failure.path, dst() + QStringLiteral("/a.txt"));
    // The error that open() gives on Linux when it is told not to follow a symbolic link and finds
    // one.
    QCOMPARE(failure.error, int(ELOOP));
}

// A replacement that fails after the backup copy was renamed to its previous version puts the copy
// back; a full target ends the run, any other failure leaves this file for the next run.
void TestCopyFileThread::failedReplacementKeepsCopy_data()
{
    QTest::addColumn<bool>("publishFails"); // else the rename to the previous version
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("path");

    // With no space left, later files would fail as well, so the run ends here; the read-only row
    // ends for the same reason.
    QTest::newRow("publish fails, target full")
        << true << int(ENOSPC) << int(BackupFailure::TargetWriteFailed) << "a.txt";
    QTest::newRow("publish refused") << true << int(EACCES) << int(BackupFailure::FilesNotCopied) << "a.txt";
    QTest::newRow("rename refused") << false << int(EACCES) << int(BackupFailure::FilesNotCopied)
                                    << "a.txt-v1.0.txt";
    QTest::newRow("rename fails, target read-only")
        << false << int(EROFS) << int(BackupFailure::TargetWriteFailed) << "a.txt-v1.0.txt";
}

void TestCopyFileThread::failedReplacementKeepsCopy()
{
    QFETCH(bool, publishFails);
    QFETCH(int, error);
    QFETCH(int, kind);
    QFETCH(QString, path);

    write(src(), QStringLiteral("a.txt"), "v0");
    setTime(src() + QStringLiteral("/a.txt"), 1600000000);
    write(src(), QStringLiteral("b.txt"), "b");
    // Drives the walk on the test's own thread, without CopyFileThread, so that the file system
    // can be exchanged. It counts first and then copies; the cancel flag stays false and the two
    // callbacks do nothing.
    const auto runOnce = [&](FaultyFileSystem &fileSystem) {
        std::atomic<bool> cancelled{false};
        BackupWalk walk(
            fileSystem, cancelled, [] {}, [] {});
        walk.count(src(), dst());
        walk.copy(src(), dst());
        return walk.failure();
    };
    // No name to fail is set, so this wrapper passes everything through. The layer comes from the
    // environment, so the test applies to whichever one the suite is run with.
    FaultyFileSystem healthy(BackupFileSystem::create(BackupFileSystem::layerFromEnvironment()));
    QVERIFY(!runOnce(healthy).isFailure());

    write(src(), QStringLiteral("a.txt"), "v1");
    setTime(src() + QStringLiteral("/a.txt"), 1600000100);
    write(src(), QStringLiteral("c.txt"), "c"); // after it in the walk
    // A second wrapper, so the healthy one can be used again for the last run.
    FaultyFileSystem faulty(BackupFileSystem::create(BackupFileSystem::layerFromEnvironment()));
    (publishFails ? faulty.failPublishOf : faulty.failRenameOf) = "a.txt";
    faulty.error = error;
    const BackupFailure failure = runOnce(faulty);
    QCOMPARE(int(failure.kind), kind);
    QCOMPARE(failure.path, dst() + QLatin1Char('/') + path);
    QCOMPARE(failure.error, error);
    const bool goesOn = kind == BackupFailure::FilesNotCopied;
    // c.txt is new in the source and comes after a.txt, so its presence tells whether the run went
    // on. No a.txt-v1.0.txt is listed in either case: the renamed copy was moved back.
    QCOMPARE(entries(dst()),
             goesOn ? (QStringList{"a.txt", "b.txt", "c.txt"}) : (QStringList{"a.txt", "b.txt"}));
    QCOMPARE(read(dst() + QStringLiteral("/a.txt")), QByteArray("v0"));
    // The restored copy must keep its old time. With a later one it could pass for up to date, and
    // the next run would not replace it.
    QCOMPARE(timeNs(dst() + QStringLiteral("/a.txt")), qint64(1600000000) * 1000000000);

    // The next run replaces it as usual.
    QVERIFY(!runOnce(healthy).isFailure());
    QCOMPARE(read(dst() + QStringLiteral("/a.txt")), QByteArray("v1"));
    QCOMPARE(read(dst() + QStringLiteral("/a.txt-v1.0.txt")), QByteArray("v0"));
}

// A folder chain whose path is longer than the system takes: the fast path walks it by handles;
// the portable layer, which walks by path, reports what it cannot reach instead of passing over it.
void TestCopyFileThread::pathLongerThanTheSystemTakes()
{
    // Each name is below the usual limit of 255 bytes, so only the whole path is too long: 20
    // names of 250 bytes with their slashes make 5,020, against Linux's limit of 4,096.
    const std::string name(250, 'L');
    constexpr int depth = 20; // about 5,000 bytes below the root
    write(src(), QStringLiteral("top.txt"), "top");
    // Goes down one name at a time from an open folder, since the whole path could not be passed
    // to a single call. Returns the handle of the innermost folder, which the caller closes, or a
    // negative value if a step fails.
    const auto descend = [&](const QString &root, bool create) {
        int fd = open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY);
        for (int k = 0; k < depth && fd >= 0; ++k) {
            if (create)
                mkdirat(fd, name.c_str(), 0755);
            const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
            // The parent is closed before moving on, so no more than two folders are open at a
            // time.
            close(fd);
            fd = next;
        }
        return fd;
    };
    const int bottom = descend(src(), true);
    QVERIFY(bottom >= 0);
    const int file = openat(bottom, "deep.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(file >= 0);
    // The leading :: picks the system call over the test helper of the same name.
    QCOMPARE(::write(file, "deep", 4), ssize_t(4));
    close(file);
    close(bottom);

    CopyFileThread engine;
    RunRecorder recorder(&engine);
    QVERIFY(recorder.run(src(), dst()));
    QCOMPARE(read(dst() + QStringLiteral("/top.txt")), QByteArray("top"));
    // Nothing is created here, so the handle is negative if the chain in the target ends early;
    // the two opens below allow for that.
    const int copied = descend(dst(), false);
    char content[8] = {};
    const int copy = copied >= 0 ? openat(copied, "deep.txt", O_RDONLY) : -1;
    // Four bytes go into a zeroed array of eight, so the text is terminated when it is compared
    // below.
    const bool deepCopied = copy >= 0 && ::read(copy, content, sizeof content) == 4;
    if (copy >= 0)
        close(copy);
    if (copied >= 0)
        close(copied);
    // This variable selects the layer. Without "portable" the whole chain must be copied and no
    // error reported.
    if (qgetenv("LUMO_BACKUP_LAYER") != "portable") {
        QVERIFY(!recorder.events.contains(QStringLiteral("error")));
        QCOMPARE(recorder.finishedCount, 2);
        QVERIFY(deepCopied);
        QCOMPARE(QByteArray(content), QByteArray("deep"));
        return;
    }
    QVERIFY(!deepCopied);
    const BackupFailure failure = engine.lastFailure();
    QCOMPARE(failure.kind, BackupFailure::FilesNotCopied);
    QCOMPARE(failure.error, int(ENAMETOOLONG));
}

void TestCopyFileThread::listingFiltersAndOrder()
{
    // The names are chosen for the order: "10" before "9" since digits compare as text, "_x"
    // before the letters, "A.txt" before "b.txt" and "Z" last of the Latin letters because case is
    // ignored, and the non-ASCII name at the end.
    for (const char *name : {"b.txt", "A.txt", "_x", "10", "9", "Z", "\xc3\xa4", ".hidden"})
        write(src(), QString::fromUtf8(name), "x");
    QVERIFY(QDir().mkpath(src() + QStringLiteral("/folder")));
    // Links are listed by what they lead to, so this one belongs to the folders and c-link to the
    // files.
    QVERIFY(QFile::link(QStringLiteral("folder"), src() + QStringLiteral("/folder-link")));
    QVERIFY(QFile::link(QStringLiteral("b.txt"), src() + QStringLiteral("/c-link")));
    // Leads nowhere, so it is neither a file nor a folder and must be missing from both lists.
    QVERIFY(QFile::link(QStringLiteral("nowhere"), src() + QStringLiteral("/broken-link")));
    // A pipe must not be listed as a file: opening one to read can block until somebody writes to
    // it.
    QVERIFY(mkfifo(QFile::encodeName(src() + QStringLiteral("/pipe")).constData(), 0600) == 0);

    // Both layers' readers: on an open folder handle and by path.
    const int fd = open(QFile::encodeName(src()).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(fd >= 0);
    FolderListing byHandle;
    QVERIFY(byHandle.read(fd));
    // The listing is used after its handle is closed, so it must hold the names itself.
    close(fd);
    FolderListing byPath;
    QVERIFY(byPath.read(std::filesystem::path(QFile::encodeName(src()).toStdString())));
    // One expectation for both readers, so a backup does not depend on the layer in use.
    for (const FolderListing *listing : {&byHandle, &byPath}) {
        QStringList files;
        for (const std::string &name : listing->files())
            files << QString::fromStdString(name);
        QStringList folders;
        for (const std::string &name : listing->folders())
            folders << QString::fromStdString(name);
        QCOMPARE(files, (QStringList{"10", "9", "_x", "A.txt", "b.txt", "c-link", "Z",
                                     QString::fromUtf8("\xc3\xa4")}));
        QCOMPARE(folders, (QStringList{"folder", "folder-link"}));
    }
}

void TestCopyFileThread::startIgnoredDuringRun()
{
    write(src(), QStringLiteral("a.txt"), "a");
    write(dir->path(), QStringLiteral("S2/b.txt"), "b");
    CopyFileThread engine;
    RunRecorder recorder(&engine);
    // While the first run reports its first folder, the folders change and a start is requested.
    connect(
        &engine, &CopyFileThread::percentCopied, &engine,
        [&](double, bool) {
            // The direct connection runs this on the worker thread at each report, while counting
            // as well as while copying. None of these calls may affect the run under way.
            engine.setPaths(dir->path() + QStringLiteral("/S2"), dst());
            engine.start();
        },
        Qt::DirectConnection);
    QVERIFY(recorder.run(src(), dst()));
    QCOMPARE(recorder.finishedCount, 1);
    // If the new paths had been taken up, or the requested start carried out afterwards, b.txt
    // would be in the target too.
    QCOMPARE(entries(dst()), QStringList{"a.txt"});
}

// Metadata of large folders is read in batches on helper threads; every decision must still match
// its own file.
void TestCopyFileThread::largeFolderDecidedFileByFile()
{
    const int files = 300;
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0'));
        // The number ties the content to its file, so a result meant for a neighbour shows up as
        // wrong text.
        write(src(), name, QByteArray::number(i) + " new");
        // Every file has its own time, one second from the next, so metadata assigned to the wrong
        // file can change the decision.
        setTime(src() + QLatin1Char('/') + name, 1600000000 + i);
        if (i % 3 == 0)
            continue; // missing in the target
        write(dst(), name, QByteArray::number(i) + " old");
        // By remainder of i / 3: 0 has no copy, 1 has a copy one second older, 2 has one of equal
        // time. For f001 the source is at 1600000001 and the copy at 1600000000; for f002 both are
        // at 1600000002.
        setTime(dst() + QLatin1Char('/') + name, 1600000000 + i - (i % 3 == 1 ? 1 : 0)); // older, or equal
    }
    CopyFileThread engine;
    RunRecorder recorder(&engine);
    QVERIFY(recorder.run(src(), dst()));
    QCOMPARE(recorder.finishedCount, files);
    for (int i = 0; i < files; ++i) {
        const QString t = dst() + QStringLiteral("/f%1.txt").arg(i, 3, 10, QLatin1Char('0'));
        // Remainders 0 and 1 get the new content, as a first copy and as a replacement; only
        // remainder 2 keeps the old one.
        QCOMPARE(read(t), QByteArray::number(i) + (i % 3 == 2 ? " old" : " new"));
        QCOMPARE(QFileInfo::exists(t + QStringLiteral("-v1.0.txt")), i % 3 == 1);
    }
    // 300 copies and the 100 previous versions of the files that were replaced.
    QCOMPARE(entries(dst()).size(), files + files / 3);
}

// These tests use no widgets, so a main function without a GUI application is enough and no
// display is needed.
QTEST_GUILESS_MAIN(TestCopyFileThread)
#include "tst_copyfilethread.moc"
