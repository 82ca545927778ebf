/*
 * Turns positioned glyphs into LaTeX by collapsing structures step by step. Glyphs first become
 * units with an estimated baseline and cap height, broken rules are joined, and the units are
 * split into lines. Within a region the extractors run in a fixed order; one that succeeds
 * replaces the units it took with a single unit carrying finished LaTeX, and reads the parts by
 * calling readRegion() again. What is left at the end is read as a plain row. Vertical coordinates
 * grow downwards, so y0 is a box's top and y1 its bottom.
 */
#include "layoutanalyzer.h"
#include "layoutunits.h"

#include <algorithm>
#include <cmath>

using namespace LayoutUnits;

namespace {

// \sum and \Sigma, \prod and \Pi differ mostly in size: settle them against the region's letters.
void settleBigOperators(Units &units)
{
    Units letters;
    // Measured units, mostly letters, give the scale. A region without them offers nothing to
    // compare with, and its operators stay as recognised.
    for (const Unit &u : units) {
        if (u.measured)
            letters.push_back(u);
    }
    if (letters.empty())
        return;
    const double capHeight = rowMetrics(letters).size;
    for (Unit &u : units) {
        // Between the two thresholds the recognised class stands. With a cap height of 20, a sum
        // below 24 becomes \Sigma and a Sigma above 29 becomes \sum, while one of 26 keeps its
        // reading.
        const bool big = u.box.height() > 1.45 * capHeight;
        if (u.className == QLatin1String("sum") || u.className == QLatin1String("prod")) {
            if (u.box.height() < 1.2 * capHeight) {
                u.latex =
                    u.className == QLatin1String("sum") ? QStringLiteral("\\Sigma") : QStringLiteral("\\Pi");
                u.kind = SymbolKind::Ordinary;
                u.takesLimits = false;
                // From here on the unit is a capital letter: it stands on the baseline and its
                // full height is the cap height.
                u.measured = true;
                u.baseline = u.box.y1;
                u.size = u.box.height();
            }
        } else if (big && (u.className == QLatin1String("Sigma") || u.className == QLatin1String("Pi"))) {
            u.latex =
                u.className == QLatin1String("Sigma") ? QStringLiteral("\\sum") : QStringLiteral("\\prod");
            u.kind = SymbolKind::BigOperator;
            // extractLimits() looks at this flag, so the change has to happen before limits are
            // gathered. Size and baseline follow the same formula toLatex() uses for big
            // operators.
            u.takesLimits = true;
            u.measured = false;
            u.size = 0.5 * u.box.height();
            u.baseline = u.box.centerY() + axisHeight * u.size;
        }
    }
}

// Units whose centre lies in the given range of x, above (or below) the line y.
Units takeColumn(Units &units, double left, double right, double y, bool above)
{
    // Units are moved out of the input, which keeps the rest in their old order. One that crosses
    // the line y is on neither side and stays behind.
    Units taken, kept;
    for (Unit &u : units) {
        const bool inColumn = u.box.centerX() >= left && u.box.centerX() <= right;
        const bool onSide = above ? u.box.y1 <= y : u.box.y0 >= y;
        (inColumn && onSide ? taken : kept).push_back(std::move(u));
    }
    units = std::move(kept);
    return taken;
}

// Whether b lies nearer another operator with limits than the one at index.
bool nearerOtherOperator(const Units &units, size_t index, const Box &b)
{
    // With operators centred at 10 and 50, a unit centred at 28 belongs to the first, being 18
    // away against 22. Operators already handled have takesLimits cleared and no longer compete.
    const Box &op = units[index].box;
    for (size_t i = 0; i < units.size(); ++i) {
        if (i != index && units[i].takesLimits &&
            std::abs(units[i].box.centerX() - b.centerX()) < std::abs(op.centerX() - b.centerX()))
            return true;
    }
    return false;
}

// Whether b, left of the operator, sits at an integral's right side as the integral's own script.
bool integralScript(const Units &units, const Box &op, const Box &b)
{
    // The unit must start within half the integral's width of its right edge, on either side: for
    // an integral from 0 to 20, from 10 up to just below 30. Otherwise the upper bound of an
    // integral standing before a \sum could be taken for the limit above that \sum.
    return b.x1 <= op.x0 && std::any_of(units.begin(), units.end(), [&](const Unit &u) {
               return isIntegral(u) && b.x0 >= u.box.x1 - 0.5 * u.box.width() &&
                      b.x0 - u.box.x1 < 0.5 * u.box.width() && b.verticalOverlap(u.box) > 0.5;
           });
}

// The units of the limit above (or below) the operator at index: seeds right above or below it,
// then their neighbours on the same band.
std::vector<bool> gatherLimit(const Units &units, size_t index, bool above)
{
    const Box op = units[index].box;
    std::vector<bool> taken(units.size(), false);
    auto onSide = [&](const Box &b) {
        // A limit may reach into the operator's box by 15 percent of its height.
        return above ? b.y1 <= op.y0 + 0.15 * op.height() : b.y0 >= op.y1 - 0.15 * op.height();
    };
    Units group;
    for (size_t i = 0; i < units.size(); ++i) {
        const Box &b = units[i].box;
        // Seeds must be close: for an operator from 100 to 140, a unit above it has its bottom
        // between 68 and 106. Sideways its centre may lie up to 0.6 of the operator's width beyond
        // either edge.
        const bool near = above ? op.y0 - b.y1 < 0.8 * op.height() : b.y0 - op.y1 < 0.8 * op.height();
        if (i != index && onSide(b) && near && b.centerX() > op.x0 - 0.6 * op.width() &&
            b.centerX() < op.x1 + 0.6 * op.width() && !nearerOtherOperator(units, index, b) &&
            !integralScript(units, op, b)) {
            group.push_back(units[i]);
            taken[i] = true;
        }
    }
    // With no seed there is no band to grow from, and unitedBox() is not called on an empty group.
    bool grew = !group.empty();
    while (grew) {
        grew = false;
        // The band is measured anew on each pass, so a limit wider than its operator is followed
        // outwards symbol by symbol. The loop ends because a pass that adds nothing stops it and
        // taken units are never released.
        const Box band = unitedBox(group);
        for (size_t i = 0; i < units.size(); ++i) {
            const Box &b = units[i].box;
            const double gap = std::max(b.x0 - band.x1, band.x0 - b.x1);
            if (i != index && !taken[i] && onSide(b) && b.verticalOverlap(band) > 0.5 &&
                gap < 0.6 * band.height() && !nearerOtherOperator(units, index, b) &&
                !integralScript(units, op, b)) {
                group.push_back(units[i]);
                taken[i] = true;
                grew = true;
            }
        }
    }
    return taken;
}

// Two horizontal rules meeting end to end at the same height are one rule cut in two.
void joinBrokenRules(Units &units)
{
    for (size_t i = 0; i < units.size(); ++i) {
        for (size_t j = 0; j < units.size(); ++j) {
            Box &a = units[i].box;
            const Box &b = units[j].box;
            if (i == j || units[i].kind != SymbolKind::Bar || units[j].kind != SymbolKind::Bar)
                continue;
            // Negative when the rules overlap sideways, so overlapping pieces are joined as well.
            const double gap = std::max(b.x0 - a.x1, a.x0 - b.x1);
            if (gap <= std::max(1.0, 0.1 * std::min(a.height(), b.height())) && a.verticalOverlap(b) > 0.6) {
                // The union is stored before the erase, which invalidates both references. The
                // search then starts afresh, as the indices have shifted and the longer rule may
                // now meet another piece.
                a = a.united(b);
                units.erase(units.begin() + long(j));
                return joinBrokenRules(units);
            }
        }
    }
}

} // namespace

