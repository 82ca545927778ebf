#include "copyfilethread.h"
#include "folderlisting.h"
#include "testtree.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestTree;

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
    void listingFiltersAndOrder();
    void startIgnoredDuringRun();
    void largeFolderDecidedFileByFile();

private:
    QString src() const { return dir->path() + QStringLiteral("/S"); }
    QString dst() const { return dir->path() + QStringLiteral("/T"); }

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
    QVERIFY(QDir().mkpath(src() + QStringLiteral("/B/D")));
    setTime(src() + QStringLiteral("/a.txt"), 1700000000, 123456789);
    QVERIFY(chmod(QFile::encodeName(src() + QStringLiteral("/B/c.txt")).constData(), 04750) == 0);

    CopyFileThread engine;
    RunRecorder recorder(&engine);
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
    QCOMPARE(st.st_mode & 07777, mode_t(0750));

    // A second run over the unchanged source reports the same and rewrites nothing.
    struct stat first;
    QVERIFY(stat(QFile::encodeName(dst() + QStringLiteral("/a.txt")).constData(), &first) == 0);
    QVERIFY(recorder.run(src(), dst()));
    QCOMPARE(recorder.events, expected);
    QCOMPARE(entries(dst()), (QStringList{"B/", "B/D/", "B/c.txt", "a.txt"}));
    struct stat second;
    QVERIFY(stat(QFile::encodeName(dst() + QStringLiteral("/a.txt")).constData(), &second) == 0);
    QCOMPARE(second.st_ino, first.st_ino);
}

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
        setTime(source, 1600000000 + k);
        QVERIFY(recorder.run(src(), dst()));
        QCOMPARE(recorder.finishedCount, 2);
        QVERIFY(!recorder.events.contains(QStringLiteral("error")));
    }
    QCOMPARE(read(dst() + QLatin1Char('/') + name), QStringLiteral("version %1").arg(changes).toUtf8());
    QCOMPARE(read(dst() + QLatin1Char('/') + previousName),
             QStringLiteral("version %1").arg(changes - 1).toUtf8());
    QCOMPARE(timeNs(dst() + QLatin1Char('/') + name), timeNs(source));
    QCOMPARE(entries(dst()).size(), 3); // copy, one previous version, other.txt
}

void TestCopyFileThread::backupCopyLeftAlone_data()
{
    QTest::addColumn<qint64>("sourceNs");
    QTest::addColumn<qint64>("targetNs");

    QTest::newRow("same time") << qint64(1600000000000000000) << qint64(1600000000000000000);
    QTest::newRow("backup copy newer") << qint64(1600000000000000000) << qint64(1600000100000000000);
    QTest::newRow("older within the same millisecond")
        << qint64(1600000000123900000) << qint64(1600000000123100000);
}

void TestCopyFileThread::backupCopyLeftAlone()
{
    QFETCH(qint64, sourceNs);
    QFETCH(qint64, targetNs);

    write(src(), QStringLiteral("f.txt"), "source");
    write(dst(), QStringLiteral("f.txt"), "edited backup");
    setTime(src() + QStringLiteral("/f.txt"), sourceNs / 1000000000, long(sourceNs % 1000000000));
    setTime(dst() + QStringLiteral("/f.txt"), targetNs / 1000000000, long(targetNs % 1000000000));
    CopyFileThread engine;
    RunRecorder recorder(&engine);
    QVERIFY(recorder.run(src(), dst()));
    QCOMPARE(recorder.finishedCount, 1);
    QCOMPARE(read(dst() + QStringLiteral("/f.txt")), QByteArray("edited backup"));
    QCOMPARE(entries(dst()), QStringList{"f.txt"});
}

void TestCopyFileThread::hiddenEntriesSkipped()
{
    write(src(), QStringLiteral(".hidden.txt"), "h");
    write(src(), QStringLiteral(".cache/inner.txt"), "h");
    write(src(), QStringLiteral("sub/.also-hidden"), "h");
    write(src(), QStringLiteral("visible.txt"), "v");
    CopyFileThread engine;
    RunRecorder recorder(&engine);
    QVERIFY(recorder.run(src(), dst()));
    QCOMPARE(recorder.countEvents(), 2); // the root and sub
    QCOMPARE(recorder.finishedCount, 1);
    QCOMPARE(entries(dst()), (QStringList{"sub/", "visible.txt"}));
}

