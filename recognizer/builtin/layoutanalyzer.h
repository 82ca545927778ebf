#pragma once

#include "glyph.h"

#include <QString>

#include <vector>

// Turns the glyphs of one formula into LaTeX: lines, fractions, roots with their index, big
// operators and \lim with their limits, binomials, then each row's baselines and script levels.
// Lines are split in layoutlines.cpp, rows and their scripts read in layoutrow.cpp.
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
    static QString readRegion(Units units);
    static bool extractFraction(Units &units);
    static bool extractRadical(Units &units);
    static bool extractLimits(Units &units);
    static bool extractBinomial(Units &units);
    static QString readRow(Units units);
};