QString LayoutAnalyzer::toLatex(const std::vector<Glyph> &glyphs)
{
    Units units;
    for (const Glyph &g : glyphs) {
        Unit u;
        u.box = g.box;
        u.latex = g.info.latex;
        u.kind = g.kind();
        u.className = g.className;
        u.vinculumStart = g.vinculumStart;
        // Integrals are excluded, so units above or below them are not gathered as stacked limits.
        // Among function names just these three take limits; \sin does not.
        u.takesLimits = (g.is(SymbolKind::BigOperator) && !isIntegral(u)) ||
                        (g.className == QLatin1String("function") &&
                         (u.latex == QLatin1String("\\lim") || u.latex == QLatin1String("\\max") ||
                          u.latex == QLatin1String("\\min")));
        const double h = g.box.height(), w = g.box.width();
        // Marks units whose size can be relied on as a scale for their neighbours;
        // settleBigOperators() and extractRadical() depend on it.
        u.measured = g.is(SymbolKind::Ordinary) || g.is(SymbolKind::StemI) || g.is(SymbolKind::StemJ);
        switch (g.info.shape) {
        case VerticalShape::Tall:
            u.baseline = g.box.y1;
            u.size = h;
            break;
        // The height covers just the x-height, so dividing by that share of the cap height gives
        // the cap height.
        case VerticalShape::Small:
            u.baseline = g.box.y1;
            u.size = h / xHeight;
            break;
        case VerticalShape::Descending:
            // The share of the height above the baseline places it; that part is an x-height and
            // is scaled up to a cap height.
            u.baseline = g.box.y0 + descentShare * h;
            u.size = descentShare * h / xHeight;
            break;
        case VerticalShape::Both:
            u.baseline = g.box.y0 + bothShare * h;
            u.size = bothShare * h;
            break;
        case VerticalShape::Centred:
            // A flat symbol such as a minus has hardly any height, so its size is guessed from its
            // width. The tests below replace the guess where height says more.
            u.size = (g.is(SymbolKind::Arrow) ? 0.68 : 0.87) * w;
            // Delimiters, and relations taller than wide (\mid \parallel \uparrow), by their height.
            if (g.is(SymbolKind::Open) || g.is(SymbolKind::Close) || g.is(SymbolKind::Fence) ||
                (g.is(SymbolKind::Relation) && h > w))
                u.size = 0.68 * h;
            if (g.is(SymbolKind::BigOperator))
                u.size = 0.5 * h;
            // Such symbols are centred on the math axis, which lies axisHeight cap heights above
            // the baseline.
            u.baseline = g.box.centerY() + axisHeight * u.size;
            break;
        }
        // A letter's measured extent places its baseline and cap height more closely than its shape.
        if (u.measured && g.info.top > 0 && g.info.top + g.info.bottom > 0.3) {
            u.size = h / (g.info.top + g.info.bottom);
            u.baseline = g.box.y0 + g.info.top * u.size;
        }
        // Comes last to override the estimates above: these marks say nothing about letter size.
        if (g.is(SymbolKind::Dot) || g.is(SymbolKind::Comma) || g.is(SymbolKind::Prime)) {
            u.measured = false;
            u.size = 0;
            u.baseline = g.is(SymbolKind::Comma) ? g.box.y0 + 0.35 * h : g.box.y1;
        }
        units.push_back(u);
    }
    // Must precede the reading of fractions, or half a bar would collect only the parts over and
    // under that half.
    joinBrokenRules(units);
    return readLines(splitLines(units));
}

