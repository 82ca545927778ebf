#include "backup/backupcommand.h"

#include "backup/engine/progressthrottle.h"
#include "backup/engine/startrule.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr int kProgressIntervalMs = 100;

CopyFileThread *runningEngine = nullptr;
volatile std::sig_atomic_t stopSignal = 0;

// Only sets the engine's atomic stop flag. A second stop request ends the program at once, which
// is safe: copies become visible only when complete.
void requestStop(int signal)
{
    stopSignal = signal;
    if (runningEngine)
        runningEngine->cancelCopy();
}

#ifdef Q_OS_WIN
// Runs on a thread of its own. Ctrl+C reads as SIGINT, Ctrl+Break and closing the console as
// SIGTERM; returning FALSE for a second request lets the default handler end the process.
BOOL WINAPI consoleStop(DWORD event)
{
    if (stopSignal != 0)
        return FALSE;
    requestStop(event == CTRL_C_EVENT ? SIGINT : SIGTERM);
    return TRUE;
}

void installStopHandlers()
{
    SetConsoleCtrlHandler(consoleStop, TRUE);
}

bool isTerminal(FILE *stream)
{
    return _isatty(_fileno(stream)) != 0;
}
#else
void installStopHandlers()
{
    struct sigaction action = {};
    action.sa_handler = requestStop;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A file size limit then fails the write (and is reported) instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
}

bool isTerminal(FILE *stream)
{
    return isatty(fileno(stream)) != 0;
}
#endif

// A file name or argument as it may be shown on a terminal: control characters (C0, DEL, C1) are
// written as escapes, so that a crafted name cannot move the cursor or paint text of its own.
QString printable(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u >= 0x20 && u != 0x7f && !(u >= 0x80 && u < 0xa0)) {
            shown += c;
            continue;
        }
        switch (u) {
        case '\n':
            shown += QLatin1String("\\n");
            break;
        case '\r':
            shown += QLatin1String("\\r");
            break;
        case '\t':
            shown += QLatin1String("\\t");
            break;
        default:
            shown += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        }
    }
    return shown;
}

void printLine(FILE *stream, const QString &text)
{
    std::fputs((text + QLatin1Char('\n')).toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

QString absolutePath(const QString &argument)
{
    return argument.isEmpty() ? argument : QDir::cleanPath(QFileInfo(argument).absoluteFilePath());
}

// The path itself or, when it is missing, its nearest existing ancestor, if that is no folder:
// a target that cannot be made because a file stands in its way. Empty when there is none.
QString fileInTheWay(const QString &path)
{
    for (QString at = path; !at.isEmpty();) {
        const QFileInfo info(at);
        if (info.exists())
            return info.isDir() ? QString() : at;
        const QString parent = info.path();
        if (parent == at)
            break;
        at = parent;
    }
    return QString();
}

} // namespace

bool BackupCommand::parse(const QStringList &arguments, QString *source, QString *target)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(tr(
        "把需要备份的路径增量备份到备份的目标路径：只复制缺少的和较新的文件，并带上修改时间；"
        "目标里的文件从不删除（源中删掉的文件，其备份仍保留）。\n"
        "前一版本：每个文件只保留一个，被替换的备份改名为“名称-v1.0.后缀”，再次替换时由更新的取代。\n"
        "隐藏项：以“.”开头的文件和文件夹都不备份。\n"
        "链接：按所指内容备份（文件链接备份为文件，文件夹链接备份为文件夹）；指回自身上级或目标的链接跳过。\n"
        "退出状态：0 完成，1 备份错误，2 参数错误，128+信号 被中断。"));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("SOURCE"), tr("需要备份的路径"));
    parser.addPositionalArgument(QStringLiteral("TARGET"), tr("备份的目标路径"));
    if (!parser.parse(arguments)) {
        printLine(stderr, printable(parser.errorText()));
        return false;
    }
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(Done);
    const QStringList paths = parser.positionalArguments();
    if (paths.size() != 2) {
        printLine(stderr, tr("需要两个参数：需要备份的路径和备份的目标路径"));
        printLine(stderr, parser.helpText());
        return false;
    }
    *source = absolutePath(paths.at(0));
    *target = absolutePath(paths.at(1));
    const StartRule::Verdict verdict = StartRule::check(*source, *target);
    if (verdict != StartRule::Allowed) {
        printLine(stderr, StartRule::message(verdict) + QStringLiteral(": ") + printable(*source) +
                              QStringLiteral(" -> ") + printable(*target));
        return false;
    }
    const QFileInfo sourceInfo(*source);
    if (sourceInfo.exists() && !sourceInfo.isDir()) {
        printLine(stderr, tr("需要备份的路径是文件，不是文件夹: %1").arg(printable(*source)));
        return false;
    }
    const QString blocking = fileInTheWay(*target);
    if (!blocking.isEmpty()) {
        printLine(stderr, blocking == *target
                              ? tr("备份的目标路径是文件，不是文件夹: %1").arg(printable(blocking))
                              : tr("备份的目标路径中的 %1 是文件，不是文件夹").arg(printable(blocking)));
        return false;
    }
    return true;
}

int BackupCommand::exec(const QStringList &arguments)
{
    QString source;
    QString target;
    if (!parse(arguments, &source, &target))
        return BadArguments;

    drawProgress = isTerminal(stderr);
    auto *throttle = new ProgressThrottle(kProgressIntervalMs, this);
    connect(&engine, &CopyFileThread::percentCopied, throttle, &ProgressThrottle::take, Qt::DirectConnection);
    connect(throttle, &ProgressThrottle::progress, this, &BackupCommand::showProgress);
    connect(&engine, &CopyFileThread::errorOccurred, this, &BackupCommand::runFailed);
    connect(&engine, &CopyFileThread::copyFinished, this, &BackupCommand::runFinished);

    runningEngine = &engine;
    installStopHandlers();
    engine.setPaths(source, target);
    engine.start();
    if (stopSignal != 0)
        engine.cancelCopy(); // a signal that came before the start cleared the stop request
    loop.exec();
    engine.wait();
    runningEngine = nullptr;
    return status;
}

void BackupCommand::showProgress(double percent, bool is_calc)
{
    if (!drawProgress)
        return;
    const QString line =
        is_calc ? tr("正在计算待备份的文件数...") : tr("正在备份文件，请稍候... %1%").arg(int(percent * 100));
    std::fputs(("\r\x1b[K" + line).toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    progressShown = true;
}

void BackupCommand::clearProgressLine()
{
    if (progressShown)
        std::fputs("\r\x1b[K", stderr);
    progressShown = false;
}

void BackupCommand::runFailed()
{
    failed = true;
    clearProgressLine();
    // The details hold a path of the tree and the system's reason: escaped whole.
    printLine(stderr, printable(engine.lastFailure().details()));
}

void BackupCommand::runFinished(int counter)
{
    clearProgressLine();
    if (failed) {
        printLine(stderr, tr("已处理文件数：%1").arg(counter));
        status = Failed;
    } else if (stopSignal != 0) {
        printLine(stderr, tr("备份已中断，已处理文件数：%1").arg(counter));
        status = 128 + stopSignal;
    } else {
        printLine(stdout, tr("完成备份文件数：") + QString::number(counter));
        status = Done;
    }
    loop.quit();
}
