/*
 * Checks the ParagraphScore functions that compare recognised Markdown with what was expected:
 * extracting the text around formulas, counting edits, judging two paragraphs equal and counting
 * matched formulas. Each test reads its inputs and expected result from a table and shares no
 * state with the others. The two symmetric comparisons are called in both argument orders, so a
 * row covers both directions.
 */
#include "paragraphscore.h"

#include <QtTest>

class TestParagraphScore : public QObject
{
    Q_OBJECT

private slots:
    void textOutsideFormulas_data();
    void textOutsideFormulas();
    void editDistance_data();
    void editDistance();
    void sameMarkdown_data();
    void sameMarkdown();
    void formulasFound_data();
    void formulasFound();
};

void TestParagraphScore::textOutsideFormulas_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("text");
    // Spaces beside Chinese text vanish with the formula, whereas English text keeps one space
    // where a run of white space stood.
    QTest::newRow("Chinese around inline formulas") << "已知函数 $f(x)$ 在区间$[0,1]$上"
                                                    << "已知函数在区间上";
    QTest::newRow("Chinese line break") << "这说明\n它是常数。"
                                        << "这说明它是常数。";
    QTest::newRow("space before full-width comma") << "设 x ，则"
                                                   << "设x，则";
    // The formula goes but the space before it stays, which leaves the gap in front of the comma.
    // Runs and the line break shrink to one space, and the leading spaces are dropped.
    QTest::newRow("English runs of spaces") << "  The  area\nis $A=\\pi r^{2}$, where "
                                            << "The area is , where";
    QTest::newRow("display formula") << "We obtain\n$$\nx=1\n$$\nHence"
                                     << "We obtain Hence";
    // The C++ literal holds one backslash before the dollar sign. Such a dollar is text and loses
    // its backslash, while the pair around x is a formula. The space left at the end is trimmed.
    QTest::newRow("escaped dollar") << "costs \\$5 and $x$"
                                    << "costs $5 and";
    QTest::newRow("unclosed dollar") << "costs $5"
                                     << "costs $5";
}

void TestParagraphScore::textOutsideFormulas()
{
    QFETCH(QString, markdown);
    QFETCH(QString, text);
    QCOMPARE(ParagraphScore::textOutsideFormulas(markdown), text);
}

void TestParagraphScore::editDistance_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("distance");
    QTest::newRow("equal") << "已知函数"
                           << "已知函数" << 0;
    QTest::newRow("one Chinese character lost") << "已知函数"
                                                << "已知函" << 1;
    QTest::newRow("one replaced") << "abc"
                                  << "axc" << 1;
    QTest::newRow("from nothing") << ""
                                  << "中文" << 2;
    // U+20000 takes two UTF-16 units in a QString, so counting units would give 2 here. The
    // distance counts whole characters.
    QTest::newRow("character beyond 16 bits counts one") << QString::fromUcs4(U"\U00020000a") << "a" << 1;
    // There is no edit for exchanging neighbours: ab becomes ba by two replacements, or by one
    // removal and one insertion.
    QTest::newRow("swap is two") << "ab"
                                 << "ba" << 2;
}

void TestParagraphScore::editDistance()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, distance);
    QCOMPARE(ParagraphScore::editDistance(a, b), distance);
    QCOMPARE(ParagraphScore::editDistance(b, a), distance);
}

void TestParagraphScore::sameMarkdown_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("runs of spaces") << "a $x$ b"
                                    << "a  $x$\nb" << true;
    QTest::newRow("spaces beside Chinese") << "已知 $f(x)$ 在"
                                           << "已知$f(x)$在" << true;
    // White space between English text and a formula separates words and so counts, unlike the
    // same space beside Chinese in the row above.
    QTest::newRow("English space before a formula") << "is $x$."
                                                    << "is$x$." << false;
    QTest::newRow("English space after a formula") << "$x$ is"
                                                   << "$x$is" << false;
    QTest::newRow("Chinese lines joined") << "中文\n中文"
                                          << "中文中文" << true;
    QTest::newRow("Chinese lines joined with a space") << "中文 中文"
                                                       << "中文中文" << true;
    QTest::newRow("English lines joined") << "line one\nline two"
                                          << "line one line two" << true;
    QTest::newRow("English words run together") << "line one line two"
                                                << "line oneline two" << false;
    // A blank line splits paragraphs and is not the same as a space, while a single line break is,
    // as the joined English lines show.
    QTest::newRow("paragraph break") << "p1\n\np2"
                                     << "p1 p2" << false;
    QTest::newRow("blank line with spaces") << "p1\n  \np2"
                                            << "p1\n\np2" << true;
    // Two differences are forgiven at once: a display formula stands apart with or without blank
    // lines around it, and braces around a single character do not change the formula.
    QTest::newRow("display formula apart or not") << "text\n$$\nx^{2}\n$$\nmore"
                                                  << "text\n\n$$x^2$$\n\nmore" << true;
    QTest::newRow("inline is not display") << "$x^{2}$"
                                           << "$$x^{2}$$" << false;
    QTest::newRow("another formula") << "$a$ and $b$"
                                     << "$a$ and $c$" << false;
    QTest::newRow("a formula missing") << "已知$x>0$，求"
                                       << "已知x>0，求" << false;
    QTest::newRow("another word") << "The area"
                                  << "The arena" << false;
}

void TestParagraphScore::sameMarkdown()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    QCOMPARE(ParagraphScore::sameMarkdown(a, b), same);
    QCOMPARE(ParagraphScore::sameMarkdown(b, a), same);
}

void TestParagraphScore::formulasFound_data()
{
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("found");
    QTest::addColumn<int>("matched");
    // The same formula is listed twice on purpose, so the rows can tell counting each occurrence
    // from counting distinct formulas.
    const QStringList expected{"x^{2}", "x^{2}", "\\frac{1}{2}"};
    // Order, spaces and optional braces do not matter: both spellings of x squared use up one
    // expected entry each, and the fraction makes 3.
    QTest::newRow("all, spelt otherwise") << expected << QStringList{"\\frac{1}{2}", "x^2", "x ^ {2}"} << 3;
    // Two expected entries equal the one found formula, but it is used up by the first match, so
    // the result is 1 and not 2.
    QTest::newRow("one found formula matches once") << expected << QStringList{"x^2"} << 1;
    QTest::newRow("near is not found") << expected << QStringList{"x^{3}", "\\frac{1}{3}"} << 0;
    QTest::newRow("nothing read") << expected << QStringList{} << 0;
}

void TestParagraphScore::formulasFound()
{
    QFETCH(QStringList, expected);
    QFETCH(QStringList, found);
    QFETCH(int, matched);
    QCOMPARE(ParagraphScore::formulasFound(expected, found), matched);
}

// The tests handle strings and no widgets, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(TestParagraphScore)
#include "tst_paragraphscore.moc"