// An extractor handles one structure per call and is repeated until it finds none. A fraction
// under a root is already one unit when the root is read. settleBigOperators() has to run before
// extractLimits(), since it decides which units take limits.
QString LayoutAnalyzer::readRegion(Units units)
{
    // Delimiters first: a fraction bar in one cell of a matrix would take the cells above and below.
    while (extractDelimited(units)) {
    }
    while (extractFraction(units)) {
    }
    while (extractRadical(units)) {
    }
    while (extractBinomial(units)) {
    }
    while (extractOverUnder(units)) {
    }
    while (extractBarlessFraction(units)) {
    }
    settleBigOperators(units);
    while (extractLimits(units)) {
    }
    return readRow(std::move(units));
}

bool LayoutAnalyzer::extractFraction(Units &units)
{
    std::vector<size_t> bars;
    for (size_t i = 0; i < units.size(); ++i) {
        if (units[i].kind == SymbolKind::Bar)
            bars.push_back(i);
    }
    // Widest first, so an outer bar takes the inner fractions along with their bars and they are
    // read in the recursion. An inner bar tried first could claim parts of the outer fraction.
    std::sort(bars.begin(), bars.end(),
              [&](size_t a, size_t b) { return units[a].box.width() > units[b].box.width(); });
    for (size_t index : bars) {
        const Box bar = units[index].box;
        // The margin grows slowly for long bars: a width of 20 gives 1, a width of 100 gives 3
        // rather than 5.
        const double slack = std::min(0.05 * bar.width(), 2 + 0.01 * bar.width()); // a bar spans its parts
        // Works on copies, so a bar that turns out not to be a fraction leaves the units
        // untouched.
        Units rest;
        for (size_t i = 0; i < units.size(); ++i) {
            if (i != index)
                rest.push_back(units[i]);
        }
        Units numerator = takeColumn(rest, bar.x0 - slack, bar.x1 + slack, bar.centerY(), true);
        Units denominator = takeColumn(rest, bar.x0 - slack, bar.x1 + slack, bar.centerY(), false);
        // A bar with nothing on one side may be a minus or a rule over or under a group; it stays
        // for later steps.
        if (numerator.empty() || denominator.empty())
            continue;
        Unit fraction;
        fraction.box = bar.united(unitedBox(numerator)).united(unitedBox(denominator));
        fraction.kind = SymbolKind::Ordinary;
        fraction.className = QStringLiteral("fraction");
        // Metrics are taken before the parts are moved into readRegion() below. The bar lies on
        // the math axis, which fixes the baseline.
        fraction.size = std::max(rowMetrics(numerator).size, rowMetrics(denominator).size);
        fraction.baseline = bar.centerY() + axisHeight * fraction.size;
        // Both texts go into one arg() call, which replaces them in a single pass. Chained calls
        // would search the numerator again and could replace a percent sign and digit inside it.
        fraction.latex = QStringLiteral("\\frac{%1}{%2}")
                             .arg(readRegion(std::move(numerator)), readRegion(std::move(denominator)));
        rest.push_back(fraction);
        units = std::move(rest);
        return true;
    }
    return false;
}

