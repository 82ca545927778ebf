#pragma once

#include "glyph.h"

#include <vector>

// Symbols printed as several marks of one kind that the classifier reads one by one: figures of
// three dots (\ldots, \vdots, \ddots, \therefore, \because), integral signs side by side (\iint,
// \iiint), two bars (\| or \parallel) or two slashes (//), a tilde over a bar or two (\simeq,
// \cong); and marks that their neighbours name: a | inside set braces (\mid) and a small ring
// raised after a number (the degree sign).
class SymbolFigures
{
public:
    // Before the dots of a figure are read as colons.
    static void joinDotFigures(std::vector<Glyph> &glyphs);
    // After = and \equiv are joined from their bars.
    static void joinRepeats(std::vector<Glyph> &glyphs);
    static void joinTildeStacks(std::vector<Glyph> &glyphs);
    static void settleByNeighbours(std::vector<Glyph> &glyphs);
};
