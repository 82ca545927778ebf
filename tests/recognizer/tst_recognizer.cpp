// The recognizer as the service calls it: its refusals before any engine runs, and how it completes
// an engine's formula with Markdown and KaTeX's MathML, also from many threads at once.
#include "recognizer.h"

#include <QBuffer>
#include <QJsonObject>
#include <QPainter>
#include <QXmlStreamReader>
#include <QtTest>

#include <atomic>
#include <functional>
#include <thread>

namespace {

using Answer = std::function<Recognition(const RecognitionInput &)>;

// An engine that answers by a function and counts its calls.
class FunctionEngine : public RecognitionEngine
{
public:
    // calls points at a counter the test owns. It has to outlive the engine, so each test declares
    // its counter before the Recognizer that holds the engine.
    FunctionEngine(Answer answer, std::atomic<int> *calls) : answer(std::move(answer)), calls(calls) {}
    Recognition recognize(const RecognitionInput &input) const override
    {
        // recognize() is const, but the count lies behind a pointer, so it can still change. It is
        // atomic because servesManyThreadsAtOnce() calls one engine from eight threads.
        ++*calls;
        return answer(input);
    }

private:
    Answer answer;
    std::atomic<int> *calls;
};

QByteArray encode(const QImage &picture, const char *format = "PNG")
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format);
    return bytes;
}

// The colour goes to the QImage::fill() overload that takes a raw pixel value. For RGB32 and
// ARGB32 that is the QRgb itself, but for Format_Mono only the lowest bit counts, as an index into
// the two-colour table.
QImage filled(int width, int height, QImage::Format format, QRgb colour)
{
    QImage picture(width, height, format);
    picture.fill(colour);
    return picture;
}

// Dark text on white: something to read.
QImage withInk(int width = 240, int height = 80)
{
    QImage picture = filled(width, height, QImage::Format_RGB32, qRgb(255, 255, 255));
    QPainter painter(&picture);
    // With the default 240 by 80 the bar covers x 20 to 219 and y 36 to 43. The width must be
    // above 40 or the bar has no area; the narrowest picture used here, 100, leaves 60 pixels of
    // ink.
    painter.fillRect(20, height / 2 - 4, width - 40, 8, QColor(30, 30, 30));
    return picture;
}

// Noise too faint to be ink.
QImage faintNoise()
{
    QImage picture = filled(240, 80, QImage::Format_RGB32, qRgb(250, 250, 250));
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            // The remainder is 0 to 11, so the greys run from 242 to 253: x=1, y=1 gives 242 + 10
            // = 252. Each pixel of the base fill is overwritten. The pattern is computed, not
            // random, so each run sees the same picture.
            const int v = 242 + (x * 7 + y * 3) % 12;
            picture.setPixel(x, y, qRgb(v, v, v));
        }
    }
    return picture;
}

// An element without a type yields an empty string instead of being skipped, so the list has the
// same length and order as the data.
QStringList typesOf(const QJsonArray &data)
{
    QStringList types;
    for (const QJsonValue &element : data)
        types << element.toObject().value(QStringLiteral("type")).toString();
    return types;
}

// Gives the first MathML entry's value, or a null string if there is none. isMathElement() turns
// that null string down, because it holds no start element.
QString mathMlOf(const Recognition &result)
{
    for (const QJsonValue &element : result.data) {
        if (element.toObject().value(QStringLiteral("type")).toString() == QLatin1String("mathml"))
            return element.toObject().value(QStringLiteral("value")).toString();
    }
    return QString();
}

// A well-formed document whose root is a MathML <math> element.
bool isMathElement(const QString &mathMl)
{
    QXmlStreamReader xml(mathMl);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("math") ||
        xml.namespaceUri() != QLatin1String("http://www.w3.org/1998/Math/MathML"))
        return false;
    // The root's start tag says nothing about what follows it. Reading on brings out a missing end
    // tag or a bare ampersand further in; atEnd() also turns true on an error, so the loop ends
    // either way.
    while (!xml.atEnd())
        xml.readNext();
    return !xml.hasError();
}

} // namespace