bool LayoutAnalyzer::extractRadical(Units &units)
{
    // The largest radical by area goes first, so a nested root falls into its radicand and is read
    // in the recursion.
    int index = -1;
    for (size_t i = 0; i < units.size(); ++i) {
        if (units[i].kind == SymbolKind::Radical &&
            (index < 0 || units[i].box.width() * units[i].box.height() >
                              units[index].box.width() * units[index].box.height()))
            index = int(i);
    }
    if (index < 0)
        return false;
    const Unit radical = units[index];
    const Box &r = radical.box;
    // Where the content begins; at least one unit inside the left edge when no later start of the
    // vinculum is known.
    const double hook = std::max(radical.vinculumStart, r.x0 + 1);
    Units radicand, rootIndex, kept;
    for (size_t i = 0; i < units.size(); ++i) {
        if (int(i) == index)
            continue;
        const Box &b = units[i].box;
        if (b.centerX() > hook && b.centerX() < r.x1 + 1 && b.centerY() > r.y0 && b.centerY() < r.y1)
            radicand.push_back(units[i]);
        else if (b.centerX() <= hook && b.centerX() > r.x0 && b.y1 <= r.y0 + 0.7 * r.height() &&
                 b.y0 >= r.y0 - 0.6 * r.height() && b.height() < 0.8 * r.height())
            rootIndex.push_back(units[i]);
        else
            kept.push_back(units[i]);
    }
    Unit root;
    root.box = r;
    root.kind = SymbolKind::Ordinary;
    root.className = QStringLiteral("root");
    const bool measuredRadicand =
        std::any_of(radicand.begin(), radicand.end(), [](const Unit &u) { return u.measured; });
    // With measured content the root sits on its radicand's baseline and counts as a scale itself.
    // Otherwise both values are guessed from the sign: at height 50, a size of 30 and a baseline 5
    // above its bottom.
    if (measuredRadicand) {
        const RowMetrics metrics = rowMetrics(radicand);
        root.baseline = metrics.baseline;
        root.size = metrics.size;
        root.measured = true;
    } else {
        root.size = 0.6 * r.height();
        root.baseline = r.y1 - 0.1 * r.height();
    }
    const QString inside = radicand.empty() ? QString() : readRegion(std::move(radicand));
    if (rootIndex.empty()) {
        root.latex = QStringLiteral("\\sqrt{%1}").arg(inside);
    } else {
        root.box = root.box.united(unitedBox(rootIndex));
        root.latex = QStringLiteral("\\sqrt[%1]{%2}").arg(readRegion(std::move(rootIndex)), inside);
    }
    kept.push_back(root);
    units = std::move(kept);
    return true;
}

