#include "layoutanalyzer.h"
#include "layoutunits.h"

#include <algorithm>

using namespace LayoutUnits;

namespace {

// Splits units into bands of rows that some unit covers, apart where more than minGap is empty.
std::vector<Units> horizontalBands(const Units &units, double minGap)
{
    Units sorted = units;
    std::sort(sorted.begin(), sorted.end(), [](const Unit &a, const Unit &b) { return a.box.y0 < b.box.y0; });
    std::vector<Units> bands;
    double bottom = 0;
    for (const Unit &u : sorted) {
        if (bands.empty() || u.box.y0 - bottom > minGap) {
            bands.emplace_back();
            bottom = u.box.y1;
        }
        bands.back().push_back(u);
        bottom = std::max(bottom, u.box.y1);
    }
    return bands;
}

// Whether each of the other band's units lies in the column of a fraction bar or of an operator
// with limits among the given units.
bool spannedBy(const Units &structures, const Units &others)
{
    return std::all_of(others.begin(), others.end(), [&](const Unit &u) {
        return std::any_of(structures.begin(), structures.end(), [&](const Unit &s) {
            const bool bar = s.kind == SymbolKind::Bar;
            const double reach = (bar ? 0.05 : 0.6) * s.box.width();
            return (bar || s.takesLimits) && u.box.centerX() >= s.box.x0 - reach &&
                   u.box.centerX() <= s.box.x1 + reach;
        });
    });
}

// The units of a band with nothing of the band between them and its bottom (or top) edge.
Units facingEdge(const Units &band, bool bottom)
{
    Units facing;
    for (const Unit &u : band) {
        const bool covered = std::any_of(band.begin(), band.end(), [&](const Unit &o) {
            const bool beyond = bottom ? o.box.y0 >= u.box.y1 : o.box.y1 <= u.box.y0;
            return beyond && std::min(o.box.x1, u.box.x1) > std::max(o.box.x0, u.box.x0);
        });
        if (!covered)
            facing.push_back(u);
    }
    return facing;
}

// Whether the band below belongs with the one above: a fraction's parts, or limits and their operator.
bool stackedWith(const Units &above, const Units &below)
{
    return spannedBy(facingEdge(below, false), above) || spannedBy(facingEdge(above, true), below);
}

// A brace over or under a group stands between the group and its label: the three are one.
bool holdsBrace(const Units &band)
{
    return std::any_of(band.begin(), band.end(), [](const Unit &u) {
        return u.className == QLatin1String("overbrace") || u.className == QLatin1String("underbrace");
    });
}

} // namespace

std::vector<LayoutAnalyzer::Units> LayoutAnalyzer::splitLines(const Units &units)
{
    if (units.empty())
        return {};
    std::vector<double> heights;
    for (const Unit &u : units)
        heights.push_back(u.box.height());
    const double typical = median(heights);
    std::vector<Units> bands = horizontalBands(units, 0.25 * typical);
    // Lines are the bands that hold full-size symbols, apart where two bands are one structure.
    auto looksLikeLine = [&](const Units &band) {
        return std::any_of(band.begin(), band.end(), [&](const Unit &u) {
            return u.kind == SymbolKind::Ordinary && u.box.height() >= 0.6 * typical;
        });
    };
    std::vector<Units> lines;
    for (size_t i = 0; i < bands.size(); ++i) {
        const Units &band = bands[i];
        const bool breaks = !lines.empty() && looksLikeLine(band) && looksLikeLine(lines.back()) &&
                            !stackedWith(bands[i - 1], band) && !holdsBrace(bands[i - 1]) &&
                            !holdsBrace(band);
        if (lines.empty() || breaks)
            lines.push_back(band);
        else
            lines.back().insert(lines.back().end(), band.begin(), band.end());
    }
    return lines;
}
