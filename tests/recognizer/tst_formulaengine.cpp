/*
 * Runs the built-in engine on fixture pictures and checks its LaTeX, its refusals, its confidence
 * and its errors for unusable models. The model is loaded once into an engine that the tests call
 * directly and once more into a Recognizer, which takes bare PNG bytes. If that loading fails,
 * QtTest runs none of the other tests. Recognized LaTeX is compared after both sides pass through
 * LatexNormalizer, so the tests of the normalizer support the tests of recognition. The confidence
 * rows and the normalizer rows use no picture.
 */
#include "formulaengine.h"
#include "latexnormalizer.h"
#include "readingconfidence.h"
#include "recognizer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>
#include <vector>

namespace {

// A file that cannot be opened gives an input without bytes or picture and reports nothing here;
// the caller notices it only by the outcome.
RecognitionInput inputFrom(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    RecognitionInput input;
    input.png = file.readAll();
    input.picture = QImage::fromData(input.png, "PNG");
    return input;
}

QString fixture(const QString &name)
{
    // LUMO_FIXTURE_DIR must be defined as a quoted string, since it is joined with the slash at
    // compile time. An empty name gives the folder itself, which the thread test uses to list it.
    return QStringLiteral(LUMO_FIXTURE_DIR "/") + name;
}

} // namespace

class TestFormulaEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void recognizesFormulas_data();
    void recognizesFormulas();
    void refusesBlankPicture();
    void refusesPicturesWithoutAFormula_data();
    void refusesPicturesWithoutAFormula();
    void weighsTheReadingsCertainty_data();
    void weighsTheReadingsCertainty();
    void decodesWhenOnlyBytesArrive();
    void readsEveryPngKind_data();
    void readsEveryPngKind();
    void answersTheSameFromSeveralThreads();
    void reportsUnusableModel_data();
    void reportsUnusableModel();
    void normalizesSpellings_data();
    void normalizesSpellings();
    void countsTokenEdits();

private:
    // Called directly by the tests, also from several threads at once, and kept until the test
    // object goes.
    std::unique_ptr<FormulaEngine> m_engine;
    std::unique_ptr<Recognizer> m_recognizer; // as the service calls the engine
};

void TestFormulaEngine::initTestCase()
{
    QString error;
    m_engine = FormulaEngine::load(QStringLiteral(LUMO_MODEL_DIR), &error);
    QVERIFY2(m_engine, qPrintable(error));
    // The Recognizer takes over the engine it is given, so it gets one of its own instead of
    // sharing m_engine.
    m_recognizer = std::make_unique<Recognizer>(FormulaEngine::load(QStringLiteral(LUMO_MODEL_DIR), &error));
    QVERIFY2(m_recognizer->isReady(&error), qPrintable(error));
}

void TestFormulaEngine::recognizesFormulas_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("expected");
    QFile expectations(fixture(QStringLiteral("expected.tsv")));
    QVERIFY(expectations.open(QIODevice::ReadOnly));
    for (const QByteArray &line : expectations.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        // Only lines with exactly one tab, a file name and its LaTeX, become rows. The empty piece
        // after a final newline is skipped this way.
        if (fields.size() == 2)
            QTest::newRow(fields[0].constData())
                << QString::fromUtf8(fields[0]) << QString::fromUtf8(fields[1]);
    }
}

void TestFormulaEngine::recognizesFormulas()
{
    QFETCH(QString, file);
    QFETCH(QString, expected);
    const Recognition result = m_engine->recognize(inputFrom(fixture(file)));
    QCOMPARE(result.outcome, Recognition::Outcome::Formula);
    // Both sides are normalized, so a different spelling of the same formula, such as x^2 for
    // x^{2}, does not count as a misreading.
    QCOMPARE(LatexNormalizer::normalize(result.latex), LatexNormalizer::normalize(expected));
    QVERIFY2(result.confidence >= 0 && result.confidence <= 1,
             qPrintable(QString::number(result.confidence)));
    // A short formula read right is not worth a hint (a long one may be: those are where the engine
    // errs most).
    if (expected.size() < 40)
        QVERIFY2(result.confidence >= Recognition::doubtfulBelow,
                 qPrintable(QString::number(result.confidence)));
}

void TestFormulaEngine::refusesBlankPicture()
{
    const Recognition result = m_engine->recognize(inputFrom(fixture(QStringLiteral("blank.png"))));
    // An empty picture is told apart from one that holds something other than a formula, which the
    // next test expects as NotAFormula.
    QCOMPARE(result.outcome, Recognition::Outcome::NothingFound);
    QVERIFY(result.latex.isEmpty());
}

