/*
 * Runs an outside program on one picture and turns what it prints into a Recognition. The picture
 * goes in and the output comes back under one deadline and one size limit, with the program killed
 * when it breaks either. Only after a normal exit with code 0 is the output parsed, and each
 * failure on the way ends in a refusal that carries a sentence for the user and a detail for the
 * log.
 */
#include "commandengine.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#ifdef Q_OS_UNIX
#include <csignal>
#include <unistd.h>
#endif

namespace {

// A process in a group of its own, so that a time-out also ends whatever it started.
class EngineProcess : public QProcess
{
public:
    // Kills the program and, on Unix, its whole process group.
    void killAll()
    {
#ifdef Q_OS_UNIX
        // The program is not reaped before waitForFinished, so its id still names this group.
        if (processId() > 0)
            ::kill(-static_cast<pid_t>(processId()), SIGKILL);
#endif
        // On Unix this follows the group kill; elsewhere it is the only kill. The test for a
        // positive id matters because a group id of 0 would signal the caller's own group.
        kill();
        // Reaps the program, so a refusal after a time-out can come up to 5 seconds later than the
        // limit.
        waitForFinished(5000);
    }

protected:
    // Qt calls this in the child before the program itself runs, so the group exists before the
    // program can start anything. The group takes the child's own id, which is what killAll
    // negates.
    void setupChildProcess() override
    {
#ifdef Q_OS_UNIX
        ::setpgid(0, 0);
#endif
    }
};

// The reason completes the sentence: 无法启动 gives 识别程序无法启动，请稍后重试.
QString failed(const QString &why)
{
    return QStringLiteral("识别程序%1，请稍后重试").arg(why);
}

// An optional key set to null counts as left out, while one of the wrong type makes readAnswer
// refuse the whole answer.
bool isPresent(const QJsonObject &object, const QString &key)
{
    return object.contains(key) && !object.value(key).isNull();
}

} // namespace

CommandEngine::CommandEngine(const QString &program, const QStringList &arguments, int timeoutMs)
    : program(program), arguments(arguments), timeoutMs(timeoutMs)
{}

Recognition CommandEngine::recognize(const RecognitionInput &input) const
{
    // The first text is shown to the user, the second goes only to the log.
    const auto refuse = [this](const QString &why, const QString &detail) {
        qWarning("recognizer command %s: %s", qPrintable(program), qPrintable(detail));
        return Recognition::refused(Recognition::Outcome::EngineFailed, failed(why));
    };

    // Starting, writing and reading all draw on this one allowance.
    QDeadlineTimer deadline(timeoutMs);
    EngineProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel); // its messages go to the service log
    process.start(program, arguments);
    // At least 1 ms, even if the deadline is already spent.
    if (!process.waitForStarted(int(qMax<qint64>(deadline.remainingTime(), 1))))
        return refuse(QStringLiteral("无法启动"), process.errorString());
    process.write(input.png);
    process.closeWriteChannel(); // once the picture is written; the waits below write it

    QByteArray output;
    // Each turn waits at most a second or the time left, whichever is less: with 300 ms left it
    // waits no longer than 300 ms, and the next turn sees the deadline expired.
    while (process.state() != QProcess::NotRunning) {
        if (deadline.hasExpired()) {
            process.killAll();
            return refuse(QStringLiteral("超时（%1 秒）").arg(timeoutMs / 1000.0),
                          QStringLiteral("no answer within %1 ms").arg(timeoutMs));
        }
        if (!process.waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 1000))) &&
            process.state() != QProcess::NotRunning)
            QThread::msleep(5); // its output is closed while it runs on: do not spin
        output += process.readAllStandardOutput();
        // Checked on every turn, so a program that never stops printing is ended early. Exactly
        // 1048576 bytes still pass.
        if (output.size() > maxOutputBytes) {
            process.killAll();
            return refuse(QStringLiteral("输出过长"),
                          QStringLiteral("more than %1 bytes of output").arg(maxOutputBytes));
        }
    }
    // Takes what arrived between the last read and the exit, so the size is tested again; nothing
    // is left to kill by now.
    output += process.readAllStandardOutput();
    if (output.size() > maxOutputBytes)
        return refuse(QStringLiteral("输出过长"),
                      QStringLiteral("more than %1 bytes of output").arg(maxOutputBytes));
    // Must come before the exit code, which means nothing after a crash.
    if (process.exitStatus() != QProcess::NormalExit)
        return refuse(QStringLiteral("异常退出"), QStringLiteral("crashed"));
    if (process.exitCode() != 0)
        return refuse(QStringLiteral("出错（退出码 %1）").arg(process.exitCode()),
                      QStringLiteral("exit code %1").arg(process.exitCode()));

    // The parser's English reason becomes the log detail. NothingFound is a proper answer and is
    // returned as it is.
    Recognition answer = readAnswer(output);
    if (answer.outcome == Recognition::Outcome::EngineFailed)
        return refuse(QStringLiteral("的输出无法读取"), answer.message);
    return answer;
}

// Stops at the first broken rule, so a bad optional field discards a good formula too.
Recognition CommandEngine::readAnswer(const QByteArray &output)
{
    const auto bad = [](const QString &why) {
        return Recognition::refused(Recognition::Outcome::EngineFailed, why);
    };
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(output, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return bad(QStringLiteral("the output is not one JSON object"));
    const QJsonObject answer = document.object();

    const QJsonValue latex = answer.value(QStringLiteral("latex_styled"));
    if (!latex.isString())
        return bad(QStringLiteral("\"latex_styled\" is missing or not a string"));
    // Blank LaTeX ends the reading here, before the optional fields are looked at. Otherwise the
    // string is kept untrimmed.
    if (latex.toString().trimmed().isEmpty())
        return Recognition::refused(Recognition::Outcome::NothingFound);
    Recognition result = Recognition::formula(latex.toString());

    if (isPresent(answer, QStringLiteral("text"))) {
        const QJsonValue text = answer.value(QStringLiteral("text"));
        if (!text.isString())
            return bad(QStringLiteral("\"text\" is not a string"));
        result.text = text.toString();
    }
    if (isPresent(answer, QStringLiteral("confidence"))) {
        const QJsonValue confidence = answer.value(QStringLiteral("confidence"));
        // Both ends are allowed: 0 and 1 pass, 1.2 is refused.
        if (!confidence.isDouble() || !(confidence.toDouble() >= 0 && confidence.toDouble() <= 1))
            return bad(QStringLiteral("\"confidence\" is not a number from 0 to 1"));
        result.confidence = confidence.toDouble();
    }
    if (isPresent(answer, QStringLiteral("data"))) {
        const QJsonValue data = answer.value(QStringLiteral("data"));
        if (!data.isArray())
            return bad(QStringLiteral("\"data\" is not an array"));
        for (const QJsonValue &element : data.toArray()) {
            const QJsonObject entry = element.toObject();
            if (!element.isObject() || !entry.value(QStringLiteral("type")).isString() ||
                !entry.value(QStringLiteral("value")).isString())
                return bad(QStringLiteral("an element of \"data\" lacks a string \"type\" or \"value\""));
            // Copies just the two known keys, so extra ones the program printed are dropped.
            result.data.append(QJsonObject{{QStringLiteral("type"), entry.value(QStringLiteral("type"))},
                                           {QStringLiteral("value"), entry.value(QStringLiteral("value"))}});
        }
    }
    return result;
}
