/*
 * Feeds hand-written symbol boxes to the grouping and layout steps and compares the LaTeX, without
 * a picture or a model. The rows use a small notation that glyphsFrom turns into glyphs, and
 * gridGlyphs writes that notation for matrices. One test reads the grouped glyphs one by one, one
 * gives the glyphs to the layout ungrouped, and two run grouping and then layout. In the boxes y
 * grows downward, so a baseline is a larger number than the top of a letter. Many rows come as
 * near pairs that differ in a box or a class and mark where a rule stops.
 */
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
        // For "sqrt@0,10,60,50,14" the class is sqrt, the box runs from x 0 to 60 and y 10 to 50,
        // and the bar begins at x 14. Missing numbers are read as 0 without complaint, so a typing
        // slip in a row shows only in its result.
        const QStringList parts = item.split(QLatin1Char('@'));
        const QStringList box = parts.value(1).split(QLatin1Char(','));
        Glyph glyph;
        // A lone "/" is the slash class, not a list of alternatives.
        const QString classes = parts.value(0);
        glyph.alternatives =
            classes == QLatin1String("/") ? QStringList{classes} : classes.split(QLatin1Char('/'));
        // The first alternative is taken as the reading and decides the symbol information, so
        // "n/m" and "m/n" are different glyphs.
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
    // Ordered by left edge alone, so the expected text of a stacked row follows x0 and not the
    // reading order: a bar that begins left of the letter above it comes first.
    std::sort(glyphs.begin(), glyphs.end(),
              [](const Glyph &a, const Glyph &b) { return a.box.x0 < b.box.x0; });
    QStringList latex;
    for (const Glyph &g : glyphs)
        latex.append(g.info.latex);
    return latex.join(QLatin1Char(' '));
}

// A grid of one-symbol cells ("_" for an empty one) set as a matrix sets them: cells 20 high (cap
// height 20), rows 35 apart, columns 40 apart, between delimiters as tall as the grid ("||" a
// double bar, "." none), as glyphs written for glyphsFrom.
QString gridGlyphs(const QString &open, const QStringList &rows, const QString &close)
{
    QStringList items;
    // Two rows give delimiters 70 high.
    const int height = 35 * int(rows.size());
    auto delimiter = [&](const QString &name, int x) {
        // The two bars are 3 wide with 3 between them: from x 0 to 3 and from 6 to 9 at the
        // opening side.
        if (name == QLatin1String("||"))
            items << QStringLiteral("|@%1,0,%2,%3 |@%4,0,%5,%3")
                         .arg(x)
                         .arg(x + 3)
                         .arg(height)
                         .arg(x + 6)
                         .arg(x + 9);
        else if (name != QLatin1String("."))
            items << QStringLiteral("%1@%2,0,%3,%4").arg(name).arg(x).arg(x + 10).arg(height);
    };
    delimiter(open, 0);
    int columns = 0;
    for (int r = 0; r < rows.size(); ++r) {
        const QStringList cells = rows[r].split(QLatin1Char(' '));
        // The widest row sets the place of the closing delimiter, so rows may differ in length.
        columns = std::max(columns, int(cells.size()));
        for (int c = 0; c < cells.size(); ++c) {
            // An empty cell adds no glyph but still counts as a column, so its neighbours keep
            // their places. The cell in the second row and second column gets the box 60,43,72,63.
            if (cells[c] != QLatin1String("_"))
                items << QStringLiteral("%1@%2,%3,%4,%5")
                             .arg(cells[c])
                             .arg(20 + 40 * c)
                             .arg(8 + 35 * r)
                             .arg(32 + 40 * c)
                             .arg(28 + 35 * r);
        }
    }
    // With two columns this is x 82. The last cell ends at 72, so the gap of 10 equals the one
    // between a single opening delimiter and the first cell.
    delimiter(close, 40 * columns + 2);
    return items.join(QLatin1Char(' '));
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
    void readsFigures_data();
    void readsFigures();
    void readsStructures_data();
    void readsStructures();
};

