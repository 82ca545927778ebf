#pragma once

#include "glyph.h"

#include <vector>

// Joins the letters of function names (\sin, \lim, \max, ...) into one glyph. Letters printed close
// together often touch and make one component the classifier reads as something else (\infty, m);
// such a block is taken as several letters when its width fits them and, where the name has an i,
// the i's dot sits over the block where that i would be.
class FunctionNameReader
{
public:
    static void join(std::vector<Glyph> &glyphs);
};
