#include "layoutanalyzer.h"
#include "layoutunits.h"

#include <algorithm>
#include <cmath>

using namespace LayoutUnits;

namespace {

// A delimiter that grew with what it encloses. A plain parenthesis or bar spans 1.0 em, 1.46 cap
// heights in Computer Modern (1.47 measured on a rendered |x|); \big is 1.76, and anything
// enclosing a fraction or two rows is well over 2.
constexpr double tallDelimiter = 1.7;
// Two delimiters that close one another grow to the same size.
constexpr double pairedHeightRatio = 1.33;
constexpr double pairedOverlap = 0.7;
// The strokes of a double bar stand about 0.25 em apart whatever their height (0.36 cap heights);
// a bar and the first cell beside it are \arraycolsep (0.73 cap heights) or more apart.
constexpr double doubleBarGap = 0.55;
// Matrix columns are 2 \arraycolsep apart (1.46 cap heights), cases columns 1 em (1.46); inside a
// cell the widest space, around a relation, is 5 mu plus side bearings (under 0.5 cap heights).
constexpr double columnGap = 0.9;
// Relations of aligned lines start at the same place; their glyphs differ a little in bearing.
constexpr double alignedRelationSlack = 0.3;
// A relation of the main row is set at full size; one in a script about 0.7 times smaller.
constexpr double mainRelationWidth = 0.8;
// Rows of a matrix stand 12 pt apart, 1.76 cap heights, more with tall cells; the axes the symbols
// of one row give lie within a few tenths of a cap height of one another.
constexpr double rowAxisGap = 0.6;
// A fraction's numerator and denominator lie within 1.3 cap heights of its bar; the next row of a
// matrix is 1.76 away at least.
constexpr double fractionReach = 1.3;
// A bar over 0.8 of a group's width is a fraction's across it.
constexpr double spanningBar = 0.8;
// Letters of the cells' own size, not scripts (set 0.7 times smaller; their measured size comes out
// at up to 0.76).
constexpr double fullSize = 0.85;
// A fraction in a script has a bar a fraction of a pixel thick on small prints: it touches the
// denominator or is lost. Its numerator and denominator then stand one right on the other, no more
// than 0.35 of their height apart (a subscript under a superscript is at least 4 rule widths, 0.35
// of a script digit, further down), both script-sized: under 0.8 of the row's size (scripts are set
// 0.7 times smaller), the denominator ending by the baseline (0.1 below it at most, measured on
// STIX; a subscript under a superscript reaches 0.36 cap heights below it).
constexpr double stackedGap = 0.35;
constexpr double stackedOverlap = 0.5;
constexpr double scriptSize = 0.8;
constexpr double denominatorReach = 0.1;
// Where the lost bar would be, halfway between them, stands high: 0.78 and 0.8 cap heights over the
// baseline measured on LaTeX and STIX; between a subscript and a superscript it is half as high.
constexpr double lostBarHeight = 0.6;
// A rule over or under a group lies within 0.6 cap heights of it (\overline leaves 3 rule widths).
constexpr double ruleReach = 0.6;
// A rule over a group spans it: the group stays within the rule's ends, give or take a sliver.
constexpr double ruleSlack = 0.15;

// A delimiter glyph; structures already read (a binomial, a delimited group) close like one but are none.
bool isDelimiter(const Unit &u)
{
    if (u.className == QLatin1String("delimited") || u.className == QLatin1String("binomial"))
        return false;
    return u.kind == SymbolKind::Open || u.kind == SymbolKind::Close || u.kind == SymbolKind::Fence;
}

bool isFence(const Unit &u)
{
    return u.kind == SymbolKind::Fence;
}

// The cap height the region's letters agree on, against which delimiters count as tall.
double capHeightOf(const Units &units)
{
    Units letters;
    for (const Unit &u : units) {
        if (u.measured)
            letters.push_back(u);
    }
    return letters.empty() ? 0 : rowMetrics(letters).size;
}

bool isTall(const Unit &u, double capHeight)
{
    return isDelimiter(u) && capHeight > 0 && u.box.height() > tallDelimiter * capHeight;
}

bool sameSize(const Box &a, const Box &b)
{
    const double ratio = a.height() / std::max(1.0, b.height());
    return ratio < pairedHeightRatio && ratio > 1 / pairedHeightRatio && a.verticalOverlap(b) > pairedOverlap;
}

// Two tall bars side by side are one double bar.
void joinDoubleBars(Units &units, double capHeight)
{
    std::sort(units.begin(), units.end(), [](const Unit &a, const Unit &b) { return a.box.x0 < b.box.x0; });
    for (size_t i = 0; i + 1 < units.size(); ++i) {
        Unit &a = units[i];
        if (!isFence(a) || !isTall(a, capHeight) || a.latex != QLatin1String("|"))
            continue;
        for (size_t j = i + 1; j < units.size(); ++j) {
            const Unit &b = units[j];
            if (b.box.x0 - a.box.x1 > doubleBarGap * capHeight)
                break;
            if (isFence(b) && b.latex == QLatin1String("|") && sameSize(a.box, b.box)) {
                a.box = a.box.united(b.box);
                a.latex = QStringLiteral("\\|");
                units.erase(units.begin() + long(j));
                break;
            }
        }
    }
}

// The first pair of tall delimiters that close one another with no unpaired tall delimiter
// between them, as brackets nest; -1s when there is none.
std::pair<int, int> innermostPair(const Units &units, const std::vector<size_t> &tall)
{
    std::vector<size_t> open;
    for (size_t index : tall) {
        const Unit &u = units[index];
        const bool closes = !open.empty() && sameSize(units[open.back()].box, u.box) &&
                            (u.kind == SymbolKind::Close || (isFence(u) && isFence(units[open.back()])));
        if (closes)
            return {int(open.back()), int(index)};
        if (u.kind == SymbolKind::Open || isFence(u))
            open.push_back(index);
    }
    return {-1, -1};
}

// Splits units into columns where the whole group leaves a wide empty gap.
std::vector<std::pair<double, double>> columnsOf(const Units &units, double capHeight)
{
    std::vector<std::pair<double, double>> spans;
    for (const Unit &u : units)
        spans.emplace_back(u.box.x0, u.box.x1);
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<double, double>> columns;
    for (const auto &span : spans) {
        if (columns.empty() || span.first - columns.back().second > columnGap * capHeight)
            columns.push_back(span);
        else
            columns.back().second = std::max(columns.back().second, span.second);
    }
    return columns;
}

// Rows of cells, each cell's units, read from the boxes: rows where the group's lines are, columns
// where every row leaves a wide gap.
struct Grid
{
    std::vector<std::vector<Units>> cells; // [row][column]
    size_t columns = 0;
};

Grid gridOf(const Units &inner, const std::vector<Units> &rows, double capHeight)
{
    Grid grid;
    const auto columns = columnsOf(inner, capHeight);
    grid.columns = columns.size();
    for (const Units &row : rows) {
        std::vector<Units> cells(columns.size());
        for (const Unit &u : row) {
            for (size_t c = 0; c < columns.size(); ++c) {
                if (u.box.x0 >= columns[c].first && u.box.x1 <= columns[c].second)
                    cells[c].push_back(u);
            }
        }
        grid.cells.push_back(std::move(cells));
    }
    return grid;
}

// Whether u is part of a fraction or a limit: above or below a bar, or an operator with limits,
// close by that spans it.
bool stackedOnBar(const Units &units, const Unit &u, double capHeight)
{
    return std::any_of(units.begin(), units.end(), [&](const Unit &bar) {
        const bool carries = bar.kind == SymbolKind::Bar || bar.takesLimits;
        return &bar != &u && carries && bar.box.width() > u.box.width() && u.box.centerX() > bar.box.x0 &&
               u.box.centerX() < bar.box.x1 &&
               std::abs(u.box.centerY() - bar.box.centerY()) <
                   bar.box.height() / 2 + fractionReach * capHeight &&
               u.box.verticalOverlap(bar.box) <= 0;
    });
}

// Whether the bar has symbols stacked above and below it: a fraction's line.
bool isFractionBar(const Units &units, const Unit &bar, double capHeight)
{
    if (bar.kind != SymbolKind::Bar)
        return false;
    bool above = false, below = false;
    for (const Unit &u : units) {
        if (&u == &bar || !stackedOnBar(Units{bar}, u, capHeight))
            continue;
        (u.box.centerY() < bar.box.centerY() ? above : below) = true;
    }
    return above && below;
}

// The rows of a grid: where the maths axes of its full-size letters and digits and of its fraction
// bars cluster (operators and relations are left out: those of limits and scripts look alike). Rows of tall
// cells touch, so empty bands would not part them; each unit then joins the row whose axis is nearest its
// centre.
std::vector<Units> rowsOf(const Units &units, double capHeight)
{
    // A fraction bar across the whole group makes it one row: no row of a matrix spans all columns.
    const Box whole = unitedBox(units);
    if (std::any_of(units.begin(), units.end(), [&](const Unit &u) {
            return u.box.width() > spanningBar * whole.width() && isFractionBar(units, u, capHeight);
        }))
        return {units};
    std::vector<double> axes;
    for (const Unit &u : units) {
        if (stackedOnBar(units, u, capHeight))
            continue;
        if (isFractionBar(units, u, capHeight))
            axes.push_back(u.box.centerY());
        else if (u.measured && u.size >= fullSize * capHeight)
            axes.push_back(axisOf(u));
    }
    std::sort(axes.begin(), axes.end());
    std::vector<std::vector<double>> clusters;
    for (double axis : axes) {
        if (clusters.empty() || axis - clusters.back().back() > rowAxisGap * capHeight)
            clusters.emplace_back();
        clusters.back().push_back(axis);
    }
    if (clusters.size() < 2)
        return {units};
    std::vector<double> centres;
    for (const auto &cluster : clusters)
        centres.push_back(median(cluster));
    std::vector<Units> rows(centres.size());
    for (const Unit &u : units) {
        size_t nearest = 0;
        for (size_t r = 1; r < centres.size(); ++r) {
            if (std::abs(u.box.centerY() - centres[r]) < std::abs(u.box.centerY() - centres[nearest]))
                nearest = r;
        }
        rows[nearest].push_back(u);
    }
    rows.erase(std::remove_if(rows.begin(), rows.end(), [](const Units &row) { return row.empty(); }),
               rows.end());
    return rows;
}

QString environmentOf(const QString &open, const QString &close)
{
    if (open == QLatin1String("(") && close == QLatin1String(")"))
        return QStringLiteral("pmatrix");
    if (open == QLatin1String("[") && close == QLatin1String("]"))
        return QStringLiteral("bmatrix");
    if (open == QLatin1String("\\{") && close == QLatin1String("\\}"))
        return QStringLiteral("Bmatrix");
    if (open == QLatin1String("|") && close == QLatin1String("|"))
        return QStringLiteral("vmatrix");
    if (open == QLatin1String("\\|") && close == QLatin1String("\\|"))
        return QStringLiteral("Vmatrix");
    return {};
}

} // namespace