void TestGlyphGrouper::groups_data()
{
    QTest::addColumn<QString>("glyphs");
    QTest::addColumn<QString>("expected");
    // The whole word is one box read as infinity, with m as second choice. The dot at its upper
    // edge tells it from the infinity of the next row, whose dot stands 60 to the right.
    QTest::newRow("lim in one piece, its i's dot apart") << "infty/m@164,16,225,48 dot@178,16,184,22"
                                                         << "\\lim";
    QTest::newRow("infinity has no dot") << "infty@0,10,40,30 dot@100,25,104,29"
                                         << "\\infty .";
    // The piece is 36 wide and 20 high and has a dot above its left part, so it holds both i and
    // n.
    QTest::newRow("sin with in touching") << "s@0,10,15,30 n/m@17,10,53,30 dot@20,2,25,7"
                                          << "\\sin";
    // The dot begins at the height of the l, but its x range of 61 to 68 lies over the stem at 58
    // to 72.
    QTest::newRow("the i of lim keeps its dot from the l")
        << "l@43,68,57,109 1/dotless_i@58,81,72,109 dot@61,68,68,76 m@73,80,116,109"
        << "\\lim";
    // The wrong root has the height of the m, from 52 to 70, and infinity as second choice. In the
    // next row the root is taller, from 40 to 76, has no second choice and stays a root.
    QTest::newRow("max with ax read as a root") << "m@337,52,371,70 sqrt/infty@374,52,415,70"
                                                << "\\max";
    QTest::newRow("m before a root is no max") << "m@337,52,371,70 sqrt@374,40,415,76"
                                               << "m \\sqrt";
    QTest::newRow("I with a raised n is no ln") << "I@0,10,10,40 n@13,4,25,22"
                                                << "I n";
    QTest::newRow("cos with its o read as Theta") << "c@437,49,455,71 Theta/o@458,49,479,71 s@481,49,497,71"
                                                  << "\\cos";
    // The body is already read as i, so its dot must be absorbed and not left over as a full stop.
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
    // The stem and the n overlap by 1 and share their top and bottom, so they are one letter. A
    // stem with its own dot, as in the row of touching i and n, stays separate.
    QTest::newRow("m broken in a stem and an n") << "dotless_i/1@52,62,64,88 n/m@63,62,92,88"
                                                 << "m";
    QTest::newRow("m broken in three strokes")
        << "m/n@178,47,185,64 m/n@185,47,194,63 dotless_i/m@194,48,201,64"
        << "m";
    // The pieces are 8 and 15 wide with a gap of 1. The n and m of the next row are 22 and 34
    // wide, 4 apart, and stay two letters.
    QTest::newRow("m cut in two arches") << "m/n@144,17,152,33 m/n@153,17,168,33"
                                         << "m";
    QTest::newRow("n and m side by side stay") << "n@0,10,22,30 m@26,10,60,30"
                                               << "n m";
    QTest::newRow("i and n touching stay i n") << "dotless_i/1@0,10,6,30 dot@1,2,5,6 n@6,10,26,30"
                                               << "i n";
    // The small piece lies wholly inside the box of the 6 and is dropped. Further down the same 6
    // has a dot 4 to the right of its box, and that one stays.
    QTest::newRow("dot-sized piece inside a letter") << "6@674,21,696,57 dot/j@689,24,695,31"
                                                     << "6";
    QTest::newRow("speck inside a letter") << "alpha@231,33,247,51 i/7@244,34,247,39"
                                           << "\\alpha";
    // The boxes overlap by 10 across, but the 3 reaches 5 below the f, so it is no piece lying
    // inside the letter.
    QTest::newRow("subscript under an overhang stays") << "f@0,0,30,60 3@20,45,32,65"
                                                       << "f 3";
    QTest::newRow("dot beside a letter stays") << "6@674,21,696,57 dot@700,50,706,56"
                                               << "6 .";
    QTest::newRow("J under a dot is j") << "J/dotless_j@433,72,444,99 dot@442,64,446,68"
                                        << "j";
    // A parenthesis becomes a j only with both hints: j without its dot among the alternatives,
    // and a dot above it.
    QTest::newRow("j read as a parenthesis under a dot") << ")/dotless_j@92,29,105,63 dot@100,20,105,25"
                                                         << "j";
    // The piece is 30 wide and 20 high, too broad for a stem, although a dotless i is among its
    // alternatives.
    QTest::newRow("wide piece under a dot is no i") << "m/dotless_i@0,10,30,30 dot@25,2,30,7"
                                                    << "m .";
    // The two boxes overlap by 3 in height and nearly share their width, so they are flag and bowl
    // of one digit.
    QTest::newRow("5 broken below its flag") << "5@184,50,193,61 5@186,58,196,69"
                                             << "5";
    QTest::newRow("arm broken off a k") << "k@264,14,279,39 k@271,22,281,28"
                                        << "k";
    // The pieces only touch at y 48 and are of unequal height, 8 and 18. In the next row two fives
    // also touch but are both 12 high, which makes them two digits.
    QTest::newRow("5 broken at a hairline under its flag") << "5@538,40,551,48 5@537,48,553,66"
                                                           << "5";
    QTest::newRow("5 over 5 as scripts stay two") << "5@0,0,10,12 5@0,12,10,24"
                                                  << "5 5";
    QTest::newRow("italic f f overlapping stay two") << "f@0,0,20,40 f@14,0,34,40"
                                                     << "f f";
    QTest::newRow("5 over 5 in a binomial stay two") << "5@0,0,10,12 5@0,16,10,28"
                                                     << "5 5";
    // The ring alone is read as o, as the next row shows; only the small bar inside it makes it a
    // Theta.
    QTest::newRow("Theta ring and bar") << "o/Theta@154,63,183,93 Theta@163,73,175,82"
                                        << "\\Theta";
    QTest::newRow("o with nothing inside") << "o/Theta@154,63,183,93"
                                           << "o";
    // The hat is 13 wide and the Z 34, so an accent is matched by its place over the letter and
    // not by its width.
    QTest::newRow("hat over a wide capital") << "Z@188,54,222,89 hat@202,40,215,48"
                                             << "\\hat{Z}";
    // There are two bars: the short one close above b becomes its accent, and the long one stays a
    // bar for the layout. Sorted by left edge the result is bar, b, k.
    QTest::newRow("bar over a denominator")
        << "hbar@3,74,125,77 k@52,40,68,64 hbar@55,80,71,83 b@48,90,70,125"
        << "- \\bar{b} k";
    // This bar has the k above it and the b below it, so it must not be taken as the accent of b.
    QTest::newRow("bar under a numerator is a fraction bar")
        << "k@52,40,68,64 hbar@50,70,72,73 b@48,80,70,115"
        << "b - k";
    // The s is 20 high beside a capital of 30. In the next row the same classes 29 high give the
    // capital S, so size decides between shapes that look alike.
    QTest::newRow("small s beside a capital") << "A@0,0,20,30 s/S@25,10,40,30"
                                              << "A s";
    QTest::newRow("capital S beside a capital") << "A@0,0,20,30 s/S@25,1,40,30"
                                                << "A S";
    QTest::newRow("capital X beside a small letter") << "a@0,10,14,30 x/X@18,0,38,30"
                                                     << "a X";
    // It begins level with the A but ends at 54, which is 9 below the baseline at 45. A real
    // integral, a few rows down, is 73 high beside a capital of 31.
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
    // The halves are 10 and 7 wide, together 17 by 17: as square as the n of the row before, where
    // an m is 30 by 17.
    QTest::newRow("n cut in two pieces read as m") << "m/n@35,95,45,112 m/n/dotless_i@45,95,52,112"
                                                   << "n";
    QTest::newRow("wide m stays") << "m@0,10,30,27"
                                  << "m";
    // The letter ends on the baseline of the D at 30, where x ends. In the next row it reaches 38,
    // as a chi does.
    QTest::newRow("chi on the baseline of a capital is x") << "D@0,0,20,30 chi/x@24,12,40,30"
                                                           << "D x";
    QTest::newRow("chi reaching below the baseline stays") << "D@0,0,20,30 chi@24,12,40,38"
                                                           << "D \\chi";
    // The box is the same in this row and the next; only the neighbour, a digit or a letter,
    // decides.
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
    // This slash is 44 high, taller than the Y, and takes the reading back to the main line, so
    // the mu is no subscript. The slash of the next row is 25 high and stays in the subscript.
    QTest::newRow("slash reaching below the baseline ends a subscript")
        << "Y@0,0,30,30 m@32,22,46,36 +@47,24,55,32 4@56,15,66,36 /@68,-3,78,41 mu@80,10,96,39"
        << "Y_{m + 4} / \\mu";
    QTest::newRow("small slash continues a subscript")
        << "Y@0,0,30,30 m@32,22,46,36 /@47,13,53,38 4@56,15,66,36"
        << "Y_{m / 4}";
    // The Z is 23 high and ends 3 below the baseline, between capital and script size. It is read
    // as a small z on the main line, and only the 3 is its subscript.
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
    // No grouping happens here, so a failure points to the layout and each glyph must already be a
    // whole symbol.
    QCOMPARE(LayoutAnalyzer::toLatex(glyphsFrom(glyphs)), expected);
}

