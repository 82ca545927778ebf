#pragma once

#include "glyph.h"

#include <vector>

// Joins the components of multi-part symbols into one glyph: i and j with their dots, !, =, \equiv,
// \leq, \geq, \subseteq, \pm, \mp, \div, \approx, :, \Theta with its inner bar, the strokes of a
// letter that came apart, figures of dots and other repeated marks (symbolfigures.h), accents over
// their base or bases, words (wordreader.h) and the letters of function names (\sin, \lim), then
// settles look-alikes.
class GlyphGrouper
{
public:
    static std::vector<Glyph> group(std::vector<Glyph> glyphs);

private:
    static void joinRadicalBars(std::vector<Glyph> &glyphs);
    static void joinBrokenStrokes(std::vector<Glyph> &glyphs);
    static void joinBrokenPieces(std::vector<Glyph> &glyphs);
    static void joinInnerBars(std::vector<Glyph> &glyphs);
    static void dropInnerSpecks(std::vector<Glyph> &glyphs);
    static void joinDots(std::vector<Glyph> &glyphs);
    static void joinStackedMarks(std::vector<Glyph> &glyphs);
    static void joinStacks(std::vector<Glyph> &glyphs);
    static void joinAccents(std::vector<Glyph> &glyphs);
    static void joinAccentPieces(std::vector<Glyph> &glyphs);
};
