#pragma once

#include "glyph.h"

#include <vector>

// Settles symbols whose printed shapes differ only in size or position, by comparing them with
// their neighbours on the same baseline: c C, o O, s S, v V, w W, x X, z Z, u U (capitals reach the
// cap height, small letters the x-height), l beside digits, which is a 1, and a J taken for an
// integral sign as tall as the capitals beside it.
class LookalikeResolver
{
public:
    static void resolve(std::vector<Glyph> &glyphs);
};
