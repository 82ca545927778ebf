// The operator's engine with small scripts as the recognizer: its answers, and the bounds that turn
// a slow, chatty, failing or confused program into a refusal.
#include "commandengine.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

// The fixed seed makes equal sizes give equal bytes on each call. Random colours hardly compress,
// so the PNG comes to about three bytes a pixel: 1000 by 1000 makes roughly 3 MB, which is how the
// tests get a picture of a wanted size.
QByteArray pngOfNoise(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, random.generate());
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

RecognitionInput inputOf(const QByteArray &png)
{
    return RecognitionInput{png, QImage::fromData(png, "PNG")};
}

// Answers "n=<bytes read from standard input>", with each argument as a "data" element.
const char *const echoScript = R"(
bytes=$(wc -c)
printf '{"latex_styled":"n=%s","data":[' "$bytes"
sep=""
for a in "$@"; do printf '%s{"type":"arg","value":"%s"}' "$sep" "$a"; sep=","; done
printf ']}'
)";

} // namespace

// Lets an outcome travel through QVariant, which addColumn and QFETCH use for a table's cells. It
// has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Recognition::Outcome)

class TestCommandEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // QtTest pairs a slot with the one of the same name ending in _data and runs it once for each
    // row, so the two names must change together.
    void answers_data();
    void answers();
    void readsConfidence_data();
    void readsConfidence();
    void passesPictureAndArgumentsWithoutShell();
    void timeOutEndsEverythingItStarted();
    void servesManyThreadsAtOnce();

private:
    QString script(const QString &name, const QByteArray &body);

    // Holds the scripts and the pid file for as long as the test object lives, and is deleted with
    // them.
    QTemporaryDir dir;
    QByteArray smallPng;
};

// Gives back an empty path when the file cannot be opened. A name used again is truncated, so each
// row of answers() replaces the body of the same engine.sh.
QString TestCommandEngine::script(const QString &name, const QByteArray &body)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write("#!/bin/bash\n" + body + "\n");
    // The script must be closed before it is run: that flushes the last bytes, and Linux refuses
    // to execute a file that is still open for writing.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

void TestCommandEngine::initTestCase()
{
    QVERIFY(dir.isValid());
    smallPng = pngOfNoise(20, 10);
}

void TestCommandEngine::answers_data()
{
    QTest::addColumn<QByteArray>("body"); // of the bash script run as the engine
    QTest::addColumn<QByteArray>("png");  // on its standard input
    QTest::addColumn<Recognition::Outcome>("outcome");
    QTest::addColumn<QString>("expected"); // the LaTeX, or a part of the message

    using O = Recognition::Outcome;
    const QByteArray png = pngOfNoise(20, 10);
    const QString unreadable = QStringLiteral("识别程序的输出无法读取");
    // This script reads the picture to its end before it answers; the rows below leave standard
    // input unread.
    QTest::newRow("an answer") << QByteArray(R"(cat >/dev/null; echo '{"latex_styled":"E=mc^2"}')") << png
                               << O::Formula << "E=mc^2";
    QTest::newRow("null text and data")
        << QByteArray(R"(echo '{"latex_styled":"x","text":null,"data":null}')") << png << O::Formula << "x";
    // About 3 MB is far more than a pipe holds, and the script exits without reading it. The write
    // that breaks off must not spoil the answer already printed.
    QTest::newRow("a large picture left unread")
        << QByteArray(R"(echo '{"latex_styled":"y"}')") << pngOfNoise(1000, 1000) << O::Formula << "y";
    // A million letters and 30 bytes of JSON around them stay below the 1,048,576 of 1 MiB. printf
    // is built into bash, so the long argument does not meet the kernel's limit for a new process.
    // The sh delimiter is needed because the body itself contains a parenthesis followed by a
    // quote.
    QTest::newRow("an answer just under 1 MiB")
        << QByteArray(
               R"sh(printf '{"latex_styled":"z","text":"%s"}' "$(head -c 1000000 /dev/zero | tr '\0' a)")sh")
        << png << O::Formula << "z";
    // A lone space counts as no LaTeX. The expected text is empty and every string contains it, so
    // this row checks the outcome and the empty LaTeX but not the message.
    QTest::newRow("empty LaTeX: nothing found")
        << QByteArray(R"(echo '{"latex_styled":" "}')") << png << O::NothingFound << QString();

    // yes never stops by itself, so only a bound on the output can end this row before the 10 s
    // limit.
    QTest::newRow("endless output") << QByteArray(R"(yes '{"latex_styled":"x"}')") << png << O::EngineFailed
                                    << "输出过长";
    // Here the program ends normally, yet the length is still what gets reported, not the
    // unreadable JSON that two million spaces also are.
    QTest::newRow("2 MB of output, then done")
        << QByteArray(R"(head -c 2000000 /dev/zero | tr '\0' ' ')") << png << O::EngineFailed << "输出过长";
    // The printed answer is valid, but the exit code outweighs it.
    QTest::newRow("non-zero exit") << QByteArray(R"(echo '{"latex_styled":"x"}'; exit 3)") << png
                                   << O::EngineFailed << "退出码 3";
    // $$ is the script's own pid, so the shell dies of a signal and has no exit code to report.
    QTest::newRow("crash") << QByteArray("kill -SEGV $$") << png << O::EngineFailed << "异常退出";
    QTest::newRow("not JSON") << QByteArray("echo 'E=mc^2'") << png << O::EngineFailed << unreadable;
    QTest::newRow("no output") << QByteArray("true") << png << O::EngineFailed << unreadable;
    QTest::newRow("a JSON array") << QByteArray(R"(echo '["x"]')") << png << O::EngineFailed << unreadable;
    QTest::newRow("no latex_styled") << QByteArray(R"(echo '{"text":"$x$"}')") << png << O::EngineFailed
                                     << unreadable;
    QTest::newRow("latex_styled a number")
        << QByteArray(R"(echo '{"latex_styled":5}')") << png << O::EngineFailed << unreadable;
    // A null text is accepted in a row above; a value of another type refuses the whole answer,
    // though its LaTeX is fine.
    QTest::newRow("text a number") << QByteArray(R"(echo '{"latex_styled":"x","text":5}')") << png
                                   << O::EngineFailed << unreadable;
    QTest::newRow("data an object") << QByteArray(R"(echo '{"latex_styled":"x","data":{}}')") << png
                                    << O::EngineFailed << unreadable;
    QTest::newRow("data element without value")
        << QByteArray(R"(echo '{"latex_styled":"x","data":[{"type":"t"}]}')") << png << O::EngineFailed
        << unreadable;
}