// Lets QTest::addColumn() and QFETCH carry these types in a QVariant. The declarations must stand
// at global scope, ahead of the test functions that use the types as columns.
Q_DECLARE_METATYPE(Recognition)
Q_DECLARE_METATYPE(Recognition::Outcome)

class TestRecognizer : public QObject
{
    Q_OBJECT

private slots:
    void refusesBeforeTheEngine_data();
    void refusesBeforeTheEngine();
    void handsTheEngineThePicture();
    void completesAFormula_data();
    void completesAFormula();
    void passesEngineRefusals_data();
    void passesEngineRefusals();
    void mathMlByKatex_data();
    void mathMlByKatex();
    void servesManyThreadsAtOnce();
};

void TestRecognizer::refusesBeforeTheEngine_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Recognition::Outcome>("outcome");

    using O = Recognition::Outcome;
    const QByteArray ink = encode(withInk());
    QTest::newRow("text") << QByteArray("plain text, not a picture") << O::NotAPicture;
    QTest::newRow("no bytes") << QByteArray() << O::NotAPicture;
    QTest::newRow("a JPEG picture") << encode(withInk(), "JPG") << O::NotAPicture;
    // Eight bytes are the whole PNG signature, so this row passes a check of the signature and has
    // to be refused by what comes after it.
    QTest::newRow("PNG signature, then garbage") << ink.left(8) + QByteArray(200, 'x') << O::NotAPicture;
    // The header is whole here and gives a valid size; only decoding the pixels shows that the
    // picture is broken.
    QTest::newRow("PNG cut short in its pixels") << ink.left(ink.size() / 2) << O::NotAPicture;

    // 42 million pixels; the second is the header alone, so only reading it can tell the size.
    const QByteArray huge = encode(filled(7000, 6000, QImage::Format_Mono, 0));
    QTest::newRow("too large") << huge << O::TooLarge;
    // 33 bytes are the signature (8) and the IHDR chunk: 4 for the length, 4 for the type, 13 of
    // data and 4 for the checksum. No pixel data follows, so a decoder that ran before the size
    // check would fail and give NotAPicture.
    QTest::newRow("too large, header only") << huge.left(33) << O::TooLarge;

    QTest::newRow("white") << encode(filled(240, 80, QImage::Format_RGB32, qRgb(255, 255, 255)))
                           << O::NothingFound;
    // Dark all over, but with nothing to stand out against: darkness alone must not count as ink.
    QTest::newRow("black") << encode(filled(240, 80, QImage::Format_RGB32, qRgb(0, 0, 0))) << O::NothingFound;
    // The pixels are black with zero alpha. Dropping the alpha instead of honouring it would turn
    // this picture into the black one above.
    QTest::newRow("transparent") << encode(filled(240, 80, QImage::Format_ARGB32, qRgba(0, 0, 0, 0)))
                                 << O::NothingFound;
    QTest::newRow("faint noise") << encode(faintNoise()) << O::NothingFound;
    QTest::newRow("one pixel") << encode(filled(1, 1, QImage::Format_RGB32, qRgb(0, 0, 0)))
                               << O::NothingFound;
}

void TestRecognizer::refusesBeforeTheEngine()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Recognition::Outcome, outcome);

    // The engine would answer with the formula x, so a call that slips through shows in the
    // outcome, in the LaTeX and in the count.
    std::atomic<int> calls{0};
    const Recognizer recognizer(std::make_unique<FunctionEngine>(
        [](const RecognitionInput &) { return Recognition::formula(QStringLiteral("x")); }, &calls));
    const Recognition result = recognizer.recognize(bytes);
    QCOMPARE(result.outcome, outcome);
    QVERIFY(result.latex.isEmpty() && result.text.isEmpty() && result.data.isEmpty());
    QCOMPARE(calls.load(), 0);
}