void TestGlyphGrouper::readsFigures_data()
{
    QTest::addColumn<QString>("glyphs");
    QTest::addColumn<QString>("expected");
    // Boxes as the engine finds them in LaTeX renders at 32 px to the em.
    QTest::newRow("three dots on the baseline") << "1@21,19,47,70 comma@59,61,69,84 2@92,19,124,70 "
                                                   "comma@133,61,144,84 dot@167,61,176,70 dot@200,61,209,70 "
                                                   "dot@234,61,243,70 comma@268,61,278,84 n@299,35,341,70"
                                                << "1 , 2 , \\ldots , n";
    QTest::newRow("three dots on the axis") << "a@14,22,40,47 1@45,29,60,56 +@80,14,117,52 dot@137,30,143,37 "
                                               "dot@162,30,169,37 dot@186,30,193,37 +@212,14,249,52 "
                                               "a@266,22,292,47 n@295,38,319,56"
                                            << "a_{1} + \\cdots + a_{n}";
    // The dots are separated by digits and so make no group of three; the last one ends the row as
    // a plain point.
    QTest::newRow("decimal points between digits stay") << "1@0,0,14,30 dot@17,25,22,30 5@25,0,39,30 "
                                                           "dot@42,25,47,30 3@50,0,64,30 dot@67,25,72,30"
                                                        << "1 . 5 . 3 .";
    QTest::newRow("three dots one under another") << "dot@34,34,49,49 dot@34,86,49,101 dot@34,138,49,153"
                                                  << "\\vdots";
    // From dot to dot it goes 48 and 52 to the right and 40 and 36 down. The row above moves only
    // downward and gives \\vdots.
    QTest::newRow("three dots down a diagonal") << "dot@34,34,49,49 dot@82,74,97,89 dot@134,110,149,125"
                                                << "\\ddots";
    // One dot is above and two are below. The next row has two above and one below and means
    // because.
    QTest::newRow("therefore") << "dot@35,111,50,126 dot@67,55,82,70 dot@99,111,114,126 x@155,59,221,117 "
                                  "hbar@267,67,353,74 hbar@267,94,353,101 1@406,31,451,117"
                               << "\\therefore x = 1";
    QTest::newRow("because") << "dot@35,55,50,70 dot@99,55,114,70 dot@67,111,82,126 y@155,59,216,141 "
                                "hbar@263,67,349,74 hbar@263,94,349,101 2@393,31,446,117"
                             << "\\because y = 2";
    // The ring is 10 by 9 and high beside the digits. The zero in the next row is 15 high, about
    // 0.7 of the digits, and stays an exponent.
    QTest::newRow("ring raised after a number is a degree") << "9@8,11,22,32 0@24,11,38,32 o@41,9,51,18"
                                                            << "9 0^{\\circ}";
    QTest::newRow("script-sized zero raised after a number stays")
        << "1@8,11,22,32 0@24,11,38,32 0@41,2,51,17"
        << "1 0^{0}";
    QTest::newRow("dot and two dots over letters") << "x@15,25,43,50 dot@28,13,35,20 +@61,17,98,55 "
                                                      "y@114,25,140,61 dot@121,13,128,20 dot@132,13,139,19"
                                                   << "\\dot{x} + \\ddot{y}";
    // The middle of the arrow, 74, is close to that of the a, 76, so the m before it stays free.
    QTest::newRow("arrow over the letter it is centred on") << "m@15,29,60,54 a@63,29,89,54 arrow@62,14,86,26"
                                                            << "m \\vec{a}";
    // The short bar ends at x 17 where the arrow begins. Together they run from 10 to 54, which
    // covers both letters.
    QTest::newRow("arrow over two letters") << "A@8,23,30,46 hbar@10,15,17,17 arrow@17,8,54,22 B@32,22,55,46"
                                            << "\\overrightarrow{A B}";
    QTest::newRow("tilde over a bar") << "a@14,27,40,52 sim@59,25,97,38 hbar@60,47,96,50 b@115,13,136,52"
                                      << "a \\simeq b";
    QTest::newRow("tilde over two bars") << "a@24,47,70,91 sim@104,27,169,52 hbar@104,56,169,62 "
                                            "hbar@104,76,169,82 b@201,23,238,91"
                                         << "a \\cong b";
    QTest::newRow("two integral signs") << "int@0,0,20,60 int@14,0,34,60 f@40,15,55,45"
                                        << "\\iint f";
    QTest::newRow("double bars against their content") << "|@8,8,10,40 |@14,8,16,40 x@21,18,37,32 "
                                                          "|@42,8,44,40 |@48,8,50,40"
                                                       << "\\| x \\|";
    // Content and bars are 5 apart, so the bars pair up around x. The row with \\parallel leaves
    // 14 on each side of a single double bar, which makes it a relation.
    QTest::newRow("double bars inside a product") << "a@0,18,12,32 |@17,8,19,40 |@23,8,25,40 x@30,18,44,32 "
                                                     "|@49,8,51,40 |@55,8,57,40 b@62,18,76,32"
                                                  << "a \\| x \\| b";
    QTest::newRow("double bars ending the formula") << "|@8,8,10,40 |@14,8,16,40 m@20,18,40,32 "
                                                       "|@48,8,50,40 |@54,8,56,40"
                                                    << "\\| m \\|";
    QTest::newRow("double bar spaced as a relation") << "A@8,9,30,32 B@32,10,55,32 |@69,8,71,40 "
                                                        "|@75,8,77,40 C@91,10,114,32 D@116,10,141,32"
                                                     << "A B \\parallel C D";
    QTest::newRow("bars around a digit stay") << "|@8,8,10,40 1@12,12,18,36 |@20,8,22,40"
                                              << "| 1 |";
    // The bar has 14 free on each side and stands between set braces, hence \\mid and not a plain
    // bar.
    QTest::newRow("bar inside set braces") << "lbrace@8,8,20,40 x@23,18,39,32 |@53,8,54,40 x@68,18,84,32 "
                                              ">@97,15,116,33 0@128,11,142,32 rbrace@145,8,157,40"
                                           << "\\{ x \\mid x > 0 \\}";
    QTest::newRow("word before a letter keeps its space")
        << "dotless_i@8,16,15,30 dot@9,9,13,12 f@17,8,28,30 x@38,16,54,30 >@67,13,86,31 0@99,9,113,30"
        << "\\text{if } x > 0";
    // Some letters carry a wrong first reading, W for w among them, and the word still has to come
    // out. The 1 and 7 stay separate digits outside it.
    QTest::newRow("word after a comma takes no space")
        << "p@8,20,33,50 hbar@49,24,80,26 hbar@49,33,80,35 1@100,10,116,41 7@121,9,142,42 "
           "comma@169,36,175,50 "
           "o/Theta@188,20,209,42 t@211,12,226,42 h@229,8,253,41 e@255,20,274,42 r/T/Gamma@276,20,292,41 "
           "W@294,21,326,42 dotless_i@328,20,339,41 dot@330,10,336,15 s@341,20,357,42 e@360,20,379,42"
        << "p = 1 7 , \\text{otherwise}";
    // The W is 20 high like the o and r beside it, so it is a small w.
    QTest::newRow("small w read as a capital starts a word") << "W@0,20,20,40 o@22,20,40,40 r@42,20,54,40 "
                                                                "k@56,8,74,40"
                                                             << "\\text{work}";
    QTest::newRow("words in a fraction")
        << "s@13,63,32,88 p@36,63,64,98 e@66,63,88,88 e@90,63,112,88 d@115,49,143,88 hbar@162,66,199,70 "
           "hbar@162,78,199,81 d@226,13,254,52 dotless_i@257,27,270,52 dot@259,15,266,21 s@272,27,291,52 "
           "t@294,17,313,52 a@315,27,342,52 n@343,27,371,52 c@374,27,395,52 e@398,27,419,52 "
           "hbar@224,72,421,76 t@268,91,287,126 dotless_i@290,101,302,126 dot@292,89,299,95 "
           "m@305,101,349,126 e@351,101,373,126"
        << "\\text{speed} = \\frac{\\text{distance}}{\\text{time}}";
    // The spacing is that of a word, but the letters are not joined unless the word is listed.
    QTest::newRow("letters spelling no listed word stay") << "a@14,27,40,52 s@42,27,60,52"
                                                          << "a s";
    QTest::newRow("mod inside parentheses")
        << "a@13,30,40,55 hbar@59,29,96,32 hbar@59,40,96,43 hbar@59,50,96,53 b@115,17,136,55 "
           "(@197,14,210,68 m@214,30,257,55 o/Theta@260,30,285,55 d@289,17,317,55 n@337,30,367,55 "
           ")@371,13,384,69"
        << "a \\equiv b \\pmod{n}";
    QTest::newRow("integral signs with a limit") << "int@9,8,22,42 int@19,8,32,42 D@27,34,35,42 w@40,21,51,28"
                                                 << "\\iint_{D} w";
    // The mark begins at 28, low beside the p, so it is a comma. In the row named prime it begins
    // at the top of the f and becomes a superscript.
    QTest::newRow("prime-shaped comma after a subscript")
        << "p@0,10,20,40 1@22,22,30,38 prime@33,28,38,38 q@45,10,65,40"
        << "p_{1} , q";
    // Classes of a model trained on the wider symbol set.
    QTest::newRow("slanted relation and a bold set")
        << "x@0,10,14,30 geqslant@20,8,40,32 0@46,0,60,30 comma@62,26,66,36 x@72,10,86,30 in@92,8,110,30 "
           "bfR@116,0,138,30"
        << "x \\geqslant 0 , x \\in \\mathbf{R}";
    QTest::newRow("angle and a degree ring")
        << "angle@0,0,28,30 A@32,0,52,30 B@54,0,74,30 C@76,0,96,30 "
           "eq@102,10,124,20 6@130,0,144,30 0@146,0,160,30 circ@163,-2,172,8"
        << "\\angle A B C = 6 0^{\\circ}";
    // A bold small letter is written with \\boldsymbol, while the bold capital of the earlier row
    // takes \\mathbf.
    QTest::newRow("upright and bold letters") << "hslash@0,0,20,30 omega@24,10,42,30 bfa@46,10,60,30 "
                                                 "rmd@64,0,78,30 x@80,10,94,30"
                                              << "\\hbar \\omega \\boldsymbol{a} \\mathrm{d} x";
    QTest::newRow("prime") << "f@0,0,20,40 prime@22,0,28,12 (@32,0,40,40"
                           << "f^{\\prime} (";
}

