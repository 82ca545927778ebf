#include "glyphgrouper.h"
#include "layoutanalyzer.h"

#include <QtTest>

#include <algorithm>

namespace {

// Glyphs written as "class/alternative...@x0,y0,x1,y1[,v]", separated by spaces; v is where a
// radical's bar begins.
std::vector<Glyph> glyphsFrom(const QString &text)
{
    std::vector<Glyph> glyphs;
    for (const QString &item : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(QLatin1Char('@'));
        const QStringList box = parts.value(1).split(QLatin1Char(','));
        Glyph glyph;
        // A lone "/" is the slash class, not a list of alternatives.
        const QString classes = parts.value(0);
        glyph.alternatives =
            classes == QLatin1String("/") ? QStringList{classes} : classes.split(QLatin1Char('/'));
        glyph.className = glyph.alternatives.front();
        glyph.info = SymbolTable::info(glyph.className);
        glyph.box = {box.value(0).toDouble(), box.value(1).toDouble(), box.value(2).toDouble(),
                     box.value(3).toDouble()};
        glyph.vinculumStart = box.value(4).toDouble();
        glyphs.push_back(glyph);
    }
    return glyphs;
}

// The grouped glyphs' LaTeX from left to right.
QString readOut(std::vector<Glyph> glyphs)
{
    std::sort(glyphs.begin(), glyphs.end(),
              [](const Glyph &a, const Glyph &b) { return a.box.x0 < b.box.x0; });
    QStringList latex;
    for (const Glyph &g : glyphs)
        latex.append(g.info.latex);
    return latex.join(QLatin1Char(' '));
}

} // namespace

class TestGlyphGrouper : public QObject
{
    Q_OBJECT

private slots:
    void groups_data();
    void groups();
    void readsRows_data();
    void readsRows();
};

void TestGlyphGrouper::groups_data()
{
    QTest::addColumn<QString>("glyphs");
    QTest::addColumn<QString>("expected");
    QTest::newRow("lim in one piece, its i's dot apart") << "infty/m@164,16,225,48 dot@178,16,184,22"
                                                         << "\\lim";
    QTest::newRow("infinity has no dot") << "infty@0,10,40,30 dot@100,25,104,29"
                                         << "\\infty .";
    QTest::newRow("sin with in touching") << "s@0,10,15,30 n/m@17,10,53,30 dot@20,2,25,7"
                                          << "\\sin";
    QTest::newRow("the i of lim keeps its dot from the l")
        << "l@43,68,57,109 1/dotless_i@58,81,72,109 dot@61,68,68,76 m@73,80,116,109"
        << "\\lim";
    QTest::newRow("max with ax read as a root") << "m@337,52,371,70 sqrt/infty@374,52,415,70"
                                                << "\\max";
    QTest::newRow("m before a root is no max") << "m@337,52,371,70 sqrt@374,40,415,76"
                                               << "m \\sqrt";
    QTest::newRow("I with a raised n is no ln") << "I@0,10,10,40 n@13,4,25,22"
                                                << "I n";
    QTest::newRow("cos with its o read as Theta") << "c@437,49,455,71 Theta/o@458,49,479,71 s@481,49,497,71"
                                                  << "\\cos";
    QTest::newRow("i read whole with its dot apart") << "i/dotless_i@136,39,145,60 dot/hbar@139,31,147,36"
                                                     << "i";
    QTest::newRow("ln") << "l@0,10,8,40 n@10,22,30,40"
                        << "\\ln";
    QTest::newRow("exp with its e read as upright e") << "rme@0,22,14,40 x@16,22,30,40 p@32,22,46,48"
                                                      << "\\exp";
    QTest::newRow("cos read as bold letters, its s as a capital")
        << "bfc@437,49,455,71 bfo@458,49,479,71 bfS@481,49,497,71"
        << "\\cos";
    QTest::newRow("det with upright d and e") << "rmd@0,10,16,40 rme@18,22,32,40 t@34,14,44,40"
                                              << "\\det";
    QTest::newRow("m broken in a stem and an n") << "dotless_i/1@52,62,64,88 n/m@63,62,92,88"
                                                 << "m";
    QTest::newRow("m broken in three strokes")
        << "m/n@178,47,185,64 m/n@185,47,194,63 dotless_i/m@194,48,201,64"
        << "m";
    QTest::newRow("m cut in two arches") << "m/n@144,17,152,33 m/n@153,17,168,33"
                                         << "m";
    QTest::newRow("n and m side by side stay") << "n@0,10,22,30 m@26,10,60,30"
                                               << "n m";
    QTest::newRow("i and n touching stay i n") << "dotless_i/1@0,10,6,30 dot@1,2,5,6 n@6,10,26,30"
                                               << "i n";
    QTest::newRow("dot-sized piece inside a letter") << "6@674,21,696,57 dot/j@689,24,695,31"
                                                     << "6";
    QTest::newRow("speck inside a letter") << "alpha@231,33,247,51 i/7@244,34,247,39"
                                           << "\\alpha";
    QTest::newRow("subscript under an overhang stays") << "f@0,0,30,60 3@20,45,32,65"
                                                       << "f 3";
    QTest::newRow("dot beside a letter stays") << "6@674,21,696,57 dot@700,50,706,56"
                                               << "6 .";
    QTest::newRow("J under a dot is j") << "J/dotless_j@433,72,444,99 dot@442,64,446,68"
                                        << "j";
    QTest::newRow("j read as a parenthesis under a dot") << ")/dotless_j@92,29,105,63 dot@100,20,105,25"
                                                         << "j";
    QTest::newRow("wide piece under a dot is no i") << "m/dotless_i@0,10,30,30 dot@25,2,30,7"
                                                    << "m .";
    QTest::newRow("5 broken below its flag") << "5@184,50,193,61 5@186,58,196,69"
                                             << "5";
    QTest::newRow("arm broken off a k") << "k@264,14,279,39 k@271,22,281,28"
                                        << "k";
    QTest::newRow("5 broken at a hairline under its flag") << "5@538,40,551,48 5@537,48,553,66"
                                                           << "5";
    QTest::newRow("5 over 5 as scripts stay two") << "5@0,0,10,12 5@0,12,10,24"
                                                  << "5 5";
    QTest::newRow("italic f f overlapping stay two") << "f@0,0,20,40 f@14,0,34,40"
                                                     << "f f";
    QTest::newRow("5 over 5 in a binomial stay two") << "5@0,0,10,12 5@0,16,10,28"
                                                     << "5 5";
    QTest::newRow("Theta ring and bar") << "o/Theta@154,63,183,93 Theta@163,73,175,82"
                                        << "\\Theta";
    QTest::newRow("o with nothing inside") << "o/Theta@154,63,183,93"
                                           << "o";
    QTest::newRow("hat over a wide capital") << "Z@188,54,222,89 hat@202,40,215,48"
                                             << "\\hat{Z}";
    QTest::newRow("bar over a denominator")
        << "hbar@3,74,125,77 k@52,40,68,64 hbar@55,80,71,83 b@48,90,70,125"
        << "- \\bar{b} k";
    QTest::newRow("bar under a numerator is a fraction bar")
        << "k@52,40,68,64 hbar@50,70,72,73 b@48,80,70,115"
        << "b - k";
    QTest::newRow("small s beside a capital") << "A@0,0,20,30 s/S@25,10,40,30"
                                              << "A s";
    QTest::newRow("capital S beside a capital") << "A@0,0,20,30 s/S@25,1,40,30"
                                                << "A S";
    QTest::newRow("capital X beside a small letter") << "a@0,10,14,30 x/X@18,0,38,30"
                                                     << "a X";
    QTest::newRow("J read as an integral") << "A@38,14,69,45 int/I@72,15,90,54"
                                           << "A J";
    QTest::newRow("I reaching below a capital's baseline is J") << "A@38,14,69,45 I/int@72,15,90,54"
                                                                << "A J";
    QTest::newRow("I beside a superscript stays I") << "6@680,26,701,57 I@702,23,723,57 V@729,21,754,44"
                                                    << "6 I V";
    QTest::newRow("integral beside a capital") << "int@76,16,106,89 A@110,16,140,47"
                                               << "\\int A";
    QTest::newRow("square m is an n") << "m/n@0,10,17,27"
                                      << "n";
    QTest::newRow("n cut in two pieces read as m") << "m/n@35,95,45,112 m/n/dotless_i@45,95,52,112"
                                                   << "n";
    QTest::newRow("wide m stays") << "m@0,10,30,27"
                                  << "m";
    QTest::newRow("chi on the baseline of a capital is x") << "D@0,0,20,30 chi/x@24,12,40,30"
                                                           << "D x";
    QTest::newRow("chi reaching below the baseline stays") << "D@0,0,20,30 chi@24,12,40,38"
                                                           << "D \\chi";
    QTest::newRow("l against a digit is 1") << "2@0,0,14,30 l/1@16,0,22,30"
                                            << "2 1";
    QTest::newRow("l beside a letter stays") << "a@0,10,14,30 l/1@16,0,22,30"
                                             << "a l";
}