void TestCopyFileThread::emptySource()
{
    QVERIFY(QDir().mkpath(src()));
    CopyFileThread engine;
    RunRecorder recorder(&engine);
    QVERIFY(recorder.run(src(), dst() + QStringLiteral("/deeper/still")));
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
            if ((when == QLatin1String("counting") && isCalc) ||
                (when == QLatin1String("copying") && !isCalc && percent >= 0.4))
                engine.cancelCopy();
        },
        Qt::DirectConnection);
    std::function<void()> afterStart;
    if (when == QLatin1String("start"))
        afterStart = [&engine] { engine.cancelCopy(); };
    QVERIFY(recorder.run(src(), dst(), afterStart));
    QCOMPARE(recorder.finishedCount, expectedCount);
    QCOMPARE(recorder.copyEvents().size(), expectedCount);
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
    write(src(), QStringLiteral("gone.txt"), "v1");
    QVERIFY(recorder.run(src(), dst()));
    QVERIFY(QFile::remove(src() + QStringLiteral("/gone.txt")));
    QVERIFY(recorder.run(src(), dst()));
    QCOMPARE(recorder.finishedCount, 1);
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
    write(dst(), QStringLiteral("B"), "in the way");
    CopyFileThread engine;
    RunRecorder recorder(&engine);
    QVERIFY(recorder.run(src(), dst()));
    QVERIFY(!recorder.events.contains(QStringLiteral("error")));
    QCOMPARE(recorder.copyEvents().size(), 5);
    QCOMPARE(recorder.finishedCount, 5);
    QCOMPARE(entries(dst()), (QStringList{"B", "C/", "C/f.txt", "a.txt"}));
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
    QVERIFY(recorder.run(src(), dst()));
    QCOMPARE(recorder.events, (QStringList{"error", "finished 0"}));
    const BackupFailure failure = engine.lastFailure();
    QCOMPARE(failure.kind, BackupFailure::SourceMissing);
    QCOMPARE(failure.path, src());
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
    QVERIFY(QFile::link(QStringLiteral("a"), src() + QStringLiteral("/0-first"))); // ... before its place
    QVERIFY(QFile::link(dst(), src() + QStringLiteral("/target-link")));           // the target folder
    QVERIFY(QFile::link(QStringLiteral("a/f.txt"), src() + QStringLiteral("/file-link")));
    const QString outside = dir->path() + QStringLiteral("/O");
    write(outside, QStringLiteral("o.txt"), "o");
    write(outside, QStringLiteral("inner/i.txt"), "i");
    QVERIFY(QFile::link(outside, src() + QStringLiteral("/l1")));                           // walked
    QVERIFY(QFile::link(outside, src() + QStringLiteral("/l2")));                           // again
    QVERIFY(QFile::link(outside + QStringLiteral("/inner"), src() + QStringLiteral("/m"))); // inside it

    CopyFileThread engine;
    RunRecorder recorder(&engine);
    for (int run = 0; run < 2; ++run) {
        QVERIFY(recorder.run(src(), dst()));
        QCOMPARE(recorder.countEvents(), 4); // root, a, l1, l1/inner
        QCOMPARE(recorder.finishedCount, 4); // a/f.txt, file-link, l1/o.txt, l1/inner/i.txt
        QVERIFY(!recorder.events.contains(QStringLiteral("error")));
        QCOMPARE(entries(dst()), (QStringList{"a/", "a/f.txt", "file-link", "l1/", "l1/inner/",
                                              "l1/inner/i.txt", "l1/o.txt"}));
    }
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
    constexpr int depth = 14;
    const QString base = outside ? dir->path() + QStringLiteral("/O") : src();
    QStringList expected;
    for (int k = 1; k <= depth; ++k) {
        const QString folder = QStringLiteral("d%1").arg(k, 2, 10, QLatin1Char('0'));
        write(base, folder + QStringLiteral("/f.txt"), folder.toUtf8());
        expected << folder + QLatin1Char('/') << folder + QStringLiteral("/f.txt");
        if (k == 1)
            continue;
        const QString previous = QStringLiteral("../d%1").arg(k - 1, 2, 10, QLatin1Char('0'));
        QVERIFY(QFile::link(previous, base + QLatin1Char('/') + folder + QStringLiteral("/x")));
        QVERIFY(QFile::link(previous, base + QLatin1Char('/') + folder + QStringLiteral("/y")));
    }
    if (outside) {
        // Only the last folder is linked: every other one is reached through links alone.
        QVERIFY(QDir().mkpath(src()));
        QVERIFY(QFile::link(base + QStringLiteral("/d14"), src() + QStringLiteral("/entry")));
        expected.clear();
        QString at = QStringLiteral("entry");
        for (int k = depth; k >= 1; --k) {
            expected << at + QLatin1Char('/') << at + QStringLiteral("/f.txt");
            at += QStringLiteral("/x");
        }
        expected.sort();
    }

    CopyFileThread engine;
    RunRecorder recorder(&engine);
    QVERIFY(recorder.run(src(), dst()));
    QCOMPARE(recorder.countEvents(), depth + 1);
    QCOMPARE(recorder.finishedCount, depth);
    QVERIFY(!recorder.events.contains(QStringLiteral("error")));
    QCOMPARE(entries(dst()), expected);
}