QString LayoutAnalyzer::readGridRows(const std::vector<std::vector<Units>> &cells, int mergeFrom)
{
    QStringList rows;
    for (const std::vector<Units> &row : cells) {
        QStringList texts;
        Units merged;
        for (size_t c = 0; c < row.size(); ++c) {
            if (mergeFrom >= 0 && int(c) >= mergeFrom)
                merged.insert(merged.end(), row[c].begin(), row[c].end());
            else
                texts.append(readRegion(row[c]));
        }
        if (mergeFrom >= 0)
            texts.append(readRegion(std::move(merged)));
        rows.append(texts.join(QStringLiteral(" & ")));
    }
    return rows.join(QStringLiteral(" \\\\ "));
}

bool LayoutAnalyzer::extractDelimited(Units &units)
{
    const double capHeight = capHeightOf(units);
    if (capHeight <= 0)
        return false;
    joinDoubleBars(units, capHeight);
    std::vector<size_t> tall;
    for (size_t i = 0; i < units.size(); ++i) {
        if (isTall(units[i], capHeight))
            tall.push_back(i);
    }
    if (tall.empty())
        return false;
    // A partner of the same size counts even if it falls just short of tall on its own.
    const size_t strictlyTall = tall.size();
    for (size_t i = 0; i < units.size(); ++i) {
        const bool partner = std::any_of(tall.begin(), tall.begin() + long(strictlyTall),
                                         [&](size_t t) { return sameSize(units[t].box, units[i].box); });
        if (isDelimiter(units[i]) && !isTall(units[i], capHeight) && partner)
            tall.push_back(i);
    }
    std::sort(tall.begin(), tall.end(),
              [&](size_t a, size_t b) { return units[a].box.x0 < units[b].box.x0; });
    auto [open, close] = innermostPair(units, tall);
    if (open < 0) {
        // One-sided: a left brace before its rows (the innermost one), else a bar closing what it
        // evaluates. A lone parenthesis or bracket is more likely a misread partner: it stays.
        for (auto it = tall.rbegin(); it != tall.rend() && open < 0; ++it) {
            if (units[*it].latex == QLatin1String("\\{"))
                open = int(*it);
        }
        for (auto it = tall.begin(); it != tall.end() && open < 0 && close < 0; ++it) {
            if (isFence(units[*it]))
                close = int(*it);
        }
        if (open < 0 && close < 0)
            return false;
    }
    const Unit *left = open >= 0 ? &units[open] : nullptr;
    const Unit *right = close >= 0 ? &units[close] : nullptr;
    Box span = left ? left->box : right->box;
    if (left && right)
        span = span.united(right->box);
    const double from = left ? left->box.x1 : -1e18, to = right ? right->box.x0 : 1e18;
    Units inner, kept;
    for (size_t i = 0; i < units.size(); ++i) {
        if (int(i) == open || int(i) == close)
            continue;
        const Box &b = units[i].box;
        const bool inside =
            b.centerX() > from && b.centerX() < to && b.centerY() > span.y0 && b.centerY() < span.y1;
        (inside ? inner : kept).push_back(units[i]);
    }
    // A one-sided closing delimiter encloses what follows the last relation before it.
    if (!left) {
        double start = -1e18;
        for (const Unit &u : inner) {
            if (u.kind == SymbolKind::Relation && u.box.height() < span.height())
                start = std::max(start, u.box.x1);
        }
        Units enclosed;
        for (Unit &u : inner)
            (u.box.centerX() > start ? enclosed : kept).push_back(std::move(u));
        inner = std::move(enclosed);
    }

    const QString openLatex = left ? left->latex : QStringLiteral(".");
    const QString closeLatex = right ? right->latex : QStringLiteral(".");
    Unit group;
    group.box = inner.empty() ? span : span.united(unitedBox(inner));
    group.kind = SymbolKind::Close;
    group.className = QStringLiteral("delimited");
    // Scripts of the group are set against the size of what it encloses, centred on the axis.
    group.size = inner.empty() ? capHeight : rowMetrics(inner).size;
    group.baseline = span.centerY() + axisHeight * group.size;
    group.measured = true;
    // Rows and columns are measured against the cells' own letters: a binomial's are script-sized.
    const double cellCapHeight = std::max(1.0, capHeightOf(inner));
    const std::vector<Units> rows = inner.empty() ? std::vector<Units>{} : rowsOf(inner, cellCapHeight);
    if (rows.size() >= 2) {
        const Grid grid = gridOf(inner, rows, cellCapHeight);
        const QString environment = environmentOf(openLatex, closeLatex);
        if (openLatex == QLatin1String("(") && closeLatex == QLatin1String(")") && rows.size() == 2 &&
            grid.columns == 1) {
            group.latex = QStringLiteral("\\binom{%1}{%2}").arg(readRegion(rows[0]), readRegion(rows[1]));
        } else if (!right && openLatex == QLatin1String("\\{") && grid.columns >= 2) {
            // Values and conditions: whatever lies past the first wide gap is the condition.
            group.latex = QStringLiteral("\\begin{cases} %1 \\end{cases}").arg(readGridRows(grid.cells, 1));
        } else if (!right && openLatex == QLatin1String("\\{")) {
            group.latex = QStringLiteral("\\left\\{\\begin{array}{l} %1 \\end{array}\\right.")
                              .arg(readGridRows(grid.cells));
        } else if (!environment.isEmpty()) {
            group.latex =
                QStringLiteral("\\begin{%1} %2 \\end{%1}").arg(environment, readGridRows(grid.cells));
        } else {
            group.latex = QStringLiteral("\\left%1 \\begin{matrix} %2 \\end{matrix} \\right%3")
                              .arg(openLatex, readGridRows(grid.cells), closeLatex);
        }
    } else {
        group.latex = QStringLiteral("\\left%1 %2 \\right%3").arg(openLatex, readRegion(inner), closeLatex);
    }
    kept.push_back(group);
    units = std::move(kept);
    return true;
}

