/*
 * Checks, without a window or a network, how a JSON answer becomes a RecognitionResult and how
 * EditorPage builds the script and address for the editor page. Table rows hold raw JSON, which
 * object() parses and RecognitionResult::read turns into sections, optional markdown, a notice and
 * a confidence. Its second argument says whether the service accepted the request: accepted
 * answers fill the sections and leave the notice empty, refused ones do the reverse.
 */
#include "answer/editorpage.h"
#include "answer/recognitionresult.h"

#include <QJsonDocument>
#include <QtTest>

namespace {

// The result box as lines: "[name]" for a heading, then the content.
QStringList shown(const RecognitionResult &result)
{
    QStringList lines;
    for (const RecognitionResult::Section &section : result.sections)
        lines << QLatin1Char('[') + section.name + QLatin1Char(']') << section.content;
    return lines;
}

QJsonObject object(const char *json)
{
    // Input that is not valid JSON, or not an object, gives an empty object, so a typing slip in a
    // row behaves like "{}".
    return QJsonDocument::fromJson(json).object();
}

} // namespace

// Turning a recognition answer into result sections and the text to render.
class TestRecognitionResult : public QObject
{
    Q_OBJECT

private slots:
    void sections_data();
    void sections();
    void refusals_data();
    void refusals();
    void confidence_data();
    void confidence();
    void renderCallCarriesTextAsJsonData();
    void pageUrlFallsBackToShippedPage();
};

void TestRecognitionResult::sections_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("lines");
    // Kept apart from markdown because "nothing to render" and "render an empty text" are
    // different results: the first leaves the optional empty, the second holds "".
    QTest::addColumn<bool>("renders");
    QTest::addColumn<QString>("markdown");

    QTest::newRow("full answer, in order")
        << QByteArray(R"({"text":"$x$","latex_styled":"x","data":[{"type":"asciimath","value":"x"},)"
                      R"({"type":"mathml","value":"<math/>"}]})")
        << QStringList{"[Markdown]", "$x$", "[Latex]", "x", "[asciimath]", "x", "[mathml]", "<math/>"} << true
        << "$x$";
    // The presence of error picks the heading, not its value: false still counts, while null in
    // the next row does not.
    QTest::newRow("error present: other heading, still rendered")
        << QByteArray(R"({"text":"t","error":false})") << QStringList{"[识别结果]", "t"} << true << "t";
    QTest::newRow("error null counts as absent")
        << QByteArray(R"({"text":"t","error":null})") << QStringList{"[Markdown]", "t"} << true << "t";
    QTest::newRow("only latex_styled: nothing rendered")
        << QByteArray(R"({"latex_styled":"a^2"})") << QStringList{"[Latex]", "a^2"} << false << QString();
    QTest::newRow("text null: no section, nothing rendered")
        << QByteArray(R"({"text":null,"latex_styled":"a"})") << QStringList{"[Latex]", "a"} << false
        << QString();
    // A text that is not a string still counts as present. Its content becomes "", so there is a
    // heading with an empty line, and the page is asked to render nothing in place of what it
    // showed.
    QTest::newRow("text a number: empty section, empty render")
        << QByteArray(R"({"text":12})") << QStringList{"[Markdown]", ""} << true << QString("");
    QTest::newRow("text empty string")
        << QByteArray(R"({"text":""})") << QStringList{"[Markdown]", ""} << true << QString("");
    QTest::newRow("line breaks kept") << QByteArray(R"({"text":"a\nb\r\nc"})")
                                      << QStringList{"[Markdown]", "a\nb\r\nc"} << true << "a\nb\r\nc";
    // Each of the five elements yields one section, hence ten lines. The first lacks a type and
    // keeps its value; 7, "s" and null have neither; in the last, both members have the wrong type
    // and read as empty.
    QTest::newRow("data element without type, and not an object")
        << QByteArray(R"({"data":[{"value":"v"},7,"s",null,{"type":3,"value":["x"]}]})")
        << QStringList{"[]", "v", "[]", "", "[]", "", "[]", "", "[]", ""} << false << QString();
    // Anything but an array under data is ignored without giving up the answer: it is still
    // recognised, with no sections.
    QTest::newRow("data a string") << QByteArray(R"({"data":"asciimath"})") << QStringList{} << false
                                   << QString();
    QTest::newRow("data a number") << QByteArray(R"({"data":5})") << QStringList{} << false << QString();
    QTest::newRow("data an object") << QByteArray(R"({"data":{"type":"a","value":"b"}})") << QStringList{}
                                    << false << QString();
    QTest::newRow("nothing at all") << QByteArray("{}") << QStringList{} << false << QString();
}

void TestRecognitionResult::sections()
{
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, lines);
    QFETCH(bool, renders);
    QFETCH(QString, markdown);

    const RecognitionResult result = RecognitionResult::read(object(reply), true);
    QVERIFY(result.recognized);
    QCOMPARE(shown(result), lines);
    QCOMPARE(result.markdown.has_value(), renders);
    // The optional may be dereferenced only when it holds a value.
    if (renders)
        QCOMPARE(*result.markdown, markdown);
    QVERIFY(result.notice.isEmpty());
}