void TestCommandEngine::answers()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, png);
    QFETCH(Recognition::Outcome, outcome);
    QFETCH(QString, expected);

    const CommandEngine engine(script(QStringLiteral("engine.sh"), body), {}, 10000);
    QElapsedTimer timer;
    timer.start();
    const Recognition result = engine.recognize(inputOf(png));
    QCOMPARE(result.outcome, outcome);
    QVERIFY(timer.elapsed() < 8000); // far below the limit: bounded by output, not by time
    if (outcome == Recognition::Outcome::Formula) {
        QCOMPARE(result.latex, expected);
    } else {
        QVERIFY(result.latex.isEmpty());
        // For a failure only a part of the message is compared, so the wording around it may
        // change.
        QVERIFY2(result.message.contains(expected), qPrintable(result.message));
    }
}

// These rows go straight to readAnswer as bytes, with no process started.
void TestCommandEngine::readsConfidence_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<double>("confidence"); // -1: none given, or the output is refused
    QTest::addColumn<bool>("refused");
    QTest::newRow("none") << QByteArray(R"({"latex_styled":"x"})") << -1.0 << false;
    QTest::newRow("null") << QByteArray(R"({"latex_styled":"x","confidence":null})") << -1.0 << false;
    QTest::newRow("a quarter") << QByteArray(R"({"latex_styled":"x","confidence":0.25})") << 0.25 << false;
    // Zero is a real confidence and must not be confused with the -1 that stands for none.
    QTest::newRow("zero") << QByteArray(R"({"latex_styled":"x","confidence":0})") << 0.0 << false;
    QTest::newRow("one") << QByteArray(R"({"latex_styled":"x","confidence":1})") << 1.0 << false;
    // Both ends of the range 0 to 1 are allowed. A value past them is not clamped: 1.001 refuses
    // the answer and leaves the confidence at -1.
    QTest::newRow("just past one") << QByteArray(R"({"latex_styled":"x","confidence":1.001})") << -1.0
                                   << true;
    QTest::newRow("negative") << QByteArray(R"({"latex_styled":"x","confidence":-0.5})") << -1.0 << true;
    QTest::newRow("a string") << QByteArray(R"({"latex_styled":"x","confidence":"high"})") << -1.0 << true;
}

void TestCommandEngine::readsConfidence()
{
    QFETCH(QByteArray, output);
    QFETCH(double, confidence);
    QFETCH(bool, refused);
    const Recognition result = CommandEngine::readAnswer(output);
    QCOMPARE(result.outcome, refused ? Recognition::Outcome::EngineFailed : Recognition::Outcome::Formula);
    QCOMPARE(result.confidence, confidence);
}