void TestCopyFileThread::listingFiltersAndOrder()
{
    for (const char *name : {"b.txt", "A.txt", "_x", "10", "9", "Z", "\xc3\xa4", ".hidden"})
        write(src(), QString::fromUtf8(name), "x");
    QVERIFY(QDir().mkpath(src() + QStringLiteral("/folder")));
    QVERIFY(QFile::link(QStringLiteral("folder"), src() + QStringLiteral("/folder-link")));
    QVERIFY(QFile::link(QStringLiteral("b.txt"), src() + QStringLiteral("/c-link")));
    QVERIFY(QFile::link(QStringLiteral("nowhere"), src() + QStringLiteral("/broken-link")));
    QVERIFY(mkfifo(QFile::encodeName(src() + QStringLiteral("/pipe")).constData(), 0600) == 0);

    // Both layers' readers: on an open folder handle and by path.
    const int fd = open(QFile::encodeName(src()).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(fd >= 0);
    FolderListing byHandle;
    QVERIFY(byHandle.read(fd));
    close(fd);
    FolderListing byPath;
    QVERIFY(byPath.read(std::filesystem::path(QFile::encodeName(src()).toStdString())));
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
            engine.setPaths(dir->path() + QStringLiteral("/S2"), dst());
            engine.start();
        },
        Qt::DirectConnection);
    QVERIFY(recorder.run(src(), dst()));
    QCOMPARE(recorder.finishedCount, 1);
    QCOMPARE(entries(dst()), QStringList{"a.txt"});
}

// Metadata of large folders is read in batches on helper threads; every decision must still match
// its own file.
void TestCopyFileThread::largeFolderDecidedFileByFile()
{
    const int files = 300;
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0'));
        write(src(), name, QByteArray::number(i) + " new");
        setTime(src() + QLatin1Char('/') + name, 1600000000 + i);
        if (i % 3 == 0)
            continue; // missing in the target
        write(dst(), name, QByteArray::number(i) + " old");
        setTime(dst() + QLatin1Char('/') + name, 1600000000 + i - (i % 3 == 1 ? 1 : 0)); // older, or equal
    }
    CopyFileThread engine;
    RunRecorder recorder(&engine);
    QVERIFY(recorder.run(src(), dst()));
    QCOMPARE(recorder.finishedCount, files);
    for (int i = 0; i < files; ++i) {
        const QString t = dst() + QStringLiteral("/f%1.txt").arg(i, 3, 10, QLatin1Char('0'));
        QCOMPARE(read(t), QByteArray::number(i) + (i % 3 == 2 ? " old" : " new"));
        QCOMPARE(QFileInfo::exists(t + QStringLiteral("-v1.0.txt")), i % 3 == 1);
    }
    QCOMPARE(entries(dst()).size(), files + files / 3);
}

QTEST_GUILESS_MAIN(TestCopyFileThread)
#include "tst_copyfilethread.moc"
