#pragma once

#include "layoutanalyzer.h"

#include <vector>

// What the layout stage's readers of lines, structures and rows share: glyph proportions and
// the measures of a group of units.
namespace LayoutUnits {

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

double median(std::vector<double> values);
// The baseline and cap height of the row's full-size letters (or of whatever it has).
RowMetrics rowMetrics(const Units &units);
Box unitedBox(const Units &units);
// The height of a unit's maths axis: where its operators and fraction bars would sit.
double axisOf(const Unit &u);
bool isIntegral(const Unit &u);

} // namespace LayoutUnits
