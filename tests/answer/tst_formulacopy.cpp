/*
 * Checks the path from a service reply to the text that is copied: RecognitionResult::read picks
 * LaTeX and MathML out of the JSON, and FormulaCopy strips the delimiters and wraps the formula in
 * the form asked for. Markdown stands apart, as it returns the whole text untouched. The tests are
 * tables of input and expected output that share no state, so they can run in any order.
 */
#include "answer/formulacopy.h"
#include "answer/recognitionresult.h"

#include <QJsonDocument>
#include <QtTest>

// The forms the last formula is copied in, and where a reply's LaTeX and MathML come from.
class TestFormulaCopy : public QObject
{
    Q_OBJECT

private slots:
    void forms_data();
    void forms();
    void nothingToCopy();
    void markdownIsTheTextAsItCame_data();
    void markdownIsTheTextAsItCame();
    void formulaFromReply_data();
    void formulaFromReply();
};

void TestFormulaCopy::forms_data()
{
    // One source formula per row, and the four texts it has to give, in the order in which forms()
    // indexes them.
    QTest::addColumn<QString>("latex");
    QTest::addColumn<QStringList>("expected"); // LaTeX, $…$, $$…$$, \[…\]

    QTest::newRow("bare") << "x^{2}" << QStringList{"x^{2}", "$x^{2}$", "$$x^{2}$$", "\\[x^{2}\\]"};
    QTest::newRow("surrounding space") << "  a+b \n" << QStringList{"a+b", "$a+b$", "$$a+b$$", "\\[a+b\\]"};
    // Delimiters already present come off before new ones go on; otherwise the inline form would
    // be $$\frac{1}{2}$$, which means display.
    QTest::newRow("already inline") << "$\\frac{1}{2}$"
                                    << QStringList{"\\frac{1}{2}", "$\\frac{1}{2}$", "$$\\frac{1}{2}$$",
                                                   "\\[\\frac{1}{2}\\]"};
    QTest::newRow("already display") << "$$ y $$" << QStringList{"y", "$y$", "$$y$$", "\\[y\\]"};
    QTest::newRow("already bracketed") << "\\[ z \\]" << QStringList{"z", "$z$", "$$z$$", "\\[z\\]"};
    QTest::newRow("already in parentheses") << "\\( z \\)" << QStringList{"z", "$z$", "$$z$$", "\\[z\\]"};
    // Opening and closing delimiters are stripped only as a matching pair. A mismatched pair
    // counts as part of the formula, so the new delimiters go around all of it.
    QTest::newRow("\\( closed by \\] stays as it is")
        << "\\( z \\]" << QStringList{"\\( z \\]", "$\\( z \\]$", "$$\\( z \\]$$", "\\[\\( z \\]\\]"};
    QTest::newRow("\\[ closed by \\) stays as it is")
        << "\\[ z \\)" << QStringList{"\\[ z \\)", "$\\[ z \\)$", "$$\\[ z \\)$$", "\\[\\[ z \\)\\]"};
    // The outer $ signs do match here, but the text opens with $$. Left whole, it gains one $ at
    // each end in the inline form, giving $$$ z $$.
    QTest::newRow("$$ closed by $ stays as it is")
        << "$$ z $" << QStringList{"$$ z $", "$$$ z $$", "$$$$ z $$$", "\\[$$ z $\\]"};
    // The first and last $ belong to different formulas. Stripping them would leave a$ and $b,
    // which is broken.
    QTest::newRow("two formulas stay as they are")
        << "$a$ and $b$"
        << QStringList{"$a$ and $b$", "$$a$ and $b$$", "$$$a$ and $b$$$", "\\[$a$ and $b$\\]"};
}

void TestFormulaCopy::forms()
{
    QFETCH(QString, latex);
    QFETCH(QStringList, expected);
    // The MathML has a space before it and a newline after it, to show that it is trimmed like the
    // LaTeX.
    const FormulaCopy copy(latex, QStringLiteral(" <math><mi>x</mi></math>\n"));
    QCOMPARE(copy.text(FormulaCopy::Latex), expected.at(0));
    QCOMPARE(copy.text(FormulaCopy::InlineMath), expected.at(1));
    QCOMPARE(copy.text(FormulaCopy::DisplayMath), expected.at(2));
    QCOMPARE(copy.text(FormulaCopy::BracketDisplay), expected.at(3));
    QCOMPARE(copy.text(FormulaCopy::MathML), QStringLiteral("<math><mi>x</mi></math>"));
}