void TestRecognizer::handsTheEngineThePicture()
{
    std::atomic<int> calls{0};
    RecognitionInput seen;
    const Recognizer recognizer(std::make_unique<FunctionEngine>(
        [&seen](const RecognitionInput &input) {
            seen = input;
            return Recognition::formula(QStringLiteral("x"));
        },
        &calls));
    const QImage picture = withInk(300, 90);
    const QByteArray png = encode(picture);
    QCOMPARE(recognizer.recognize(png).outcome, Recognition::Outcome::Formula);
    QCOMPARE(calls.load(), 1);
    // The engine gets the caller's bytes unchanged, not a second encoding of the decoded picture.
    QCOMPARE(seen.png, png);
    // QImage's comparison also requires equal formats, and the decoder may pick another one than
    // RGB32. PNG is lossless, so after the conversion the pixels must match exactly.
    QCOMPARE(seen.picture.convertToFormat(QImage::Format_RGB32), picture);
}

void TestRecognizer::completesAFormula_data()
{
    QTest::addColumn<QString>("latex");      // as the engine gives it
    QTest::addColumn<QString>("engineText"); // the engine's own Markdown, if any
    QTest::addColumn<QJsonArray>("engineData");
    QTest::addColumn<QString>("expectedLatex");
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<QStringList>("types"); // of "data", in order
    QTest::addColumn<bool>("display");      // the MathML is a block

    const QStringList mathMl{QStringLiteral("mathml")};
    QTest::newRow("inline") << "E=mc^2" << QString() << QJsonArray() << "E=mc^2"
                            << "$E=mc^2$" << mathMl << false;
    // Space at both ends goes before the Markdown is built, so none ends up between the dollar
    // signs.
    QTest::newRow("spaces around") << "  x^{2}+1 \n"
                                   << QString() << QJsonArray() << "x^{2}+1"
                                   << "$x^{2}+1$" << mathMl << false;
    // The four backslashes are two in the LaTeX, the row break that makes this a formula of
    // several lines and so a display one.
    const QString aligned = QStringLiteral("\\begin{aligned}a&=b+c\\\\d&=e\\end{aligned}");
    QTest::newRow("two lines") << aligned << QString() << QJsonArray() << aligned
                               << QStringLiteral("$$\n") + aligned + QStringLiteral("\n$$") << mathMl << true;
    QTest::newRow("\\newline") << "a=1\\newline b=2" << QString() << QJsonArray() << "a=1\\newline b=2"
                               << "$$\na=1\\newline b=2\n$$" << mathMl << true;
    // Text from the engine is kept as it is. The display column still follows from the LaTeX x
    // alone, hence false.
    QTest::newRow("engine's own Markdown") << "x"
                                           << "Let $x$ be." << QJsonArray() << "x"
                                           << "Let $x$ be." << mathMl << false;
    const QJsonArray ascii{QJsonObject{{"type", "asciimath"}, {"value", "x^2"}}};
    QTest::newRow("engine's data first") << "x^2" << QString() << ascii << "x^2"
                                         << "$x^2$" << QStringList{"asciimath", "mathml"} << false;
    // An engine that brings its own MathML gets no second entry from KaTeX: the list of types
    // stays at one.
    const QJsonArray ownMathMl{QJsonObject{{"type", "mathml"}, {"value", "<math><mi>y</mi></math>"}}};
    QTest::newRow("engine's own MathML") << "y" << QString() << ownMathMl << "y"
                                         << "$y$" << mathMl << false;
    // A formula KaTeX cannot parse is still a formula: its LaTeX and Markdown are returned, and
    // only the MathML is absent.
    QTest::newRow("LaTeX that KaTeX cannot read") << "\\frac{1" << QString() << QJsonArray() << "\\frac{1"
                                                  << "$\\frac{1$" << QStringList() << false;
}