void TestGlyphGrouper::groups()
{
    QFETCH(QString, glyphs);
    QFETCH(QString, expected);
    QCOMPARE(readOut(GlyphGrouper::group(glyphsFrom(glyphs))), expected);
}

void TestGlyphGrouper::readsRows_data()
{
    QTest::addColumn<QString>("glyphs");
    QTest::addColumn<QString>("expected");
    // Cap height 30 on the baseline y = 30; scripts set 0.7 times smaller.
    QTest::newRow("subscript beside its base") << "Y@0,0,30,30 m@32,22,46,36 +@47,24,55,32 4@56,15,66,36"
                                               << "Y_{m + 4}";
    QTest::newRow("slash reaching below the baseline ends a subscript")
        << "Y@0,0,30,30 m@32,22,46,36 +@47,24,55,32 4@56,15,66,36 /@68,-3,78,41 mu@80,10,96,39"
        << "Y_{m + 4} / \\mu";
    QTest::newRow("small slash continues a subscript")
        << "Y@0,0,30,30 m@32,22,46,36 /@47,13,53,38 4@56,15,66,36"
        << "Y_{m / 4}";
    QTest::newRow("small z dipping below the baseline read as a capital")
        << "2@0,0,20,30 5@22,0,42,30 Z@44,10,60,33 3@62,20,74,41"
        << "2 5 z_{3}";
    // A root 40 high whose bar begins at x = 14, with an index in the notch left of it.
    QTest::newRow("root with an index") << "sqrt@0,10,60,50,14 3@2,2,12,22 x@20,25,40,45"
                                        << "\\sqrt[3]{x}";
    QTest::newRow("capital subscript stays capital") << "2@0,0,20,30 A@22,0,42,30 Z@44,16,58,37"
                                                     << "2 A_{Z}";
}

void TestGlyphGrouper::readsRows()
{
    QFETCH(QString, glyphs);
    QFETCH(QString, expected);
    QCOMPARE(LayoutAnalyzer::toLatex(glyphsFrom(glyphs)), expected);
}

QTEST_GUILESS_MAIN(TestGlyphGrouper)
#include "tst_glyphgrouper.moc"