void TestRecognitionResult::refusals_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("notice");

    QTest::newRow("with msg") << QByteArray(R"({"msg":"余额不足","text":"$x$"})") << "余额不足";
    QTest::newRow("without msg") << QByteArray(R"({"text":"$x$","latex_styled":"x"})") << "未识别出内容";
    QTest::newRow("msg null") << QByteArray(R"({"msg":null})") << "未识别出内容";
    // The fallback text is for a msg that is missing or null. One that is present but empty, or
    // not a string like 404 below, gives an empty notice.
    QTest::newRow("msg empty") << QByteArray(R"({"msg":""})") << "";
    QTest::newRow("msg not a string") << QByteArray(R"({"msg":404})") << "";
}

void TestRecognitionResult::refusals()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, notice);

    const RecognitionResult result = RecognitionResult::read(object(reply), false);
    QVERIFY(!result.recognized);
    QCOMPARE(result.notice, notice);
    QVERIFY(result.sections.isEmpty()); // a refusal never shows or renders the content
    QVERIFY(!result.markdown);
}

void TestRecognitionResult::confidence_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<double>("confidence");
    QTest::addColumn<bool>("doubtful");
    // -1 stands for "no confidence given". It lies below the mark of 0.5 but must not count as
    // doubtful, so isDoubtful() cannot be a plain comparison with the mark.
    QTest::newRow("an older service: none") << QByteArray(R"({"latex_styled":"x"})") << -1.0 << false;
    QTest::newRow("null") << QByteArray(R"({"latex_styled":"x","confidence":null})") << -1.0 << false;
    QTest::newRow("low") << QByteArray(R"({"latex_styled":"x","confidence":0.2})") << 0.2 << true;
    // Zero is a real value, the lowest one, and must not be confused with none.
    QTest::newRow("zero") << QByteArray(R"({"latex_styled":"x","confidence":0})") << 0.0 << true;
    QTest::newRow("just below the mark")
        << QByteArray(R"({"latex_styled":"x","confidence":0.499})") << 0.499 << true;
    // The mark itself is not doubtful: 0.499 is, 0.5 is not.
    QTest::newRow("at the mark") << QByteArray(R"({"latex_styled":"x","confidence":0.5})") << 0.5 << false;
    QTest::newRow("high") << QByteArray(R"({"latex_styled":"x","confidence":0.97})") << 0.97 << false;
    QTest::newRow("a string") << QByteArray(R"({"latex_styled":"x","confidence":"0.2"})") << -1.0 << false;
    QTest::newRow("past one") << QByteArray(R"({"latex_styled":"x","confidence":1.5})") << -1.0 << false;
    QTest::newRow("negative") << QByteArray(R"({"latex_styled":"x","confidence":-0.2})") << -1.0 << false;
}

// The service's confidence is read when it is a number from 0 to 1; anything else counts as none.
void TestRecognitionResult::confidence()
{
    QFETCH(QByteArray, reply);
    QFETCH(double, confidence);
    QFETCH(bool, doubtful);
    const RecognitionResult result = RecognitionResult::read(object(reply), true);
    QCOMPARE(result.confidence, confidence);
    QCOMPARE(result.isDoubtful(), doubtful);
    QCOMPARE(shown(result), (QStringList{"[Latex]", "x"})); // the field is never a section
}

void TestRecognitionResult::renderCallCarriesTextAsJsonData()
{
    // Holds what could break the call: quotes, a backslash, a line break and a tab need JSON
    // escapes, and %1 and %2 would be replaced if the text passed through QString::arg.
    const QString text = QStringLiteral("a \"q\" \\frac{1}{2} %1 %2\nline\t\u4E2D</script>");
    const QString script = EditorPage::renderCall(text);
    QVERIFY(script.startsWith(QLatin1String("MD_renderer({\n    \"md\": \"")));
    QVERIFY(script.endsWith(QLatin1String("\"\n}\n);")));
    // "MD_renderer(" is 12 characters and ");" is 2. Cutting both off leaves the argument, which
    // must parse as JSON and give back the very same text.
    const QString argument = script.mid(12, script.size() - 12 - 2);
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(argument.toUtf8(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(parsed.object().keys(), QStringList{"md"});
    QCOMPARE(parsed.object().value(QLatin1String("md")).toString(), text);
    QVERIFY(script.contains(QStringLiteral("\u4E2D"))); // written as itself, not escaped
}

void TestRecognitionResult::pageUrlFallsBackToShippedPage()
{
    // An empty setting selects the page in the program's resources; any other address is taken as
    // it stands.
    QCOMPARE(EditorPage::pageUrl(QString()), QUrl("qrc:/LumoMathWeb/editor.html"));
    QCOMPARE(EditorPage::pageUrl(QStringLiteral("https://www.example.test/e.html")),
             QUrl("https://www.example.test/e.html"));
}

// Nothing here needs an event loop or widgets, so no application object is created.
QTEST_APPLESS_MAIN(TestRecognitionResult)
#include "tst_recognitionresult.moc"