bool LayoutAnalyzer::extractOverUnder(Units &units)
{
    for (size_t index = 0; index < units.size(); ++index) {
        const Unit &mark = units[index];
        const bool rule = mark.kind == SymbolKind::Bar;
        const bool overBrace = mark.className == QLatin1String("overbrace");
        const bool underBrace = mark.className == QLatin1String("underbrace");
        if (!rule && !overBrace && !underBrace)
            continue;
        const Box &m = mark.box;
        Units above, below, kept;
        for (size_t i = 0; i < units.size(); ++i) {
            if (i == index)
                continue;
            const Box &b = units[i].box;
            const double slack = ruleSlack * m.width();
            const bool within = b.x0 >= m.x0 - slack && b.x1 <= m.x1 + slack;
            if (within && b.y1 <= m.centerY())
                above.push_back(units[i]);
            else if (within && b.y0 >= m.centerY())
                below.push_back(units[i]);
            else
                kept.push_back(units[i]);
        }
        // A rule with something on both sides is a fraction's; one with nothing is a minus.
        const bool over = overBrace || (rule && above.empty() && !below.empty());
        const bool under = underBrace || (rule && below.empty() && !above.empty());
        if (!over && !under)
            continue;
        Units &group = over ? below : above;
        Units &label = over ? above : below;
        if (group.empty())
            continue;
        const double size = std::max(rowMetrics(group).size, 1.0);
        const Box body = unitedBox(group);
        const double distance = over ? body.y0 - m.y1 : m.y0 - body.y1;
        // The rule spans its group: two letters at least, or one it covers end to end.
        if (distance > ruleReach * size || distance < -0.2 * size || (rule && body.width() < 0.8 * m.width()))
            continue;
        Unit result;
        result.box = m.united(body);
        result.kind = SymbolKind::Ordinary;
        result.className = QStringLiteral("overunder");
        result.size = rowMetrics(group).size;
        result.baseline = rowMetrics(group).baseline;
        result.measured = std::any_of(group.begin(), group.end(), [](const Unit &u) { return u.measured; });
        const QString inside = readRegion(group);
        if (rule) {
            result.latex =
                (over ? QStringLiteral("\\overline{%1}") : QStringLiteral("\\underline{%1}")).arg(inside);
            kept.insert(kept.end(), label.begin(), label.end());
        } else {
            result.latex =
                (over ? QStringLiteral("\\overbrace{%1}") : QStringLiteral("\\underbrace{%1}")).arg(inside);
            if (!label.empty()) {
                result.box = result.box.united(unitedBox(label));
                result.latex +=
                    (over ? QStringLiteral("^{%1}") : QStringLiteral("_{%1}")).arg(readRegion(label));
            }
        }
        kept.push_back(result);
        units = std::move(kept);
        return true;
    }
    return false;
}