void TestCommandEngine::passesPictureAndArgumentsWithoutShell()
{
    // Each argument would be split, expanded or dropped by a shell. None holds a double quote or a
    // backslash, because echoScript copies them into its JSON without escaping.
    const QStringList arguments{QStringLiteral("two words"), QStringLiteral("$(touch made-by-a-shell)"),
                                QStringLiteral("a;b|c"),     QStringLiteral("*"),
                                QStringLiteral("'q'"),       QString()};
    const CommandEngine engine(script(QStringLiteral("echo.sh"), echoScript), arguments, 10000);
    const QByteArray png = pngOfNoise(900, 900); // larger than a pipe holds
    const Recognition result = engine.recognize(inputOf(png));
    QCOMPARE(result.outcome, Recognition::Outcome::Formula);
    // The script counts what it reads, so equal numbers show that the whole picture arrived,
    // although it had to be written in many portions.
    QCOMPARE(result.latex, QStringLiteral("n=%1").arg(png.size()));
    QStringList received;
    for (const QJsonValue &element : result.data) {
        QCOMPARE(element.toObject().value(QStringLiteral("type")).toString(), QStringLiteral("arg"));
        received << element.toObject().value(QStringLiteral("value")).toString();
    }
    // Comparing whole lists also catches a changed order, a split at the space in "two words" and
    // the loss of the empty last argument.
    QCOMPARE(received, arguments);
    QVERIFY(!QFile::exists(QDir::current().filePath(QStringLiteral("made-by-a-shell"))));

    const CommandEngine missing(dir.filePath(QStringLiteral("no-such-program")), {}, 10000);
    const Recognition refused = missing.recognize(inputOf(png));
    QCOMPARE(refused.outcome, Recognition::Outcome::EngineFailed);
    QVERIFY2(refused.message.contains(QStringLiteral("无法启动")), qPrintable(refused.message));
}

// The script leaves a child behind that would outlive it; the time-out ends both.
void TestCommandEngine::timeOutEndsEverythingItStarted()
{
    const QString pidFile = dir.filePath(QStringLiteral("child.pid"));
    // The script writes the pid of its background sleep to the file named by its first argument,
    // then waits. The limit of 1000 ms is what the message shows as one second.
    const CommandEngine engine(script(QStringLiteral("slow.sh"), R"(sleep 60 & echo $! >"$1"; wait)"),
                               {pidFile}, 1000);
    QElapsedTimer timer;
    timer.start();
    const Recognition result = engine.recognize(inputOf(smallPng));
    QCOMPARE(result.outcome, Recognition::Outcome::EngineFailed);
    QVERIFY2(result.message.contains(QStringLiteral("超时（1 秒）")), qPrintable(result.message));
    // The lower bound shows that the script was not cut off early, the upper one that nobody
    // waited for the 60 s sleep.
    QVERIFY(timer.elapsed() >= 1000 && timer.elapsed() < 8000);

    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray child = file.readAll().trimmed();
    // Without a pid the path below would not name a process, and the check would say nothing about
    // the child.
    QVERIFY(!child.isEmpty());
    // Gone, or a zombie waiting for the init process to reap it.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&child] {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(child)));
            // The state letter follows the command name in parentheses, as in "(sleep) Z". A
            // signalled process takes a moment to go, hence the polling for up to 5 s.
            return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
        }(),
        5000);
}

// Every thread sends pictures of its own sizes; an answer that reached the wrong caller shows.
void TestCommandEngine::servesManyThreadsAtOnce()
{
    const CommandEngine engine(script(QStringLiteral("echo.sh"), echoScript), {}, 20000);
    // QCOMPARE only returns from the function it stands in, which here would be the lambda, so the
    // workers count mismatches and the main thread compares once.
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 6; ++t) {
        workers.emplace_back([&engine, &wrong, t] {
            for (int r = 0; r < 4; ++r) {
                // The widths run from 40 to 43 in the first thread and from 90 to 93 in the last,
                // so no two requests share one. Each extra column adds about 90 bytes, which makes
                // the byte count tell the pictures apart.
                const QByteArray png = pngOfNoise(40 + t * 10 + r, 30);
                if (engine.recognize(inputOf(png)).latex != QStringLiteral("n=%1").arg(png.size()))
                    ++wrong;
            }
        });
    }
    // Joining comes before the count is read and before the engine, which the workers hold by
    // reference, goes out of scope.
    for (std::thread &worker : workers)
        worker.join();
    QCOMPARE(wrong.load(), 0);
}

QTEST_GUILESS_MAIN(TestCommandEngine)
#include "tst_commandengine.moc"