void TestFormulaCopy::nothingToCopy()
{
    const FormulaCopy none;
    const FormulaCopy latexOnly(QStringLiteral("x"), QString());
    // Not empty as given, but nothing remains once the spaces and the pair of $ are removed, so it
    // has to count as no formula.
    const FormulaCopy blank(QStringLiteral("  $ $ "), QString());
    for (FormulaCopy::Form form : FormulaCopy::kForms) {
        QVERIFY(!none.isAvailable(form));
        QVERIFY(none.text(form).isEmpty());
        QVERIFY(!blank.isAvailable(form));
        // The LaTeX forms can all be built from the formula alone, while MathML and Markdown each
        // need a source of their own.
        QCOMPARE(latexOnly.isAvailable(form), form != FormulaCopy::MathML && form != FormulaCopy::Markdown);
    }
}

void TestFormulaCopy::markdownIsTheTextAsItCame_data()
{
    QTest::addColumn<QString>("latex");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("available");
    QTest::newRow("one formula") << "x^{2}"
                                 << "$x^{2}$" << true;
    // Without a single formula the LaTeX is empty, yet the paragraph can still be copied as
    // Markdown.
    QTest::newRow("a paragraph, no single formula")
        << ""
        << "圆的面积是 $A=\\pi r^2$。\n\n$$\nA=\\pi r^2\n$$" << true;
    // Spaces at the ends survive here, unlike in the LaTeX forms, which are trimmed.
    QTest::newRow("spaces kept") << "y"
                                 << "  $y$ \n"
                                 << true;
    QTest::newRow("no text") << "y"
                             << "" << false;
    QTest::newRow("blank text") << "y"
                                << " \n " << false;
}

void TestFormulaCopy::markdownIsTheTextAsItCame()
{
    QFETCH(QString, latex);
    QFETCH(QString, text);
    QFETCH(bool, available);
    const FormulaCopy copy(latex, QString(), text);
    QCOMPARE(copy.isAvailable(FormulaCopy::Markdown), available);
    // Blank text is unavailable and reads as empty, so its spaces are not handed out either.
    QCOMPARE(copy.text(FormulaCopy::Markdown), available ? text : QString());
    // Availability of LaTeX follows the formula alone, whatever the text holds.
    QCOMPARE(copy.isAvailable(FormulaCopy::Latex), !latex.isEmpty());
}

void TestFormulaCopy::formulaFromReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("latex");
    QTest::addColumn<QString>("mathml");

    // latex_styled is used even though text is present. In data the asciimath entry is passed
    // over, and the type is found although it is spelled with capitals.
    QTest::newRow("latex_styled and mathml")
        << QByteArray(R"({"text":"$x$ y","latex_styled":"x^2","data":[{"type":"asciimath","value":"x"},)"
                      R"({"type":"MathML","value":"<math/>"}]})")
        << "x^2"
        << "<math/>";
    // With no latex_styled, text serves as the source if it is one formula as a whole. JSON turns
    // the doubled backslash into a single one, and the $$ pair is stripped.
    QTest::newRow("text that is one formula")
        << QByteArray(R"({"text":"$$\\sqrt{2}$$"})") << "\\sqrt{2}" << QString();
    QTest::newRow("text with prose: no formula")
        << QByteArray(R"({"text":"area $a$ is $b$"})") << QString() << QString();
    // A number in place of the MathML string is dropped, without affecting the LaTeX.
    QTest::newRow("mathml not a string")
        << QByteArray(R"({"latex_styled":"a","data":[{"type":"mathml","value":3}]})") << "a" << QString();
}

void TestFormulaCopy::formulaFromReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, latex);
    QFETCH(QString, mathml);
    // The second argument says whether the recognition was accepted; the same reply is read again
    // below with false.
    const RecognitionResult result = RecognitionResult::read(QJsonDocument::fromJson(reply).object(), true);
    QCOMPARE(FormulaCopy(result.latex, result.mathml).latex(), latex);
    QCOMPARE(result.mathml, mathml);
    // A refused recognition has nothing to copy.
    const RecognitionResult refused = RecognitionResult::read(QJsonDocument::fromJson(reply).object(), false);
    QVERIFY(refused.latex.isEmpty() && refused.mathml.isEmpty());
}

QTEST_GUILESS_MAIN(TestFormulaCopy)
#include "tst_formulacopy.moc"
