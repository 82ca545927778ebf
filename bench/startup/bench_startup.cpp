// Start-up to the first typeset formula and resident memory of every process of the program (the
// window and the web engine's helpers), against a bare window holding one web view that loads the
// same editor page. Each round starts both as child processes of this one and reads /proc once the
// formula is on the page; medians of the rounds and their ratios are printed.
#include "answer/editorpage.h"
#include "client/appdirectory.h"
#include "mainwindow/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

const char *const kFormula = "$$x=\\frac{-b \\pm \\sqrt{b^{2}-4 a c}}{2 a}$$";
constexpr int kPollMs = 10;
constexpr int kChildTimeoutMs = 60000;
constexpr int kDefaultRounds = 5;

// Polls the page until KaTeX has put the formula on it, then says so on stdout and waits for stdin
// to close (the parent reads the memory meanwhile).
void reportWhenTypeset(QWebEnginePage *page)
{
    auto *poll = new QTimer(page);
    QObject::connect(poll, &QTimer::timeout, page, [page, poll] {
        page->runJavaScript(QStringLiteral("document.querySelector('.katex') !== null"),
                            [poll](const QVariant &typeset) {
                                if (!typeset.toBool() || !poll->isActive())
                                    return;
                                poll->stop();
                                std::printf("typeset\n");
                                std::fflush(stdout);
                            });
    });
    poll->start(kPollMs);
}

int runBare(QApplication &app)
{
    QWidget window;
    window.resize(760, 470);
    auto *view = new QWebEngineView(&window);
    view->setGeometry(0, 0, 610, 125);
    QObject::connect(view, &QWebEngineView::loadFinished, view, [view] {
        view->page()->runJavaScript(EditorPage::renderCall(QString::fromLatin1(kFormula)));
        reportWhenTypeset(view->page());
    });
    view->load(EditorPage::shippedPageUrl());
    window.show();
    return app.exec();
}

int runProgram(QApplication &app, const QString &appDir)
{
    AppDirectory::setPathForTests(appDir);
    MainWindow window;
    window.getMarkDownIamgeUrl(QString::fromLatin1(kFormula));
    reportWhenTypeset(window.findChild<QWebEngineView *>()->page());
    return app.exec();
}

// Resident memory in KiB of pid and all its descendants.
qint64 treeRssKiB(qint64 root)
{
    QMultiMap<qint64, qint64> children;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children.insert(fields[1].toLongLong(), pid);
    }
    qint64 total = 0;
    QList<qint64> todo{root};
    while (!todo.isEmpty()) {
        const qint64 pid = todo.takeFirst();
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n'))
                if (line.startsWith("VmRSS:"))
                    total += line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
        todo.append(children.values(pid));
    }
    return total;
}

struct Sample
{
    double ms = -1;
    qint64 rssKiB = 0;
};

Sample measure(const QString &mode, const QString &appDir)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    child.start(QCoreApplication::applicationFilePath(), {mode, appDir});
    Sample sample;
    while (child.waitForReadyRead(kChildTimeoutMs)) {
        if (!child.readAll().contains("typeset"))
            continue;
        sample.ms = double(clock.nsecsElapsed()) / 1e6;
        QTest::qWait(500); // the helpers settle after the first paint
        sample.rssKiB = treeRssKiB(child.processId());
        break;
    }
    child.kill();
    child.waitForFinished();
    return sample;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(editorpage); // the built-in page lives in a static library
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--bare"))
        return runBare(app);
    if (args.value(1) == QLatin1String("--program"))
        return runProgram(app, args.value(2));

    const int rounds = std::max(1, args.value(1).toInt() > 0 ? args.value(1).toInt() : kDefaultRounds);
    // The shipped example settings: a service that is never called (nobody is signed in).
    QTemporaryDir appDir;
    if (!QFile::copy(QStringLiteral(LUMO_EXAMPLE_INI),
                     QDir(appDir.path()).filePath(QStringLiteral("deployment.ini")))) {
        QTextStream(stderr) << "bench_startup: cannot copy " << LUMO_EXAMPLE_INI << '\n';
        return 1;
    }
    QList<double> bareMs, bareRss, programMs, programRss;
    for (int round = 0; round < rounds; ++round) {
        const Sample bare = measure(QStringLiteral("--bare"), appDir.path());
        const Sample program = measure(QStringLiteral("--program"), appDir.path());
        if (bare.ms < 0 || program.ms < 0) {
            QTextStream(stderr) << "bench_startup: a child never typeset the formula\n";
            return 1;
        }
        bareMs.append(bare.ms);
        bareRss.append(double(bare.rssKiB) / 1024);
        programMs.append(program.ms);
        programRss.append(double(program.rssKiB) / 1024);
    }
    QTextStream out(stdout);
    out.setRealNumberPrecision(3);
    out << "rounds " << rounds << " (medians)\n";
    out << "start-up to the first typeset formula: program " << median(programMs) << " ms, bare web view "
        << median(bareMs) << " ms, ratio " << median(programMs) / median(bareMs) << '\n';
    out << "resident memory of all processes:     program " << median(programRss) << " MiB, bare web view "
        << median(bareRss) << " MiB, ratio " << median(programRss) / median(bareRss) << '\n';
    return 0;
}
