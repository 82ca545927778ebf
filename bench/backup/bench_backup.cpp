// Times one backup run of the engine (first copy, nothing changed, 1% of files changed) beside
// rsync, cp and a bare metadata walk of both trees, all in the same session and on the same
// trees, and prints the medians, the ratios and whether each target is met.
//
// Trees are generated under $TMPDIR (or /tmp) in a folder that is removed at the end. The page
// cache cannot be dropped here, so every contender runs warm alike; dirty pages are flushed
// (untimed) before each timed run.

#include "backup/engine/copyfilethread.h"
#include "backup/engine/progressthrottle.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The full sizes, which main() can only scale down, with a lower bound for each count of files or
// folders. The size of a large file is not scaled.
struct Options
{
    int smallFiles = 100000;
    int smallFolders = 2000;
    int largeFiles = 200;
    int largeMiB = 8;
    int runs = 3;
    bool small = true;
    bool large = true;
};

// Runs a program to its end, with no time limit. If it cannot be started, crashes or returns
// nonzero, the whole benchmark ends, since the time of a contender that did not do its work would
// mean nothing.
void run(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Output is discarded instead of piped through this process, while errors still reach the
    // terminal.
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, arguments);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        qFatal("%s %s failed", qPrintable(program), qPrintable(arguments.join(QLatin1Char(' '))));
}

void removeTree(const QString &path)
{
    // With -f a missing path is no error; the first round relies on this, as no target exists yet.
    run(QStringLiteral("rm"), {QStringLiteral("-rf"), path});
}

void flushDirtyPages()
{
    // On Linux sync() waits until the data is written, which keeps earlier writes out of the timed
    // part.
    sync();
}

// Wall-clock seconds of one call of work. The flush precedes the start of the timer, so pages
// dirtied earlier are not charged to this contender; pages that work itself leaves dirty are not
// waited for.
double seconds(const std::function<void()> &work)
{
    flushDirtyPages();
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e9;
}

using Contender = std::pair<std::vector<double> *, std::function<void()>>;

// Times each contender once, starting with a different one in every round, so that none always
// runs first after the flush or right after another contender's writes.
void timeRound(const std::vector<Contender> &contenders, int round)
{
    // With three contenders, round 1 runs them in the order 1, 2, 0. The round is converted to an
    // unsigned number, so benchLarge() passes 0 for its round -1.
    for (size_t k = 0; k < contenders.size(); ++k) {
        const Contender &c = contenders[(k + size_t(round)) % contenders.size()];
        c.first->push_back(seconds(c.second));
    }
}

// Works on a copy, because report() prints the times in the order of the runs after asking for the
// median. An even count averages the middle two: 1, 2, 4, 9 gives 3. There must be at least one
// time, which main() ensures by asking for at least one run.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void writeFile(const QString &path, size_t size, std::mt19937_64 &random)
{
    // Rounded up to whole 64-bit words: 1025 bytes take 129 words, and only one byte of the last
    // is written.
    std::vector<quint64> data((size + 7) / 8);
    for (quint64 &word : data)
        word = random();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(reinterpret_cast<const char *>(data.data()), qint64(size)) != qint64(size))
        qFatal("cannot write %s", qPrintable(path));
}

// Folders of sub-folders, files spread evenly over the leaf folders.
QStringList makeSmallTree(const QString &root, const Options &o, std::mt19937_64 &random)
{
    QStringList files;
    // The full 2000 folders become 40 top folders with 50 leaves each. Integer division can leave
    // slightly fewer leaves than asked for: 199 gives 3 times 66, which is 198.
    const int top = std::max(1, o.smallFolders / 50);
    const int perTop = std::max(1, o.smallFolders / top);
    const int leaves = top * perTop;
    std::uniform_int_distribution<size_t> size(1024, 4096);
    for (int i = 0; i < o.smallFiles; ++i) {
        // Files are dealt to the leaves in turn. At full size file 2051 gets leaf 51 and lands in
        // dir001/sub001.
        const int leaf = i % leaves;
        const QString folder = QStringLiteral("%1/dir%2/sub%3")
                                   .arg(root)
                                   .arg(leaf / perTop, 3, 10, QLatin1Char('0'))
                                   .arg(leaf % perTop, 3, 10, QLatin1Char('0'));
        // The first pass over the leaves meets each of them once, so a folder is made just before
        // its first file and mkpath() is not called again for it.
        if (i < leaves)
            QDir().mkpath(folder);
        const QString path = QStringLiteral("%1/file%2.dat").arg(folder).arg(i, 6, 10, QLatin1Char('0'));
        writeFile(path, size(random), random);
        files << path;
    }
    return files;
}