bool LayoutAnalyzer::extractBarlessFraction(Units &units)
{
    // The row's own letters: the largest ones, leaving out scripts even of capitals.
    double largest = 0;
    for (const Unit &u : units) {
        if (u.measured)
            largest = std::max(largest, u.size);
    }
    Units letters;
    for (const Unit &u : units) {
        if (u.measured && u.size > scriptSize * largest)
            letters.push_back(u);
    }
    if (letters.empty())
        return false;
    const RowMetrics row = rowMetrics(letters);
    auto scriptSized = [&](const Unit &u) {
        return u.measured && u.size < scriptSize * row.size && u.kind == SymbolKind::Ordinary;
    };
    for (size_t top = 0; top < units.size(); ++top) {
        const Box &a = units[top].box;
        if (!scriptSized(units[top]))
            continue;
        for (size_t bottom = 0; bottom < units.size(); ++bottom) {
            const Box &b = units[bottom].box;
            const double gap = b.y0 - a.y1;
            if (bottom == top || !scriptSized(units[bottom]) || a.horizontalOverlap(b) < stackedOverlap ||
                gap < -0.05 * a.height() || gap > stackedGap * a.height() ||
                b.y1 > row.baseline + denominatorReach * row.size ||
                (a.y1 + b.y0) / 2 > row.baseline - lostBarHeight * row.size)
                continue;
            Unit fraction;
            fraction.box = a.united(b);
            fraction.kind = SymbolKind::Ordinary;
            fraction.className = QStringLiteral("fraction");
            fraction.size = std::max(units[top].size, units[bottom].size);
            fraction.baseline = (a.y1 + b.y0) / 2 + axisHeight * fraction.size;
            fraction.latex = QStringLiteral("\\frac{%1}{%2}").arg(units[top].latex, units[bottom].latex);
            Units kept;
            for (size_t i = 0; i < units.size(); ++i) {
                // A stub of the bar left beside the denominator's top goes with it.
                const Box &c = units[i].box;
                const bool stub = units[i].kind == SymbolKind::Dot && c.x0 >= b.x1 - 1 &&
                                  c.x0 - b.x1 < 0.3 * b.height() && c.centerY() < b.y0 + 0.3 * b.height();
                if (i != top && i != bottom && !stub)
                    kept.push_back(units[i]);
                else if (stub)
                    fraction.box = fraction.box.united(c);
            }
            kept.push_back(fraction);
            units = std::move(kept);
            return true;
        }
    }
    return false;
}