void TestRecognizer::completesAFormula()
{
    QFETCH(QString, latex);
    QFETCH(QString, engineText);
    QFETCH(QJsonArray, engineData);
    QFETCH(QString, expectedLatex);
    QFETCH(QString, expectedText);
    QFETCH(QStringList, types);
    QFETCH(bool, display);

    std::atomic<int> calls{0};
    const Recognizer recognizer(std::make_unique<FunctionEngine>(
        [&](const RecognitionInput &) {
            Recognition answer = Recognition::formula(latex);
            answer.text = engineText;
            answer.data = engineData;
            return answer;
        },
        &calls));
    const Recognition result = recognizer.recognize(encode(withInk()));
    QCOMPARE(result.outcome, Recognition::Outcome::Formula);
    QCOMPARE(result.latex, expectedLatex);
    QCOMPARE(result.text, expectedText);
    QCOMPARE(typesOf(result.data), types);
    QCOMPARE(Recognizer::markdownFor(expectedLatex).startsWith(QLatin1String("$$")), display);
    // The engine's entries must keep their places at the front, unchanged; whatever the recognizer
    // adds comes after them.
    for (int i = 0; i < engineData.size(); ++i)
        QCOMPARE(result.data.at(i), engineData.at(i));
    // Only MathML that the recognizer added is checked below. With the engine's own MathML both
    // sizes are 1, so the test ends here; with the asciimath entry they are 1 and 2, so it goes
    // on. The row KaTeX cannot read expects no types and ends here too.
    if (!types.contains(QStringLiteral("mathml")) || engineData.size() == types.size())
        return;
    const QString mathMl = mathMlOf(result);
    QVERIFY2(isMathElement(mathMl), qPrintable(mathMl));
    QCOMPARE(mathMl.contains(QLatin1String("display=\"block\"")), display);
}

void TestRecognizer::passesEngineRefusals_data()
{
    QTest::addColumn<Recognition>("answer");
    QTest::addColumn<Recognition::Outcome>("outcome");
    QTest::addColumn<QString>("message");

    using O = Recognition::Outcome;
    QTest::newRow("nothing found") << Recognition::refused(O::NothingFound) << O::NothingFound << QString();
    // The engine reports a formula here, but nothing is left of it once trimmed, so the caller
    // must see NothingFound and not an empty formula.
    QTest::newRow("empty LaTeX") << Recognition::formula(QStringLiteral(" \n")) << O::NothingFound
                                 << QString();
    QTest::newRow("engine failed") << Recognition::refused(O::EngineFailed, QStringLiteral("模型出错"))
                                   << O::EngineFailed << QStringLiteral("模型出错");
}

void TestRecognizer::passesEngineRefusals()
{
    QFETCH(Recognition, answer);
    QFETCH(Recognition::Outcome, outcome);
    QFETCH(QString, message);

    std::atomic<int> calls{0};
    const Recognizer recognizer(
        std::make_unique<FunctionEngine>([answer](const RecognitionInput &) { return answer; }, &calls));
    const Recognition result = recognizer.recognize(encode(withInk()));
    QCOMPARE(result.outcome, outcome);
    QCOMPARE(result.message, message);
    // A refusal is not completed: no Markdown and no MathML may be made for it.
    QVERIFY(result.text.isEmpty() && result.data.isEmpty());
}