bool LayoutAnalyzer::extractLimits(Units &units)
{
    for (size_t index = 0; index < units.size(); ++index) {
        if (!units[index].takesLimits)
            continue;
        const std::vector<bool> aboveTaken = gatherLimit(units, index, true);
        const std::vector<bool> belowTaken = gatherLimit(units, index, false);
        Units above, below, kept;
        for (size_t i = 0; i < units.size(); ++i) {
            if (aboveTaken[i])
                above.push_back(units[i]);
            else if (belowTaken[i])
                below.push_back(units[i]);
            else if (i != index)
                kept.push_back(units[i]);
        }
        Unit op = units[index];
        // Cleared even if no limits were found; otherwise the loop in readRegion() would pick this
        // operator again without end.
        op.takesLimits = false;
        if (!below.empty())
            op.latex += QStringLiteral("_{%1}").arg(readRegion(std::move(below)));
        if (!above.empty())
            op.latex += QStringLiteral("^{%1}").arg(readRegion(std::move(above)));
        // The box still covers the operator alone, so its limits do not affect how it is placed in
        // the row.
        kept.push_back(op);
        units = std::move(kept);
        return true;
    }
    return false;
}

bool LayoutAnalyzer::extractBinomial(Units &units)
{
    // Delimiters do not count towards the typical height: in a binomial alone they are half the units.
    std::vector<double> heights;
    for (const Unit &u : units) {
        if (u.kind != SymbolKind::Open && u.kind != SymbolKind::Close && u.kind != SymbolKind::Fence)
            heights.push_back(u.box.height());
    }
    const double typical = median(heights);
    for (size_t open = 0; open < units.size(); ++open) {
        const Box &p = units[open].box;
        if (units[open].latex != QLatin1String("(") || p.height() < 1.4 * typical)
            continue;
        int close = -1;
        for (size_t i = 0; i < units.size(); ++i) {
            const Box &q = units[i].box;
            // The nearest closing parenthesis of similar height is the partner: for one 60 tall,
            // between 45 and about 80.
            const double ratio = q.height() / p.height();
            if (units[i].latex == QLatin1String(")") && q.x0 > p.x1 && ratio > 0.75 && ratio < 1.33 &&
                q.verticalOverlap(p) > 0.7 && (close < 0 || q.x0 < units[close].box.x0))
                close = int(i);
        }
        if (close < 0)
            continue;
        const Box q = units[close].box;
        Units inner, kept;
        for (size_t i = 0; i < units.size(); ++i) {
            const Box &b = units[i].box;
            if (i == open || int(i) == close)
                continue;
            const bool inside =
                b.centerX() > p.x1 && b.centerX() < q.x0 && b.centerY() > p.y0 && b.centerY() < p.y1;
            (inside ? inner : kept).push_back(units[i]);
        }
        // A parenthesised fraction is a single unit by now and is turned away here.
        if (inner.size() < 2)
            continue;
        // Two stacked rows with an empty band between them.
        std::sort(inner.begin(), inner.end(),
                  [](const Unit &a, const Unit &b) { return a.box.y0 < b.box.y0; });
        // reach is the lowest bottom so far in order of tops. With units at 0 to 10, 2 to 12 and
        // 15 to 25, the third starts below 12 and opens the second row. Without such a gap split
        // stays 0 and this is no binomial.
        double reach = inner.front().box.y1;
        size_t split = 0;
        for (size_t i = 1; i < inner.size(); ++i) {
            if (inner[i].box.y0 > reach) {
                split = i;
                break;
            }
            reach = std::max(reach, inner[i].box.y1);
        }
        if (split == 0)
            continue;
        Units top(inner.begin(), inner.begin() + long(split)),
            bottom(inner.begin() + long(split), inner.end());
        Unit binomial;
        binomial.box = p.united(q);
        // As a closing delimiter its height stays out of the typical height on the next pass.
        binomial.kind = SymbolKind::Close;
        binomial.className = QStringLiteral("binomial");
        binomial.size = std::max(rowMetrics(top).size, rowMetrics(bottom).size);
        binomial.baseline = binomial.box.centerY() + axisHeight * binomial.size;
        binomial.latex =
            QStringLiteral("\\binom{%1}{%2}").arg(readRegion(std::move(top)), readRegion(std::move(bottom)));
        kept.push_back(binomial);
        units = std::move(kept);
        return true;
    }
    return false;
}