void TestFormulaEngine::refusesPicturesWithoutAFormula_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("English prose") << "prose-en.png";
    QTest::newRow("Chinese prose") << "prose-zh.png";
    QTest::newRow("a photo") << "photo.png";
}

// Said so, rather than forced into LaTeX; the service's path passes the refusal on as it is.
void TestFormulaEngine::refusesPicturesWithoutAFormula()
{
    QFETCH(QString, file);
    const Recognition result = m_engine->recognize(inputFrom(fixture(file)));
    QCOMPARE(result.outcome, Recognition::Outcome::NotAFormula);
    QVERIFY(result.latex.isEmpty());
    // The full sentence is compared, so a change to the wording has to be made here as well.
    QCOMPARE(result.message, QStringLiteral("图片中没有公式：像是一段文字或一张照片，请只框选公式后再识图"));
    QFile png(fixture(file));
    QVERIFY(png.open(QIODevice::ReadOnly));
    QCOMPARE(m_recognizer->recognize(png.readAll()).outcome, Recognition::Outcome::NotAFormula);
}

void TestFormulaEngine::weighsTheReadingsCertainty_data()
{
    QTest::addColumn<QList<double>>("probabilities"); // of the symbols kept, each with a runner-up of 0.01
    QTest::addColumn<int>("uncut");                   // components read as several symbols, left whole
    QTest::addColumn<QString>("latex");
    QTest::addColumn<bool>("doubtful");
    QTest::newRow("all sure") << QList<double>{0.99, 0.98, 0.99, 0.97, 0.99} << 0 << "E=mc^{2}" << false;
    // Differs from the first row in one number only, 0.15 in place of 0.99: a single guess among
    // five symbols is enough for doubt.
    QTest::newRow("one symbol a guess")
        << QList<double>{0.99, 0.98, 0.15, 0.97, 0.99} << 0 << "E=mc^{2}" << true;
    // No symbol here is as weak as 0.15, but five values between 0.5 and 0.6 together must also
    // fall below the threshold.
    QTest::newRow("all middling") << QList<double>{0.6, 0.55, 0.6, 0.5, 0.6} << 0 << "E=mc^{2}" << true;
    // The probabilities are those of the first row, so the two uncut components alone must bring
    // the doubt.
    QTest::newRow("ink not read as one symbol")
        << QList<double>{0.99, 0.98, 0.99, 0.97, 0.99} << 2 << "E=mc^{2}" << true;
}

// The confidence follows the classifier's certainty; the figures are the engine's own, not a
// formula's.
void TestFormulaEngine::weighsTheReadingsCertainty()
{
    QFETCH(QList<double>, probabilities);
    QFETCH(int, uncut);
    QFETCH(QString, latex);
    QFETCH(bool, doubtful);
    ReadingEvidence evidence;
    // All rows use the same height, so the size of the symbols cannot explain a difference between
    // them.
    evidence.noteSymbolHeight(24);
    for (double p : probabilities)
        evidence.addSymbol(p, 0.01);
    for (int i = 0; i < uncut; ++i)
        evidence.addUncut();
    const double confidence = evidence.confidence(latex);
    QVERIFY(confidence >= 0 && confidence <= 1);
    // Comparing the two truth values tests both directions: a sure reading marked doubtful fails
    // just like a doubtful one that passes.
    QVERIFY2((confidence < Recognition::doubtfulBelow) == doubtful, qPrintable(QString::number(confidence)));
}

void TestFormulaEngine::decodesWhenOnlyBytesArrive()
{
    RecognitionInput input = inputFrom(fixture(QStringLiteral("cm-energy.png")));
    // With a null picture the engine has to decode the PNG bytes itself.
    input.picture = QImage();
    QCOMPARE(m_engine->recognize(input).outcome, Recognition::Outcome::Formula);
    // The picture is still null from above, so these bytes are all there is to read.
    input.png = "not a picture";
    QCOMPARE(m_engine->recognize(input).outcome, Recognition::Outcome::NotAPicture);
}

