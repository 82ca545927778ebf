#pragma once

#include "glyph.h"

#include <vector>

// Reads upright English words set in a formula as \text{...}: runs of letters on one baseline,
// set close together, whose letters spell words of a list of the words formulas use (if, and,
// otherwise, speed, distance...). Words one space apart are one \text{...}, and the space a word
// keeps from a letter or number beside it goes inside the braces, as it is typed. The word "mod"
// becomes \bmod, or \pmod{...} inside parentheses.
class WordReader
{
public:
    static void join(std::vector<Glyph> &glyphs);
};
