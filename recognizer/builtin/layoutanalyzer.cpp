#include "layoutanalyzer.h"

#include <algorithm>
#include <cmath>

namespace {

using Unit = LayoutAnalyzer::Unit;
using Units = LayoutAnalyzer::Units;

// Glyph proportions of Computer Modern and its kin, as fractions of the cap height (size).
constexpr double xHeight = 0.65;      // x-height
constexpr double axisHeight = 0.37;   // the maths axis above the baseline
constexpr double descentShare = 0.69; // share of a descending letter above the baseline
constexpr double bothShare = 0.78;    // share of a letter with ascender and descender above it

// The baseline and cap height a row of units agrees on.
struct RowMetrics
{
    double baseline = 0;
    double size = 1;
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

RowMetrics rowMetrics(const Units &units)
{
    RowMetrics row;
    double largest = 0;
    for (const Unit &u : units) {
        if (u.measured)
            largest = std::max(largest, u.size);
    }
    std::vector<double> baselines, sizes;
    for (const Unit &u : units) {
        if (u.measured && u.size >= 0.75 * largest) {
            baselines.push_back(u.baseline);
            sizes.push_back(u.size);
        }
    }
    if (baselines.empty()) {
        for (const Unit &u : units) {
            if (u.size > 0) {
                baselines.push_back(u.baseline);
                sizes.push_back(u.size);
            }
        }
    }
    if (baselines.empty()) {
        for (const Unit &u : units) {
            baselines.push_back(u.box.y1);
            sizes.push_back(u.box.height());
        }
    }
    row.baseline = median(baselines);
    row.size = std::max(1.0, median(sizes));
    return row;
}

Box unitedBox(const Units &units)
{
    Box box = units.front().box;
    for (const Unit &u : units)
        box = box.united(u.box);
    return box;
}

bool canTakeScripts(const Unit &u)
{
    switch (u.kind) {
    case SymbolKind::Operator:
    case SymbolKind::Relation:
    case SymbolKind::Open:
    case SymbolKind::Bar:
    case SymbolKind::Dot:
    case SymbolKind::Comma:
    case SymbolKind::Arrow:
    case SymbolKind::Tilde:
        return false;
    default:
        return true;
    }
}

enum class Relation
{
    Same,
    Superscript,
    Subscript
};

// The height of a unit's maths axis: where its operators and fraction bars would sit.
double axisOf(const Unit &u)
{
    return u.size > 0 ? u.baseline - axisHeight * u.size : u.box.centerY();
}

bool isIntegral(const Unit &u)
{
    return u.className == QLatin1String("int") || u.className == QLatin1String("oint");
}

// Where u sits against the base it follows.
Relation relationOf(const Unit &base, const Unit &u, const RowMetrics &row)
{
    if (isIntegral(base)) {
        // An integral's limits sit at its top and bottom right, both smaller than the sign.
        const Box &op = base.box;
        if (u.box.height() > 0.6 * op.height())
            return Relation::Same;
        if (u.box.centerY() < op.y0 + 0.3 * op.height())
            return Relation::Superscript;
        if (u.box.centerY() > op.y0 + 0.7 * op.height())
            return Relation::Subscript;
        return Relation::Same;
    }
    double baseline = base.baseline, size = base.size;
    if (!base.measured || size <= 0) {
        baseline = row.baseline;
        size = row.size;
    }
    const double raised = baseline - u.baseline;
    const bool smaller = u.size < 0.85 * size;
    // A script is set about 0.7 times smaller; a subscript drops only a little below the baseline.
    const bool clearlySmaller = u.measured && u.size < 0.75 * size;
    // Letters and digits of the row rest on its baseline; a superscript's bottom stays well above.
    if ((raised > 0.35 * size && (smaller || raised > 0.7 * size)) ||
        (u.measured && u.box.y1 < baseline - 0.3 * size))
        return Relation::Superscript;
    if ((raised < -0.15 * size && smaller) || raised < -0.6 * size ||
        (clearlySmaller && raised < -0.04 * size))
        return Relation::Subscript;
    // Every letter of the row reaches at least its x-height; a subscript's top stays well below.
    const bool lowTop = u.box.y0 - (baseline - size) > 0.45 * size;
    if (u.measured && lowTop && u.box.y1 > baseline + 0.05 * size)
        return Relation::Subscript;
    return Relation::Same;
}

// Which script u carries on, if any: one it follows closely whose axis is nearer its own than the
// base's. Scripts set their operators without the spaces of the main row, so they stay close.
Relation continuedScript(const Units (&scripts)[2], const Unit &u, double baseAxis, double baseSize)
{
    if (u.measured && u.size >= 0.85 * baseSize)
        return Relation::Same;
    // A letter or digit clearly smaller than the base belongs to a script, perhaps one level deeper.
    const bool scriptSized = u.measured && u.size < 0.8 * baseSize;
    Relation best = Relation::Same;
    double nearest = scriptSized ? 1e9 : std::abs(axisOf(u) - baseAxis);
    for (int level = 0; level < 2; ++level) {
        const Units &script = scripts[level];
        if (script.empty())
            continue;
        // Next to the script on its band, not stacked over it as the other script is.
        const Box box = unitedBox(script);
        const double gap = u.box.x0 - box.x1;
        if (gap > 0.35 * baseSize || gap < -0.3 * u.box.width() || u.box.verticalOverlap(box) < 0.4)
            continue;
        const RowMetrics metrics = rowMetrics(script);
        const double distance = std::abs(axisOf(u) - (metrics.baseline - axisHeight * metrics.size));
        if (distance < nearest) {
            nearest = distance;
            best = level == 0 ? Relation::Superscript : Relation::Subscript;
        }
    }
    return best;
}

// Letters whose capital differs from the small one mostly in size.
QString otherCase(const QString &latex)
{
    static const QString pairs = QStringLiteral("cosvwxzu");
    if (latex.size() != 1 || !pairs.contains(latex[0].toLower()))
        return {};
    return latex[0].isUpper() ? latex.toLower() : latex.toUpper();
}

// Decides small or capital for a letter by its height against the row's unambiguous letters.
void settleCase(Unit &u, const Units &row)
{
    if (!u.measured || otherCase(u.latex).isEmpty())
        return;
    Units plain;
    for (const Unit &other : row) {
        if (other.measured && otherCase(other.latex).isEmpty())
            plain.push_back(other);
    }
    if (plain.empty())
        return;
    const double capHeight = rowMetrics(plain).size;
    const bool small = u.box.height() < 0.8 * capHeight;
    u.latex = small ? u.latex.toLower() : u.latex.toUpper();
    u.baseline = u.box.y1;
    u.size = small ? u.box.height() / xHeight : u.box.height();
}

// \sum and \Sigma, \prod and \Pi differ mostly in size: settle them against the region's letters.
void settleBigOperators(Units &units)
{
    Units letters;
    for (const Unit &u : units) {
        if (u.measured)
            letters.push_back(u);
    }
    if (letters.empty())
        return;
    const double capHeight = rowMetrics(letters).size;
    for (Unit &u : units) {
        const bool big = u.box.height() > 1.45 * capHeight;
        if (u.className == QLatin1String("sum") || u.className == QLatin1String("prod")) {
            if (u.box.height() < 1.2 * capHeight) {
                u.latex =
                    u.className == QLatin1String("sum") ? QStringLiteral("\\Sigma") : QStringLiteral("\\Pi");
                u.kind = SymbolKind::Ordinary;
                u.takesLimits = false;
                u.measured = true;
                u.baseline = u.box.y1;
                u.size = u.box.height();
            }
        } else if (big && (u.className == QLatin1String("Sigma") || u.className == QLatin1String("Pi"))) {
            u.latex =
                u.className == QLatin1String("Sigma") ? QStringLiteral("\\sum") : QStringLiteral("\\prod");
            u.kind = SymbolKind::BigOperator;
            u.takesLimits = true;
            u.measured = false;
            u.size = 0.5 * u.box.height();
            u.baseline = u.box.centerY() + axisHeight * u.size;
        }
    }
}

QString joinPieces(const QStringList &pieces)
{
    QString text;
    for (const QString &piece : pieces) {
        if (!text.isEmpty())
            text += QLatin1Char(' ');
        text += piece;
    }
    return text;
}

// Units whose centre lies in the given range of x, above (or below) the line y.
Units takeColumn(Units &units, double left, double right, double y, bool above)
{
    Units taken, kept;
    for (Unit &u : units) {
        const bool inColumn = u.box.centerX() >= left && u.box.centerX() <= right;
        const bool onSide = above ? u.box.y1 <= y : u.box.y0 >= y;
        (inColumn && onSide ? taken : kept).push_back(std::move(u));
    }
    units = std::move(kept);
    return taken;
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
        u.takesLimits = (g.is(SymbolKind::BigOperator) && !isIntegral(u)) ||
                        (g.className == QLatin1String("function") &&
                         (u.latex == QLatin1String("\\lim") || u.latex == QLatin1String("\\max") ||
                          u.latex == QLatin1String("\\min")));
        const double h = g.box.height(), w = g.box.width();
        u.measured = g.is(SymbolKind::Ordinary) || g.is(SymbolKind::StemI) || g.is(SymbolKind::StemJ);
        switch (g.info.shape) {
        case VerticalShape::Tall:
            u.baseline = g.box.y1;
            u.size = h;
            break;
        case VerticalShape::Small:
            u.baseline = g.box.y1;
            u.size = h / xHeight;
            break;
        case VerticalShape::Descending:
            u.baseline = g.box.y0 + descentShare * h;
            u.size = descentShare * h / xHeight;
            break;
        case VerticalShape::Both:
            u.baseline = g.box.y0 + bothShare * h;
            u.size = bothShare * h;
            break;
        case VerticalShape::Centred:
            u.size = (g.is(SymbolKind::Arrow) ? 0.68 : 0.87) * w;
            if (g.is(SymbolKind::Open) || g.is(SymbolKind::Close) || g.is(SymbolKind::Fence))
                u.size = 0.68 * h;
            if (g.is(SymbolKind::BigOperator))
                u.size = 0.5 * h;
            u.baseline = g.box.centerY() + axisHeight * u.size;
            break;
        }
        if (g.is(SymbolKind::Dot) || g.is(SymbolKind::Comma) || g.is(SymbolKind::Prime)) {
            u.measured = false;
            u.size = 0;
            u.baseline = g.is(SymbolKind::Comma) ? g.box.y0 + 0.35 * h : g.box.y1;
        }
        units.push_back(u);
    }
    QStringList lines;
    for (const Units &line : splitLines(units))
        lines.append(readRegion(line));
    return lines.join(QStringLiteral(" \\\\ "));
}

std::vector<LayoutAnalyzer::Units> LayoutAnalyzer::splitLines(const Units &units)
{
    if (units.empty())
        return {};
    // Bands of rows that some unit covers; a line break is a wide empty band between two bands
    // that each look like a line of their own (wide, with ordinary symbols in it).
    Units sorted = units;
    std::sort(sorted.begin(), sorted.end(), [](const Unit &a, const Unit &b) { return a.box.y0 < b.box.y0; });
    std::vector<double> heights;
    for (const Unit &u : units)
        heights.push_back(u.box.height());
    const double typical = median(heights);
    const Box whole = unitedBox(units);

    std::vector<Units> bands;
    double bottom = -1e9;
    for (const Unit &u : sorted) {
        if (bands.empty() || u.box.y0 - bottom > 0.6 * typical)
            bands.emplace_back();
        bands.back().push_back(u);
        bottom = std::max(bottom, u.box.y1);
        if (bands.back().size() == 1)
            bottom = u.box.y1;
    }
    auto looksLikeLine = [&](const Units &band) {
        const Box box = unitedBox(band);
        const bool hasSymbol = std::any_of(band.begin(), band.end(), [&](const Unit &u) {
            return u.kind == SymbolKind::Ordinary && u.box.height() >= 0.6 * typical;
        });
        return hasSymbol && band.size() >= 2 && box.width() >= 0.3 * whole.width();
    };
    std::vector<Units> lines;
    for (Units &band : bands) {
        if (!lines.empty() && looksLikeLine(band) && looksLikeLine(lines.back()))
            lines.push_back(std::move(band));
        else if (lines.empty())
            lines.push_back(std::move(band));
        else
            lines.back().insert(lines.back().end(), band.begin(), band.end());
    }
    return lines;
}

QString LayoutAnalyzer::readRegion(Units units)
{
    while (extractFraction(units)) {
    }
    while (extractRadical(units)) {
    }
    while (extractBinomial(units)) {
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
    std::sort(bars.begin(), bars.end(),
              [&](size_t a, size_t b) { return units[a].box.width() > units[b].box.width(); });
    for (size_t index : bars) {
        const Box bar = units[index].box;
        const double slack = 0.05 * bar.width();
        Units rest;
        for (size_t i = 0; i < units.size(); ++i) {
            if (i != index)
                rest.push_back(units[i]);
        }
        Units numerator = takeColumn(rest, bar.x0 - slack, bar.x1 + slack, bar.centerY(), true);
        Units denominator = takeColumn(rest, bar.x0 - slack, bar.x1 + slack, bar.centerY(), false);
        if (numerator.empty() || denominator.empty())
            continue;
        Unit fraction;
        fraction.box = bar.united(unitedBox(numerator)).united(unitedBox(denominator));
        fraction.kind = SymbolKind::Ordinary;
        fraction.className = QStringLiteral("fraction");
        fraction.size = std::max(rowMetrics(numerator).size, rowMetrics(denominator).size);
        fraction.baseline = bar.centerY() + axisHeight * fraction.size;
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
        const Box op = units[index].box;
        auto gather = [&](bool above) {
            Units group;
            std::vector<bool> taken(units.size(), false);
            // Seeds right above or below the operator, then their neighbours on the same band.
            for (size_t i = 0; i < units.size(); ++i) {
                const Box &b = units[i].box;
                const bool near =
                    above ? b.y1 <= op.y0 + 0.15 * op.height() && op.y0 - b.y1 < 0.8 * op.height()
                          : b.y0 >= op.y1 - 0.15 * op.height() && b.y0 - op.y1 < 0.8 * op.height();
                if (i != index && near && b.centerX() > op.x0 - 0.6 * op.width() &&
                    b.centerX() < op.x1 + 0.6 * op.width()) {
                    group.push_back(units[i]);
                    taken[i] = true;
                }
            }
            bool grew = !group.empty();
            while (grew) {
                grew = false;
                const Box band = unitedBox(group);
                for (size_t i = 0; i < units.size(); ++i) {
                    const Box &b = units[i].box;
                    const bool onSide =
                        above ? b.y1 <= op.y0 + 0.15 * op.height() : b.y0 >= op.y1 - 0.15 * op.height();
                    const double gap = std::max(b.x0 - band.x1, band.x0 - b.x1);
                    if (i != index && !taken[i] && onSide && b.verticalOverlap(band) > 0.5 &&
                        gap < 0.6 * band.height()) {
                        group.push_back(units[i]);
                        taken[i] = true;
                        grew = true;
                    }
                }
            }
            return taken;
        };
        const std::vector<bool> aboveTaken = gather(true);
        const std::vector<bool> belowTaken = gather(false);
        Units above, below, kept;
        for (size_t i = 0; i < units.size(); ++i) {
            if (aboveTaken[i])
                above.push_back(units[i]);
            else if (belowTaken[i])
                below.push_back(units[i]);
            else if (i != index)
                kept.push_back(units[i]);
        }
        Unit op2 = units[index];
        op2.takesLimits = false;
        if (!below.empty())
            op2.latex += QStringLiteral("_{%1}").arg(readRegion(std::move(below)));
        if (!above.empty())
            op2.latex += QStringLiteral("^{%1}").arg(readRegion(std::move(above)));
        kept.push_back(op2);
        units = std::move(kept);
        return true;
    }
    return false;
}

bool LayoutAnalyzer::extractBinomial(Units &units)
{
    std::vector<double> heights;
    for (const Unit &u : units)
        heights.push_back(u.box.height());
    const double typical = median(heights);
    for (size_t open = 0; open < units.size(); ++open) {
        const Box &p = units[open].box;
        if (units[open].latex != QLatin1String("(") || p.height() < 1.4 * typical)
            continue;
        int close = -1;
        for (size_t i = 0; i < units.size(); ++i) {
            const Box &q = units[i].box;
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
        if (inner.size() < 2)
            continue;
        // Two stacked rows with an empty band between them.
        std::sort(inner.begin(), inner.end(),
                  [](const Unit &a, const Unit &b) { return a.box.y0 < b.box.y0; });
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

QString LayoutAnalyzer::readRow(Units units)
{
    if (units.empty())
        return {};
    std::sort(units.begin(), units.end(), [](const Unit &a, const Unit &b) { return a.box.x0 < b.box.x0; });
    const RowMetrics row = rowMetrics(units);
    // A dot on the maths axis of the symbol before it is \cdot, one on its baseline a full stop
    // (a decimal point keeps the level of its digits). Commas likewise take their neighbour's size.
    for (size_t k = 0; k < units.size(); ++k) {
        Unit &u = units[k];
        if (u.kind != SymbolKind::Dot && u.kind != SymbolKind::Comma)
            continue;
        double baseline = row.baseline, size = row.size;
        for (size_t j = k; j-- > 0;) {
            const Box &b = units[j].box;
            if (units[j].measured && u.box.centerY() >= b.y0 && u.box.centerY() <= b.y1 + 0.1 * b.height()) {
                baseline = units[j].baseline;
                size = units[j].size;
                break;
            }
        }
        u.size = size;
        if (u.kind == SymbolKind::Comma) {
            u.baseline = baseline;
        } else if (baseline - u.box.centerY() > 0.25 * size) {
            u.latex = QStringLiteral("\\cdot");
            u.kind = SymbolKind::Operator;
            u.baseline = u.box.centerY() + axisHeight * size;
        } else {
            u.baseline = u.box.y1;
        }
    }

    QStringList pieces;
    size_t i = 0;
    while (i < units.size()) {
        Unit base = units[i++];
        settleCase(base, units);
        QString primes;
        Units groups[2]; // superscript, subscript
        int lastGroup = -1;
        while (i < units.size()) {
            const Unit &u = units[i];
            if (u.kind == SymbolKind::Prime && groups[0].empty()) {
                primes += QLatin1Char('\'');
                ++i;
                continue;
            }
            if (!canTakeScripts(base))
                break;
            Relation relation = relationOf(base, u, row);
            if (lastGroup >= 0) {
                const double baseAxis = base.size > 0 ? axisOf(base) : row.baseline - axisHeight * row.size;
                const double baseSize = base.size > 0 && !isIntegral(base) ? base.size : row.size;
                const Relation continued = continuedScript(groups, u, baseAxis, baseSize);
                if (continued != Relation::Same)
                    relation = continued;
            }
            if (relation == Relation::Same)
                break;
            lastGroup = relation == Relation::Superscript ? 0 : 1;
            groups[lastGroup].push_back(u);
            ++i;
        }
        QString piece = base.latex + primes;
        if (!groups[1].empty())
            piece += QStringLiteral("_{%1}").arg(readRegion(std::move(groups[1])));
        if (!groups[0].empty())
            piece += QStringLiteral("^{%1}").arg(readRegion(std::move(groups[0])));
        pieces.append(piece);
    }
    return joinPieces(pieces);
}