void TestFormulaEngine::readsEveryPngKind_data()
{
    QTest::addColumn<QString>("file");
    // The 8-bit grey cm-fraction.png written again as grey with alpha (ink on transparency), palette,
    // 16-bit grey and 16-bit colour by tests/fuzz/make_engine_pictures.py.
    for (const char *file :
         {"cm-fraction.png", "png-grey-alpha.png", "png-palette.png", "png-grey16.png", "png-rgb16.png"})
        QTest::newRow(file) << QString::fromLatin1(file);
}

void TestFormulaEngine::readsEveryPngKind()
{
    QFETCH(QString, file);
    QFile picture(fixture(file));
    QVERIFY(picture.open(QIODevice::ReadOnly));
    const Recognition result = m_recognizer->recognize(picture.readAll());
    QCOMPARE(result.outcome, Recognition::Outcome::Formula);
    // One expected formula serves all five files, because they show the same picture in different
    // PNG encodings.
    QCOMPARE(LatexNormalizer::normalize(result.latex),
             LatexNormalizer::normalize(QStringLiteral("\\frac{a + b}{2}")));
}

void TestFormulaEngine::answersTheSameFromSeveralThreads()
{
    QStringList files;
    // The list also takes in the pictures without a formula, whose LaTeX is expected to be empty
    // from every thread too.
    for (const QString &name : QDir(fixture(QString())).entryList({QStringLiteral("*.png")}))
        files << name;
    QMap<QString, QString> alone;
    for (const QString &name : files)
        alone.insert(name, m_engine->recognize(inputFrom(fixture(name))).latex);
    // Eight threads at once, each through every picture; each answer must match the lone one.
    const FormulaEngine &engine = *m_engine;
    // The vector gets its full size before any thread starts, so the references stay valid. Each
    // thread writes to its own list only and needs no lock.
    std::vector<QStringList> answers(8);
    std::vector<std::thread> threads;
    for (QStringList &answer : answers) {
        threads.emplace_back([&engine, &files, &answer] {
            for (const QString &name : files)
                answer << engine.recognize(inputFrom(fixture(name))).latex;
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (const QStringList &answer : answers) {
        // Answers are matched to files by position, as every thread went through the same list in
        // the same order. value() gives an empty string where an answer is lacking, not an access
        // past the end.
        for (int i = 0; i < files.size(); ++i)
            QCOMPARE(answer.value(i), alone.value(files[i]));
    }
}

void TestFormulaEngine::reportsUnusableModel_data()
{
    // An empty cell means that the file is not written, and "-" also stands for a folder without a
    // class list. With both cells empty not even the folder is made.
    QTest::addColumn<QString>("classes");
    QTest::addColumn<QByteArray>("model");
    QTest::addColumn<QString>("reason");
    QFile real(QStringLiteral(LUMO_MODEL_DIR "/symbols.onnx"));
    QVERIFY(real.open(QIODevice::ReadOnly));
    const QByteArray onnx = real.readAll();
    QTest::newRow("missing folder") << QString() << QByteArray() << QStringLiteral("does not exist");
    QTest::newRow("no class list") << QStringLiteral("-") << onnx << QStringLiteral("classes.txt");
    QTest::newRow("no network") << QStringLiteral("a\nb\n") << QByteArray() << QStringLiteral("symbols.onnx");
    // The first half of the real network keeps its beginning but breaks off inside the data.
    QTest::newRow("damaged network") << QStringLiteral("a\nb\n") << onnx.left(onnx.size() / 2)
                                     << QStringLiteral("cannot load");
    // Both files are readable by themselves; the error has to come from comparing the two listed
    // classes with what the network gives.
    QTest::newRow("class list of another model")
        << QStringLiteral("a\nb\n") << onnx << QStringLiteral("2 classes");
}

void TestFormulaEngine::reportsUnusableModel()
{
    QFETCH(QString, classes);
    QFETCH(QByteArray, model);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QString folder = dir.path() + QStringLiteral("/model");
    if (!classes.isEmpty() || !model.isEmpty())
        QVERIFY(QDir().mkpath(folder));
    if (!classes.isEmpty() && classes != QLatin1String("-")) {
        QFile file(folder + QStringLiteral("/classes.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file object ends with its block, which flushes and closes it before load opens the
        // folder.
        file.write(classes.toUtf8());
    }
    if (!model.isEmpty()) {
        QFile file(folder + QStringLiteral("/symbols.onnx"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(model);
    }
    QString error;
    QVERIFY(!FormulaEngine::load(folder, &error));
    // The reason is a part of the message that tells this cause from the others, so failing for a
    // different cause does not pass.
    QVERIFY2(error.contains(reason), qPrintable(error));
}

void TestFormulaEngine::normalizesSpellings_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    // The rows marked false matter as much as the true ones: a normalizer that threw away too much
    // would hide real misreadings in the recognition test.
    QTest::addColumn<bool>("same");
    QTest::newRow("spacing") << "x^{2}+1"
                             << "x ^ { 2 } + 1" << true;
    // Three differences at once: the braces around a single token, the order of the two scripts
    // and the braces around the whole.
    QTest::newRow("redundant braces") << "x^2_{i}"
                                      << "{x_{i}^{2}}" << true;
    QTest::newRow("left right") << "\\left( a \\right)"
                                << "(a)" << true;
    QTest::newRow("synonyms") << "a \\le b \\ne c \\to d"
                              << "a\\leq b\\neq c\\rightarrow d" << true;
    // Without braces \\dfrac takes the next two single tokens, here 1 and 2, as numerator and
    // denominator.
    QTest::newRow("display fraction") << "\\dfrac12"
                                      << "\\frac{1}{2}" << true;
    QTest::newRow("prime") << "f^{\\prime}(x)"
                           << "f'(x)" << true;
    QTest::newRow("spacing commands") << "\\int f \\, dx"
                                      << "\\int f dx" << true;
    QTest::newRow("roman function") << "\\operatorname{sin} x"
                                    << "\\sin x" << true;
    QTest::newRow("upright function name") << "\\mathrm{max}(a, b)"
                                           << "\\max(a, b)" << true;
    // A prime written after the subscript equals one written before it, and two \\prime in a
    // superscript equal two marks.
    QTest::newRow("prime after subscript") << "f_{1}'(x) + g_{2}^{\\prime\\prime}"
                                           << "f'_{1}(x) + g''_{2}" << true;
    QTest::newRow("upright letter differs") << "\\mathrm{d}x"
                                            << "dx" << false;
    QTest::newRow("epsilon variants differ") << "\\epsilon"
                                             << "\\varepsilon" << false;
    // The symbols are the same on both sides, but the prime belongs to g on one and to f on the
    // other.
    QTest::newRow("prime on another base") << "f_{1} g'"
                                           << "f'_{1} g" << false;
    QTest::newRow("script level differs") << "x^{2}y"
                                          << "x^{2y}" << false;
    QTest::newRow("root index differs") << "\\sqrt[3]{x}"
                                        << "\\sqrt{3x}" << false;
    QTest::newRow("letter differs") << "a+b"
                                    << "a+d" << false;
    QTest::newRow("same glyph, two names") << "a \\bot b, \\lVert v \\rVert"
                                           << "a \\perp b, \\| v \\|" << true;
    QTest::newRow("arrow over both letters or one") << "\\overrightarrow{AB}"
                                                    << "\\overrightarrow{A} B" << false;
    // Over one letter the rule and the bar are the same thing; the next row shows that over two
    // letters they are not.
    QTest::newRow("rule over one letter is its bar") << "\\overline{X} \\cap \\overline{AB}"
                                                     << "\\bar{X} \\cap \\overline{A B}" << true;
    QTest::newRow("rule over two letters is no bar") << "\\overline{AB}"
                                                     << "\\bar{AB}" << false;
    // Without the group both sides would spell the same letters, so the end of the word has to
    // survive normalizing.
    QTest::newRow("letters inside a word or after it") << "\\text{if}x"
                                                       << "\\text{i}fx" << false;
}

void TestFormulaEngine::normalizesSpellings()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    QCOMPARE(LatexNormalizer::normalize(a) == LatexNormalizer::normalize(b), same);
}

void TestFormulaEngine::countsTokenEdits()
{
    QCOMPARE(LatexNormalizer::tokenDistance(QStringLiteral("x^2"), QStringLiteral("x^{2}")), 0);
    QCOMPARE(LatexNormalizer::tokenDistance(QStringLiteral("a+b"), QStringLiteral("a-b")), 1);
    // The normal form keeps the braces of a script, so four tokens are added: the caret, the
    // opening brace, the 2 and the closing brace.
    QCOMPARE(LatexNormalizer::tokenDistance(QStringLiteral("x"), QStringLiteral("x^{2}")), 4);
    QCOMPARE(LatexNormalizer::tokenDistance(QString(), QStringLiteral("ab")), 2);
}

QTEST_GUILESS_MAIN(TestFormulaEngine)
#include "tst_formulaengine.moc"
