#pragma once

#include "glyph.h"

#include <QString>

#include <vector>

// Turns the glyphs of one formula into LaTeX: lines (aligned at a relation, or a grid of columns),
// delimiters that grew with their content (matrices, cases, \left...\right), fractions, roots with
// their index, rules and braces over or under a group, big operators and \lim with their limits,
// binomials, then each row's baselines and script levels. Lines are split in layoutlines.cpp,
// structures that span rows read in layoutstructures.cpp, rows and their scripts in layoutrow.cpp.
class LayoutAnalyzer
{
public:
    static QString toLatex(const std::vector<Glyph> &glyphs);

    // A piece of the formula already read: one glyph or a whole structure.
    struct Unit
    {
        Box box;
        QString latex;
        SymbolKind kind = SymbolKind::Ordinary;
        QString className;
        double baseline = 0; // where the unit's baseline lies, estimated from its shape
        double size = 0;     // its cap height, estimated likewise
        bool measured = false;
        bool takesLimits = false; // \sum \prod \int \oint \lim \max \min
        double vinculumStart = 0;
    };
    using Units = std::vector<Unit>;

private:
    static std::vector<Units> splitLines(const Units &units);
    static QString readLines(const std::vector<Units> &lines);
    // Cells as rows joined by \\ and columns by &; from mergeFrom on, a row's cells are read as one.
    static QString readGridRows(const std::vector<std::vector<Units>> &cells, int mergeFrom = -1);
    static bool extractDelimited(Units &units);
    static bool extractOverUnder(Units &units);
    static bool extractBarlessFraction(Units &units);
    static QString readRegion(Units units);
    static bool extractFraction(Units &units);
    static bool extractRadical(Units &units);
    static bool extractLimits(Units &units);
    static bool extractBinomial(Units &units);
    static QString readRow(Units units);
};