void TestRecognizer::mathMlByKatex_data()
{
    QTest::addColumn<QString>("latex");
    QTest::addColumn<QStringList>("fragments"); // each in the MathML, in this order

    QTest::newRow("fraction") << "\\frac{a}{b}" << QStringList{"<mfrac><mi>a</mi><mi>b</mi></mfrac>"};
    QTest::newRow("root with index") << "\\sqrt[3]{x}" << QStringList{"<mroot><mi>x</mi><mn>3</mn></mroot>"};
    // The limits come in the order lower, upper, so the 1 is looked for before the n. Other markup
    // may stand between the fragments.
    QTest::newRow("sum with limits") << "\\sum_{i=1}^{n} i^{2}"
                                     << QStringList{"<mo>∑</mo>", "<mn>1</mn>", "<mi>n</mi>",
                                                    "<msup><mi>i</mi><mn>2</mn></msup>"};
    QTest::newRow("Greek and a relation")
        << "\\alpha \\le \\beta" << QStringList{"<mi>α</mi>", "<mo>≤</mo>", "<mi>β</mi>"};
    // The less-than sign and the ampersand must come out as entities. Left bare, they would also
    // make isMathElement() fail.
    QTest::newRow("markup in the LaTeX")
        << "a<b \\& c>d" << QStringList{"<mo>&lt;</mo>", "<mi mathvariant=\"normal\">&amp;</mi>"};
}

void TestRecognizer::mathMlByKatex()
{
    QFETCH(QString, latex);
    QFETCH(QStringList, fragments);

    std::atomic<int> calls{0};
    const Recognizer recognizer(std::make_unique<FunctionEngine>(
        [latex](const RecognitionInput &) { return Recognition::formula(latex); }, &calls));
    QString error;
    // Asked before any picture is read, so a recognizer that is not ready fails with its own error
    // text instead of as missing MathML.
    QVERIFY2(recognizer.isReady(&error), qPrintable(error));
    const QString mathMl = mathMlOf(recognizer.recognize(encode(withInk())));
    QVERIFY2(isMathElement(mathMl), qPrintable(mathMl));
    int from = 0;
    for (const QString &fragment : fragments) {
        const int at = mathMl.indexOf(fragment, from);
        QVERIFY2(at >= 0, qPrintable(fragment + QStringLiteral(" not in ") + mathMl));
        // Searching on from the end of the last match enforces the order and keeps one stretch of
        // MathML from serving two fragments.
        from = at + fragment.size();
    }
    // KaTeX keeps the source beside the MathML.
    QVERIFY(mathMl.contains(QLatin1String("<annotation encoding=\"application/x-tex\">")));
}

// Each thread's pictures have their own widths; the engine reads the width into the formula, so any
// answer that reached the wrong caller shows.
void TestRecognizer::servesManyThreadsAtOnce()
{
    std::atomic<int> calls{0};
    const Recognizer recognizer(std::make_unique<FunctionEngine>(
        [](const RecognitionInput &input) {
            return Recognition::formula(QStringLiteral("w_{%1}").arg(input.picture.width()));
        },
        &calls));
    constexpr int threads = 8;
    constexpr int rounds = 6;
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&recognizer, &wrong, t] {
            for (int r = 0; r < rounds; ++r) {
                // Widths run from 100 (t=0, r=0) to 147 (t=7, r=5). Each thread has a block of
                // six, thread 1 starting at 106, so no width occurs twice.
                const int width = 100 + t * rounds + r;
                const Recognition result = recognizer.recognize(encode(withInk(width, 40)));
                const QString number = QString::number(width);
                // The LaTeX and the MathML are both compared, since the MathML is made in a later
                // step and could be mixed up between callers on its own. Failures are counted
                // because a QCOMPARE here would return only from the lambda, not from the test.
                if (result.latex != QStringLiteral("w_{%1}").arg(number) ||
                    !mathMlOf(result).contains(QStringLiteral("<mn>%1</mn>").arg(number)))
                    ++wrong;
            }
        });
    }
    // The workers hold references to locals of this function, and destroying a thread that was not
    // joined ends the program. Only after the joins are both counters final: 48 calls and no wrong
    // answer.
    for (std::thread &worker : workers)
        worker.join();
    QCOMPARE(calls.load(), threads * rounds);
    QCOMPARE(wrong.load(), 0);
}

// No QGuiApplication is needed: the tests paint filled rectangles into a QImage and draw no text,
// which would need fonts.
QTEST_GUILESS_MAIN(TestRecognizer)
#include "tst_recognizer.moc"
