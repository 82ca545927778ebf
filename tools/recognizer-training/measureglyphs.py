#!/usr/bin/python3
"""Measures where each letter-like symbol class lies against the baseline, for the layout stage.

Every class is drawn alone by matplotlib's mathtext in the serif training font sets, whose glyph
boxes and baselines mathtext knows exactly. A glyph's top above the baseline and its bottom below
it are divided by the cap height of H in the same font, and the font sets' mean is printed as the
table `extents` of recognizer/builtin/symboltable.cpp. Classes whose fonts disagree (psi reaches
cap height in some fonts and only x-height in others) are left out: their shape says more.

Usage: measureglyphs.py > table.txt
"""
import sys

import mathrender
from matplotlib import _mathtext
from matplotlib.font_manager import FontProperties
from matplotlib.backends import backend_agg
from matplotlib.mathtext import MathTextParser
import matplotlib

# Serif font sets: the styles the recognizer meets most are serif.
FONTSETS = ["cm", "stix", "dejavuserif", "katex"]
# The largest difference between font sets, in cap heights, of a class the table keeps.
SPREAD = 0.2
SPECIAL = {"partial": r"\partial", "nabla": r"\nabla", "infty": r"\infty", "forall": r"\forall",
           "exists": r"\exists", "i": "i", "j": "j", "hslash": r"\hbar"}


def latex_of(name):
    if name in SPECIAL:
        return SPECIAL[name]
    for prefix, command in (("bb", "mathbb"), ("cal", "mathcal"), ("bf", "mathbf"), ("rm", "mathrm")):
        if name.startswith(prefix) and len(name) == len(prefix) + 1:
            return "\\%s{%s}" % (command, name[len(prefix):])
    if len(name) == 1:
        return name
    return "\\" + name


def extent(latex, fontset):
    """Top above and bottom below the baseline of the ink of latex, in points at 100 pt."""
    parser = _mathtext.Parser()
    with matplotlib.rc_context(mathrender.FONTSETS[fontset]):
        prop = FontProperties(size=100)
        kind = MathTextParser._font_type_mapping[prop.get_math_fontfamily()]
        fonts = kind(prop, backend_agg.get_hinting_flag())
        box = parser.parse("$%s$" % latex, fonts, 100, 72)
        output = _mathtext.ship(box)
    glyphs = output.glyphs
    top = max(i.metrics.ymax for _, _, i in glyphs)
    bottom = -min(i.metrics.ymin for _, _, i in glyphs)
    return top, bottom


def main():
    classes = [line.strip() for line in open(sys.argv[1] if len(sys.argv) > 1 else
                                             "recognizer/model/classes.txt")]
    wanted = [c for c in classes if c.isalnum() and c not in ("touching", "dotless_i", "dotless_j")
              and (len(c) == 1 or c in SPECIAL or c.startswith("bb") or c[0].isalpha())]
    skip = {"approx", "arrow", "cap", "cup", "colon", "comma", "div", "dot", "eq", "equiv", "excl",
            "factorial", "geq", "hat", "hbar", "in", "int", "lbrace", "leq", "mp", "neq", "oint",
            "pm", "prime", "prod", "rbrace", "sim", "sqrt", "subset", "subseteq", "sum", "times"}
    for name in wanted:
        if name in skip:
            continue
        tops, bottoms = [], []
        try:
            for fontset in FONTSETS:
                cap, _ = extent("H", fontset)
                top, bottom = extent(latex_of(name), fontset)
                tops.append(top / cap)
                bottoms.append(bottom / cap)
        except ValueError:
            # mathtext does not draw every class (\triangle): those keep their shape alone.
            print("no measure for %s" % name, file=sys.stderr)
            continue
        if max(tops) - min(tops) > SPREAD or max(bottoms) - min(bottoms) > SPREAD:
            continue
        top, bottom = sum(tops) / len(tops), sum(bottoms) / len(bottoms)
        print('    {"%s", %.2f, %.2f},' % (name, round(top, 2) + 0.0, round(bottom, 2) + 0.0))


if __name__ == "__main__":
    main()