void TestGlyphGrouper::readsFigures()
{
    QFETCH(QString, glyphs);
    QFETCH(QString, expected);
    // A wrong result here can come from either step; groups() shows the grouping by itself.
    QCOMPARE(LayoutAnalyzer::toLatex(GlyphGrouper::group(glyphsFrom(glyphs))), expected);
}

void TestGlyphGrouper::readsStructures_data()
{
    QTest::addColumn<QString>("glyphs");
    QTest::addColumn<QString>("expected");
    const QStringList square = {QStringLiteral("1 2"), QStringLiteral("3 4")};
    QTest::newRow("2x2 pmatrix") << gridGlyphs(QStringLiteral("("), square, QStringLiteral(")"))
                                 << "\\begin{pmatrix} 1 & 2 \\\\ 3 & 4 \\end{pmatrix}";
    QTest::newRow("4x4 bmatrix")
        << gridGlyphs(QStringLiteral("["),
                      {QStringLiteral("1 0 0 A"), QStringLiteral("0 1 0 B"), QStringLiteral("0 0 1 C"),
                       QStringLiteral("X Y Z 1")},
                      QStringLiteral("]"))
        << "\\begin{bmatrix} 1 & 0 & 0 & A \\\\ 0 & 1 & 0 & B \\\\ 0 & 0 & 1 & C \\\\ X & Y & Z & 1 "
           "\\end{bmatrix}";
    // The empty cell has to be kept as two ampersands, or the C would move under the E.
    QTest::newRow("vmatrix with an empty cell")
        << gridGlyphs(QStringLiteral("|"), {QStringLiteral("A _ C"), QStringLiteral("D E F")},
                      QStringLiteral("|"))
        << "\\begin{vmatrix} A &  & C \\\\ D & E & F \\end{vmatrix}";
    QTest::newRow("Vmatrix between double bars")
        << gridGlyphs(QStringLiteral("||"), square, QStringLiteral("||"))
        << "\\begin{Vmatrix} 1 & 2 \\\\ 3 & 4 \\end{Vmatrix}";
    // Fractions 44 high in the second column: the first row's denominator touches the second's numerator.
    QTest::newRow("matrix rows touching")
        << "[@0,0,10,92 A@20,12,32,32 1@62,6,70,20 hbar@58,24,76,26 2@62,30,70,44 "
           "B@20,56,32,76 3@62,44,70,58 hbar@58,68,76,70 4@62,74,70,88 ]@86,0,96,92"
        << "\\begin{bmatrix} A & \\frac{1}{2} \\\\ B & \\frac{3}{4} \\end{bmatrix}";
    QTest::newRow("Bmatrix") << gridGlyphs(QStringLiteral("lbrace"), square, QStringLiteral("rbrace"))
                             << "\\begin{Bmatrix} 1 & 2 \\\\ 3 & 4 \\end{Bmatrix}";
    QTest::newRow("matrix without delimiters") << gridGlyphs(QStringLiteral("."), square, QStringLiteral("."))
                                               << "\\begin{matrix} 1 & 2 \\\\ 3 & 4 \\end{matrix}";
    QTest::newRow("one column between parentheses is a binomial")
        << gridGlyphs(QStringLiteral("("), {QStringLiteral("1"), QStringLiteral("2")}, QStringLiteral(")"))
        << "\\binom{1}{2}";
    // Rows 35 apart on baselines 28 and 63; the conditions start 28 past the values.
    QTest::newRow("cases") << "lbrace@0,0,10,70 X@20,8,32,28 X@60,8,72,28 >@76,12,88,24 0@92,8,104,28 "
                              "hbar@14,52,20,54 X@24,43,36,63 X@60,43,72,63 <@76,47,88,59 0@92,43,104,63"
                           << "\\begin{cases} X & X > 0 \\\\ - X & X < 0 \\end{cases}";
    QTest::newRow("left brace with whole equations")
        << "lbrace@0,0,10,70 X@20,8,32,28 +@36,12,48,24 Y@52,8,64,28 eq@68,14,80,22 1@84,8,96,28 "
           "X@20,43,32,63 hbar@36,52,48,54 Y@52,43,64,63 eq@68,49,80,57 3@84,43,96,63"
        << "\\left\\{\\begin{array}{l} X + Y = 1 \\\\ X - Y = 3 \\end{array}\\right.";
    // Both relations stand at x 16 to 28, so they form a column and the second line starts with an
    // empty cell. In the next row they are 20 apart and the lines stay plain.
    QTest::newRow("lines aligned at their relation")
        << "A@0,8,12,28 eq@16,14,28,22 B@32,8,44,28 +@48,12,60,24 C@64,8,76,28 "
           "eq@16,49,28,57 D@32,43,44,63"
        << "\\begin{aligned} A & = B + C \\\\  & = D \\end{aligned}";
    QTest::newRow("centred lines with relations apart stay lines")
        << "A@0,8,12,28 eq@16,14,28,22 B@32,8,44,28 +@48,12,60,24 C@64,8,76,28 "
           "D@20,43,32,63 eq@36,49,48,57 E@52,43,64,63"
        << "A = B + C \\\\ D = E";
    // A fraction 1 over 2 inside a bar 70 high with x = 0 below it on the right.
    QTest::newRow("one-sided left with a subscript")
        << "Y@-30,24,-18,44 eq@-14,30,-2,38 1@20,8,32,28 hbar@16,33,36,35 2@20,40,32,60 |@40,0,44,70 "
           "X@48,62,56,76 eq@58,67,66,71 0@68,62,76,76"
        << "Y = \\left. \\frac{1}{2} \\right|_{X = 0}";
    // The first pair is 70 high around a fraction and gets \\left and \\right though its brackets
    // differ. The second is 28 high and stays plain.
    QTest::newRow("mixed brackets around an interval")
        << "(@0,0,10,70 hbar@14,34,24,36 infty@26,28,46,42 comma@48,38,52,46 1@60,8,72,28 "
           "hbar@56,33,76,35 2@60,40,72,60 ]@80,0,90,70 cup@96,27,108,43 [@112,20,118,48 3@122,25,134,45 "
           ")@138,20,144,48"
        << "\\left( - \\infty , \\frac{1}{2} \\right] \\cup [ 3 )";
    // The rule is 28 wide, as wide as both letters together, so it covers A and B.
    QTest::newRow("rule over two letters") << "hbar@0,2,28,4 A@0,8,12,28 B@16,8,28,28"
                                           << "\\overline{A B}";
    QTest::newRow("rule under a letter") << "A@0,8,12,28 hbar@0,32,12,34 +@16,12,28,24 B@32,8,44,28"
                                         << "\\underline{A} + B";
    QTest::newRow("brace over a sum with its label")
        << "n@20,-22,30,-12 overbrace@0,-8,60,2 A@0,8,12,28 +@20,12,40,24 B@48,8,60,28"
        << "\\overbrace{A + B}^{n}";
    QTest::newRow("brace under a sum with its label")
        << "A@0,8,12,28 +@20,12,40,24 B@48,8,60,28 underbrace@0,32,60,42 n@20,46,30,56"
        << "\\underbrace{A + B}_{n}";
    // 1.96 on the baseline 28, then a root 56 high around a fraction reaching below the baseline.
    QTest::newRow("root after a number stays beside it")
        << "1@0,8,10,28 dot@12,24,16,28 9@18,8,30,28 6@32,8,44,28 sqrt@48,-6,100,50,62 "
           "A@70,-2,82,18 hbar@66,22,96,24 B@70,28,82,48"
        << "1 . 9 6 \\sqrt{\\frac{A}{B}}";
    QTest::newRow("fraction in an exponent") << "X@0,8,12,28 2@16,-6,22,4 hbar@15,6,23,7 3@16,9,22,19"
                                             << "X^{\\frac{2}{3}}";
    // The 2 ends at 4 and the 3 begins at 6, both high beside the X, so a fraction is read without
    // its bar. In the next row the 3 reaches 29, just below the baseline, and the two are separate
    // scripts.
    QTest::newRow("fraction in an exponent, its bar lost") << "X@0,8,12,28 2@16,-6,22,4 3@16,6,22,16"
                                                           << "X^{\\frac{2}{3}}";
    QTest::newRow("subscript under a superscript is no fraction") << "X@0,8,12,28 2@14,6,20,16 3@14,19,20,29"
                                                                  << "X_{3}^{2}";
    // Boxes of a rendered \\sqrt{+\\bar{k}_{6}\\infty}: the root around the accent is no second symbol under
    // it.
    QTest::newRow("bar over a letter with a subscript, inside a root")
        << "sqrt@255,112,395,185,268 +@271,139,302,168 hbar@315,126,330,130 k@312,133,331,165 "
           "6@333,149,348,172 infty@353,143,387,163"
        << "\\sqrt{+ \\bar{k}_{6} \\infty}";
    // With no partner the parenthesis is written as it is, because \\left without \\right is not
    // valid LaTeX.
    QTest::newRow("lone tall parenthesis stays") << "(@0,0,10,70 1@20,8,32,28 hbar@16,33,36,35 2@20,40,32,60"
                                                 << "( \\frac{1}{2}";
}

// Grouping then layout, as the engine runs them.
void TestGlyphGrouper::readsStructures()
{
    QFETCH(QString, glyphs);
    QFETCH(QString, expected);
    QCOMPARE(LayoutAnalyzer::toLatex(GlyphGrouper::group(glyphsFrom(glyphs))), expected);
}

QTEST_GUILESS_MAIN(TestGlyphGrouper)
#include "tst_glyphgrouper.moc"
