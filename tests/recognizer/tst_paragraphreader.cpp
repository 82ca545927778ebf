#include "formulaengine.h"
#include "paragraphreader.h"
#include "recognizer.h"

#include <QFile>
#include <QtTest>

namespace {

QByteArray fixture(const QString &name)
{
    QFile file(QStringLiteral(LUMO_FIXTURE_DIR "/paragraphs/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Spaces inside formulas (between $ or $$ signs, or \[ and \]) are the engine's own and go; the
// text's stay.
QString withoutFormulaSpaces(const QString &text)
{
    QString out;
    bool inFormula = false;
    for (int i = 0; i < text.size(); ++i) {
        const QString two = text.mid(i, 2);
        if (two == QLatin1String("\\[") || two == QLatin1String("\\]")) {
            inFormula = !inFormula;
            out += text[i++];
        } else if (text[i] == QLatin1Char('$')) {
            inFormula = !inFormula;
            if (text.mid(i, 2) == QLatin1String("$$"))
                out += text[i++];
        }
        if (!(inFormula && text[i] == QLatin1Char(' ')))
            out += text[i];
    }
    return out;
}

} // namespace

// Pictures through the Recognizer with both engines, as the service reads them. The pictures and
// their Markdown are made by tools/paragraph-samples/render.py --fixtures DIR --fixture-dpi 120.
class TestParagraphReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsPictures_data();
    void readsPictures();

private:
    std::unique_ptr<Recognizer> recognizer;
};

void TestParagraphReader::initTestCase()
{
    QString error;
    std::shared_ptr<const RecognitionEngine> formulas =
        FormulaEngine::load(QStringLiteral(LUMO_MODEL_DIR), &error);
    QVERIFY2(formulas, qPrintable(error));
    std::unique_ptr<ParagraphReader> paragraphs = ParagraphReader::load(formulas, QString(), &error);
    QVERIFY2(paragraphs, qPrintable(error));
    recognizer = std::make_unique<Recognizer>(formulas, std::move(paragraphs));
}

void TestParagraphReader::readsPictures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("latex");
    // A Chinese sentence with two inline formulas: joined without spaces.
    QTest::newRow("chinese inline") << "zh-inline"
                                    << "paragraph"
                                    << "已知$a+b=c$，求$x^{2}$的值。";
    // An English definition with a display formula on a line of its own.
    QTest::newRow("english display") << "en-display"
                                     << "paragraph"
                                     << "The sum of the first $n$ integers is\n\\[\nS=\\frac{n(n+1)}{2}\n\\]";
    // An exercise's number and a part's label are text, not formulas.
    QTest::newRow("chinese numbering") << "zh-numbered"
                                       << "paragraph"
                                       << "例12已知$a+b=c$，（1）求$x^{2}$的值。";
    // Full stops in small print, after words and after a formula: punctuation, not a formula's dot.
    QTest::newRow("english stops")
        << "en-stops"
        << "paragraph"
        << "Let $x>0$. Then the sum is positive. Justify every step. Give the proof.";
    // A theorem's number is text, not a formula.
    QTest::newRow("english numbering") << "en-numbered"
                                       << "paragraph"
                                       << "The proof of Theorem 12 has two steps. Prove that $x>0$.";
    // One formula alone keeps the formula path and its LaTeX.
    QTest::newRow("formula") << "formula"
                             << "formula"
                             << "x=\\frac{a+b}{2}";
}

void TestParagraphReader::readsPictures()
{
    QFETCH(QString, name);
    QFETCH(QString, path);
    QFETCH(QString, latex);
    const QString markdown = QString::fromUtf8(fixture(name + QStringLiteral(".md"))).trimmed();
    QVERIFY(!markdown.isEmpty());
    const Recognition read = recognizer->recognize(fixture(name + QStringLiteral(".png")));
    QCOMPARE(read.outcome, Recognition::Outcome::Formula);
    QCOMPARE(read.path, path);
    QCOMPARE(withoutFormulaSpaces(read.text), withoutFormulaSpaces(markdown));
    if (path == QLatin1String("formula"))
        QCOMPARE(QString(read.latex).remove(QLatin1Char(' ')), QString(latex).remove(QLatin1Char(' ')));
    else
        QCOMPARE(withoutFormulaSpaces(read.latex), withoutFormulaSpaces(latex));
}

QTEST_GUILESS_MAIN(TestParagraphReader)
#include "tst_paragraphreader.moc"