void makeLargeTree(const QString &root, const Options &o, std::mt19937_64 &random)
{
    QDir().mkpath(root);
    // All large files lie side by side in one folder. The size is widened to size_t before the
    // shift turns MiB into bytes, so 8 becomes 8388608.
    for (int i = 0; i < o.largeFiles; ++i)
        writeFile(QStringLiteral("%1/big%2.bin").arg(root).arg(i, 3, 10, QLatin1Char('0')),
                  size_t(o.largeMiB) << 20, random);
}

// One backup run of the engine with a progress receiver on this thread, as the dialog and the
// command line have: through a ProgressThrottle, or (for comparison) one queued call per signal.
class EngineRun : public QObject
{
    Q_OBJECT

public:
    // Starts the engine on its own thread and runs a local event loop here until copyFinished
    // arrives, then returns the count it brought. The loop is what delivers the queued calls:
    // without it neither progress() nor done() would run.
    int runOnce(const QString &source, const QString &target, bool everySignalQueued)
    {
        CopyFileThread engine;
        ProgressThrottle throttle(50);
        if (everySignalQueued) {
            // The receiver lives on this thread and the signal comes from the worker, so the
            // default connection type makes each signal an event of the loop below.
            connect(&engine, &CopyFileThread::percentCopied, this, &EngineRun::progress);
        } else {
            connect(&engine, &CopyFileThread::percentCopied, &throttle, &ProgressThrottle::take,
                    Qt::DirectConnection);
            connect(&throttle, &ProgressThrottle::progress, this, &EngineRun::progress);
        }
        connect(&engine, &CopyFileThread::copyFinished, this, &EngineRun::done);
        engine.setPaths(source, target);
        engine.start();
        loop.exec();
        // The worker may still be winding down after its last signal. It has to end before
        // throttle and engine are destroyed, because take() runs on the worker's thread.
        engine.wait();
        return count;
    }

private slots:
    // Does next to nothing with the value, so the runs measure the cost of delivering progress and
    // not of drawing it.
    void progress(double percent, bool) { lastPercent = percent; }
    void done(int counter)
    {
        count = counter;
        loop.quit();
    }

private:
    QEventLoop loop;
    double lastPercent = 0;
    int count = 0;
};

int engineRun(const QString &source, const QString &target, bool everySignalQueued = false)
{
    // A fresh object for each run, so that count starts at 0 and no connection carries over.
    EngineRun r;
    return r.runOnce(source, target, everySignalQueued);
}

// The same run on the portable layer (std::filesystem and QFile).
int portableRun(const QString &source, const QString &target)
{
    // Set before the engine is created and removed after the run, because timeRound() mixes runs
    // on both layers and the next engineRun() must not inherit the choice.
    qputenv("LUMO_BACKUP_LAYER", "portable");
    const int count = engineRun(source, target);
    qunsetenv("LUMO_BACKUP_LAYER");
    return count;
}

// A ratio above 1 means that the portable layer is slower. Unlike target(), this leaves allPassed
// alone.
void information(const QString &what, double portable, double fast)
{
    std::printf("  %-58s %5.2fx  (for information)\n", qPrintable(what), portable / fast);
}