QString LayoutAnalyzer::readLines(const std::vector<Units> &lines)
{
    QStringList texts;
    if (lines.size() >= 2) {
        Units all;
        for (const Units &line : lines)
            all.insert(all.end(), line.begin(), line.end());
        const double capHeight = std::max(1.0, capHeightOf(all));
        const Grid grid = gridOf(all, lines, capHeight);
        if (grid.columns >= 2)
            return QStringLiteral("\\begin{matrix} %1 \\end{matrix}").arg(readGridRows(grid.cells));
        // The relation each line is aligned at: its first one of full size with nothing over or under it.
        double widest = 0;
        for (const Unit &u : all) {
            if (u.kind == SymbolKind::Relation)
                widest = std::max(widest, u.box.width());
        }
        std::vector<double> anchors;
        for (const Units &line : lines) {
            double anchor = -1;
            for (const Unit &u : line) {
                const bool covered = std::any_of(line.begin(), line.end(), [&](const Unit &o) {
                    return &o != &u && o.box.horizontalOverlap(u.box) > 0 &&
                           o.box.verticalOverlap(u.box) <= 0;
                });
                if (u.kind == SymbolKind::Relation && !covered &&
                    u.box.width() >= mainRelationWidth * widest && (anchor < 0 || u.box.x0 < anchor))
                    anchor = u.box.x0;
            }
            anchors.push_back(anchor);
        }
        const auto [lowest, highest] = std::minmax_element(anchors.begin(), anchors.end());
        if (*lowest >= 0 && *highest - *lowest < alignedRelationSlack * capHeight) {
            for (size_t i = 0; i < lines.size(); ++i) {
                Units before, after;
                for (const Unit &u : lines[i])
                    (u.box.centerX() < anchors[i] ? before : after).push_back(u);
                texts.append(QStringLiteral("%1 & %2").arg(readRegion(before), readRegion(after)));
            }
            return QStringLiteral("\\begin{aligned} %1 \\end{aligned}")
                .arg(texts.join(QStringLiteral(" \\\\ ")));
        }
    }
    for (const Units &line : lines)
        texts.append(readRegion(line));
    return texts.join(QStringLiteral(" \\\\ "));
}