// The floor of a run that finds nothing to do: every entry of both trees listed and its
// metadata read, on folder handles.
long walkMetadata(int folderFd)
{
    // This function takes over folderFd, which closedir() closes at the end. A negative descriptor
    // from a failed open() makes fdopendir() fail and counts as 0 entries, so callers need not
    // check it.
    long entries = 0;
    DIR *dir = fdopendir(folderFd);
    if (!dir)
        return 0;
    while (const dirent *e = readdir(dir)) {
        // Skips only "." and ".."; hidden names such as ".a" are counted.
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
            continue;
        struct stat st;
        // A link is read as itself and never entered, so links cannot lead the walk in circles. An
        // entry whose metadata cannot be read is left out of the count.
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        ++entries;
        if (S_ISDIR(st.st_mode)) {
            // The recursive call closes child. The parent's handle stays open meanwhile, so the
            // walk holds one descriptor per level of depth.
            const int child = openat(dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (child >= 0)
                entries += walkMetadata(child);
        }
    }
    closedir(dir);
    return entries;
}

// Walks one tree after the other on this thread and sums their entries; a root that cannot be
// opened adds 0.
long walkTrees(const QStringList &roots)
{
    long entries = 0;
    for (const QString &root : roots)
        entries +=
            walkMetadata(open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return entries;
}

struct Result
{
    QString name;
    double value;
};
std::vector<Result> results;
// Cleared by target() at a miss and never set again; main() derives its exit code from it.
bool allPassed = true;

// Prints the median together with the single runs behind it, so that outliers can be seen, and
// returns the median for the ratios.
double report(const QString &name, const std::vector<double> &times)
{
    const double m = median(times);
    QStringList all;
    for (double t : times)
        all << QString::number(t, 'f', 3);
    std::printf("  %-42s median %7.3f s   (runs: %s)\n", qPrintable(name), m,
                qPrintable(all.join(QStringLiteral(", "))));
    // Flushed at once, so that the line shows before the next long section even when standard
    // output is a pipe.
    std::fflush(stdout);
    return m;
}

// Lower is better: 0.9 s against a baseline of 1.2 s is 0.75x and meets a limit of 0.80x. The
// unrounded ratio is compared, so 0.804 is printed as 0.80x and still misses that limit.
void target(const QString &what, double engine, double baseline, double limit)
{
    const double ratio = engine / baseline;
    const bool pass = ratio <= limit;
    allPassed = allPassed && pass;
    std::printf("  %-58s %5.2fx  (target <= %.2fx)  %s\n", qPrintable(what), ratio, limit,
                pass ? "PASS" : "FAIL");
}

void touchNewer(const QStringList &files, std::mt19937_64 &random)
{
    // With UTIME_NOW the seconds field is ignored and the kernel fills in the current time, for
    // access and modification alike.
    const struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    for (const QString &f : files) {
        // The new size lies between 1024 and 4095 bytes, in the range of the generated files.
        writeFile(f, 1024 + random() % 3072, random);
        utimensat(AT_FDCWD, QFile::encodeName(f).constData(), now, 0);
    }
}

// The three parts build on each other. The targets left by the last first copy are the complete
// ones that the "nothing changed" rounds need, and those in turn are the base of the 1% rounds.
// Removing a target in between would turn the next part into a full copy. Only cp takes no part
// after the first, so its tree goes early.
void benchSmall(const QString &work, const Options &o, std::mt19937_64 &random)
{
    const QString src = work + QStringLiteral("/small");
    const QString eng = work + QStringLiteral("/small-engine");
    const QString rs = work + QStringLiteral("/small-rsync");
    const QString cpa = work + QStringLiteral("/small-cp");
    const QString port = work + QStringLiteral("/small-portable");
    std::printf("Generating %d files of 1-4 KiB in about %d folders...\n", o.smallFiles, o.smallFolders);
    std::fflush(stdout);
    const QStringList files = makeSmallTree(src, o, random);

    std::printf("\nSmall-file tree, first copy (target removed before each run)\n");
    std::vector<double> tEngine, tPortable, tRsync, tCp;
    for (int i = 0; i < o.runs; ++i) {
        // The targets are removed before the round and outside the timing, so that each contender
        // makes a full copy. For cp this also decides the layout: if cpa existed, cp would put a
        // folder "small" inside it.
        removeTree(eng);
        removeTree(port);
        removeTree(rs);
        removeTree(cpa);
        timeRound({{&tEngine,
                    [&] {
                        const int copied = engineRun(src, eng);
                        // The count must match the number of generated files, or the time would
                        // belong to a different amount of work.
                        if (copied != o.smallFiles)
                            qFatal("engine visited %d files", copied);
                    }},
                   {&tPortable,
                    [&] {
                        const int copied = portableRun(src, port);
                        if (copied != o.smallFiles)
                            qFatal("portable engine visited %d files", copied);
                    }},
                   {&tRsync,
                    [&] {
                        // The slash after src makes rsync copy the content of the folder into rs
                        // instead of creating a folder "small" there.
                        run(QStringLiteral("rsync"), {QStringLiteral("-a"), src + '/', rs + '/'});
                    }},
                   {&tCp,
                    [&] {
                        run(QStringLiteral("cp"), {QStringLiteral("-a"), src, cpa});
                    }}},
                  i);
    }
    removeTree(cpa);
    const double fullEngine = report(QStringLiteral("engine"), tEngine);
    const double fullPortable = report(QStringLiteral("engine, portable layer"), tPortable);
    const double fullRsync = report(QStringLiteral("rsync -a"), tRsync);
    report(QStringLiteral("cp -a"), tCp);

    std::printf("\nSmall-file tree, nothing changed\n");
    std::vector<double> nEngine, nPortable, nQueued, nRsync, nWalk;
    // Two rounds more than for the first copy, five by default, since these runs copy nothing and
    // are short.
    for (int i = 0; i < o.runs + 2; ++i)
        timeRound({{&nEngine, [&] { engineRun(src, eng); }},
                   {&nPortable, [&] { portableRun(src, port); }},
                   {&nQueued, [&] { engineRun(src, eng, true); }},
                   {&nRsync,
                    [&] {
                        run(QStringLiteral("rsync"), {QStringLiteral("-a"), src + '/', rs + '/'});
                    }},
                   {&nWalk,
                    [&] {
                        // This walks the engine's own target, so it covers the same two trees that
                        // the engine has to compare.
                        walkTrees({src, eng});
                    }}},
                  i);
    const double noopEngine = report(QStringLiteral("engine"), nEngine);
    const double noopPortable = report(QStringLiteral("engine, portable layer"), nPortable);
    report(QStringLiteral("engine, every signal queued to receiver"), nQueued);
    const double noopRsync = report(QStringLiteral("rsync -a"), nRsync);
    const double noopWalk = report(QStringLiteral("metadata walk of source and target"), nWalk);

    std::printf(
        "\nSmall-file tree, 1%% of files changed before each run (rsync keeps its backups as name~)\n");
    std::vector<double> cEngine, cPortable, cRsync;
    std::vector<int> order(files.size());
    for (int i = 0; i < int(order.size()); ++i)
        order[i] = i;
    for (int i = 0; i < o.runs + 2; ++i) {
        // The first hundredth of a shuffled index list is a random pick without repeats: 1000 of
        // the full 100000 files, or 1 of the smallest tree's 100.
        std::shuffle(order.begin(), order.end(), random);
        QStringList changed;
        for (int k = 0; k < o.smallFiles / 100; ++k)
            changed << files.at(order[k]);
        sleep(1); // the new times must be later than the copies' at any granularity
        // The source changes once per round, before the contenders start, so that all three find
        // the same changes. Each brought its own target up to date in the round before, which
        // leaves only these files to copy.
        touchNewer(changed, random);
        timeRound({{&cEngine, [&] { engineRun(src, eng); }},
                   {&cPortable, [&] { portableRun(src, port); }},
                   {&cRsync,
                    [&] {
                        run(QStringLiteral("rsync"),
                            {QStringLiteral("-a"), QStringLiteral("--backup"), src + '/', rs + '/'});
                    }}},
                  i);
    }
    const double changedEngine = report(QStringLiteral("engine"), cEngine);
    const double changedPortable = report(QStringLiteral("engine, portable layer"), cPortable);
    const double changedRsync = report(QStringLiteral("rsync -a --backup"), cRsync);

    std::printf("\nSmall-file tree, ratios\n");
    // Only the engine's default layer is held to limits; the ratios of the portable layer are
    // printed without affecting the exit code.
    target(QStringLiteral("first copy: engine / rsync -a"), fullEngine, fullRsync, 1.0);
    target(QStringLiteral("nothing changed: engine / rsync -a"), noopEngine, noopRsync, 0.8);
    target(QStringLiteral("nothing changed: engine / metadata walk"), noopEngine, noopWalk, 1.5);
    target(QStringLiteral("1% changed: engine / rsync -a --backup"), changedEngine, changedRsync, 0.6);
    information(QStringLiteral("first copy: portable layer / fast path"), fullPortable, fullEngine);
    information(QStringLiteral("nothing changed: portable layer / fast path"), noopPortable, noopEngine);
    information(QStringLiteral("1% changed: portable layer / fast path"), changedPortable, changedEngine);
    removeTree(src);
    removeTree(eng);
    removeTree(port);
    removeTree(rs);
}

// Measures only a first copy, where moving content outweighs the metadata of a few files. The
// limit is set against cp; the time of rsync is printed without a ratio.
void benchLarge(const QString &work, const Options &o, std::mt19937_64 &random)
{
    const QString src = work + QStringLiteral("/large");
    const QString eng = work + QStringLiteral("/large-engine");
    const QString rs = work + QStringLiteral("/large-rsync");
    const QString cpa = work + QStringLiteral("/large-cp");
    const QString port = work + QStringLiteral("/large-portable");
    std::printf("\nGenerating %d files of %d MiB...\n", o.largeFiles, o.largeMiB);
    std::fflush(stdout);
    makeLargeTree(src, o, random);

    std::printf("\nLarge-file tree, first copy (target removed before each run)\n");
    std::vector<double> tEngine, tPortable, tCp, tRsync;
    // One untimed round first: the first writes after generating the tree are the noisiest.
    for (int i = -1; i < o.runs + 2; ++i) {
        removeTree(eng);
        removeTree(port);
        removeTree(cpa);
        removeTree(rs);
        // These take the times of round -1 and are dropped with it, which keeps that round out of
        // the medians.
        std::vector<double> e, p, c, r;
        timeRound({{i < 0 ? &e : &tEngine, [&] { engineRun(src, eng); }},
                   {i < 0 ? &p : &tPortable, [&] { portableRun(src, port); }},
                   {i < 0 ? &c : &tCp,
                    [&] {
                        run(QStringLiteral("cp"), {QStringLiteral("-a"), src, cpa});
                    }},
                   {i < 0 ? &r : &tRsync,
                    [&] {
                        run(QStringLiteral("rsync"), {QStringLiteral("-a"), src + '/', rs + '/'});
                    }}},
                  i < 0 ? 0 : i);
    }
    const double engine = report(QStringLiteral("engine"), tEngine);
    const double portable = report(QStringLiteral("engine, portable layer"), tPortable);
    const double cp = report(QStringLiteral("cp -a"), tCp);
    report(QStringLiteral("rsync -a"), tRsync);
    std::printf("\nLarge-file tree, ratios\n");
    target(QStringLiteral("first copy: engine / cp -a"), engine, cp, 1.1);
    information(QStringLiteral("first copy: portable layer / fast path"), portable, engine);
    removeTree(src);
    removeTree(eng);
    removeTree(port);
    removeTree(cpa);
    removeTree(rs);
}

} // namespace

// Builds the chosen trees in a temporary folder, runs their benchmarks and returns 0 if no target
// was missed, else 1, so that a script can act on the result.
int main(int argc, char *argv[])
{
    // Has to exist before EngineRun starts an event loop and receives queued signals.
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Backup engine benchmark against rsync, cp and a metadata walk."));
    parser.addHelpOption();
    const QCommandLineOption runsOption(QStringLiteral("runs"),
                                        QStringLiteral("Timed runs per contender (default 3)."),
                                        QStringLiteral("n"), QStringLiteral("3"));
    const QCommandLineOption scaleOption(
        QStringLiteral("scale"),
        QStringLiteral("Fraction of the full tree sizes, for a quick look (default 1)."), QStringLiteral("f"),
        QStringLiteral("1"));
    const QCommandLineOption onlyOption(QStringLiteral("only"),
                                        QStringLiteral("Run only the small or the large tree."),
                                        QStringLiteral("small|large"));
    parser.addOptions({runsOption, scaleOption, onlyOption});
    parser.process(app);

    Options o;
    // Text that is no number converts to 0 and so gives one run, and for the scale below the
    // minimum of 0.001. At that scale the small tree has 100 files in 2 folders and the large one
    // 2 files.
    o.runs = std::max(1, parser.value(runsOption).toInt());
    const double scale = std::clamp(parser.value(scaleOption).toDouble(), 0.001, 1.0);
    o.smallFiles = std::max(100, int(o.smallFiles * scale));
    o.smallFolders = std::max(2, int(o.smallFolders * scale));
    o.largeFiles = std::max(2, int(o.largeFiles * scale));
    if (parser.isSet(onlyOption)) {
        o.small = parser.value(onlyOption) == QLatin1String("small");
        o.large = parser.value(onlyOption) == QLatin1String("large");
    }

    // The folder is removed with what is left in it when main() returns. qFatal() aborts the
    // process instead, and the trees then stay behind.
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/lumo-bench-backup-XXXXXX"));
    if (!work.isValid())
        qFatal("cannot create a work folder under %s", qPrintable(QDir::tempPath()));
    std::printf("Work folder %s; medians of %d timed runs (%d where a run is short), contenders in\n"
                "rotating order, dirty pages flushed before each timed run\n",
                qPrintable(work.path()), o.runs, o.runs + 2);
    // The fixed seed makes sizes, contents and the choice of changed files repeat between
    // invocations with the same options.
    std::mt19937_64 random(20261217);
    if (o.small)
        benchSmall(work.path(), o, random);
    if (o.large)
        benchLarge(work.path(), o, random);
    std::printf("\n%s\n", allPassed ? "All targets met." : "Some targets missed.");
    return allPassed ? 0 : 1;
}

#include "bench_backup.moc"
