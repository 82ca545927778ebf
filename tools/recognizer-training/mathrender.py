"""Renders formulas with matplotlib's mathtext and tells, for every pixel, which glyph drew it.

The glyph of each pixel gives the symbol class of each connected component, which is what the
symbol classifier learns from.
"""

import re
import unicodedata

import matplotlib

matplotlib.use("Agg")
import cv2  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib import _mathtext  # noqa: E402
from matplotlib._mathtext_data import tex2uni  # noqa: E402
from matplotlib.backends import backend_agg  # noqa: E402
from matplotlib.font_manager import FontProperties  # noqa: E402
from matplotlib.ft2font import FT2Image  # noqa: E402
from matplotlib.mathtext import MathTextParser  # noqa: E402

# Font sets used for training. Palatino-like fonts stay out: the benchmark's unseen style uses one.
FONTSETS = {
    "cm": {"mathtext.fontset": "cm"},
    "stix": {"mathtext.fontset": "stix"},
    "stixsans": {"mathtext.fontset": "stixsans"},
    "dejavusans": {"mathtext.fontset": "dejavusans"},
    "dejavuserif": {"mathtext.fontset": "dejavuserif"},
    "katex": {"mathtext.fontset": "custom", "mathtext.rm": "KaTeX_Main",
              "mathtext.it": "KaTeX_Math:italic", "mathtext.bf": "KaTeX_Main:bold",
              "mathtext.cal": "KaTeX_Caligraphic", "mathtext.fallback": "stix"},
    "lmodern": {"mathtext.fontset": "custom", "mathtext.rm": "Latin Modern Roman",
                "mathtext.it": "Latin Modern Roman:italic", "mathtext.bf": "Latin Modern Roman:bold",
                "mathtext.cal": "KaTeX_Caligraphic", "mathtext.fallback": "cm"},
    "times": {"mathtext.fontset": "custom", "mathtext.rm": "Nimbus Roman",
              "mathtext.it": "Nimbus Roman:italic", "mathtext.bf": "Nimbus Roman:bold",
              "mathtext.cal": "KaTeX_Caligraphic", "mathtext.fallback": "stix"},
    "schoolbook": {"mathtext.fontset": "custom", "mathtext.rm": "C059",
                   "mathtext.it": "C059:italic", "mathtext.bf": "C059:bold",
                   "mathtext.cal": "KaTeX_Caligraphic", "mathtext.fallback": "stix"},
}


def _text_face(family, fallback="stix"):
    """A font set whose letters and digits come from one text family, its symbols from fallback."""
    return {"mathtext.fontset": "custom", "mathtext.rm": family,
            "mathtext.it": family + ":italic", "mathtext.bf": family + ":bold",
            "mathtext.cal": "KaTeX_Caligraphic", "mathtext.fallback": fallback}


# Text families of book, sans-serif and typewriter design, for letters and digits in faces the
# math fonts above do not cover.
TEXT_FACES = {
    "bonum": _text_face("TeX Gyre Bonum"), "heros": _text_face("TeX Gyre Heros", "stixsans"),
    "adventor": _text_face("TeX Gyre Adventor", "stixsans"), "cursor": _text_face("TeX Gyre Cursor"),
    "liberationserif": _text_face("Liberation Serif"),
    "liberationsans": _text_face("Liberation Sans", "stixsans"),
    "liberationmono": _text_face("Liberation Mono"), "freeserif": _text_face("FreeSerif"),
    "freesans": _text_face("FreeSans", "stixsans"), "notoserif": _text_face("Noto Serif"),
    "notosans": _text_face("Noto Sans", "stixsans"),
}
FONTSETS.update(TEXT_FACES)

# Font sets whose upright font draws the double-struck capitals of Unicode's letterlike block
# (U+2102...): other designs of blackboard letters than the mathtext and AMS ones.
UPRIGHT_BLACKBOARD = {
    "dejavusans": FONTSETS["dejavusans"],
    "dejavuserif": FONTSETS["dejavuserif"],
    "stixupright": FONTSETS["stix"],
    "dejavumath": {"mathtext.fontset": "custom", "mathtext.rm": "DejaVu Math TeX Gyre",
                   "mathtext.it": "DejaVu Serif:italic", "mathtext.bf": "DejaVu Serif:bold",
                   "mathtext.fallback": "stix"},
    "sansmono": {"mathtext.fontset": "custom", "mathtext.rm": "DejaVu Sans Mono",
                 "mathtext.it": "DejaVu Sans:italic", "mathtext.bf": "DejaVu Sans:bold",
                 "mathtext.fallback": "stix"},
    "lmmath": {"mathtext.fontset": "custom", "mathtext.rm": "Latin Modern Math",
               "mathtext.it": "Latin Modern Roman:italic", "mathtext.bf": "Latin Modern Roman:bold",
               "mathtext.fallback": "cm"},
}
LETTERLIKE_BLACKBOARD = {"C": "\u2102", "N": "\u2115", "Q": "\u211a", "R": "\u211d",
                         "Z": "\u2124"}


# Font sets whose bold capitals, carved along their thick strokes, make blackboard letters of the
# inline kind (a white line inside each heavy stem) that no installed font draws.
INLINE_BLACKBOARD = ["times", "schoolbook", "lmodern", "dejavuserif", "stix"]


def inline_blackboard(latex):
    """The formula with its blackboard capitals set bold, for render(..., inline=True) to carve."""
    return re.sub(r"\\mathbb\{([CNQRZ])\}", r"\\mathbf{\1}", latex)


def upright_blackboard(latex):
    """The formula with its blackboard capitals written as Unicode letters in the upright font."""
    return re.sub(r"\\mathbb\{([CNQRZ])\}",
                  lambda m: "\\mathrm{%s}" % LETTERLIKE_BLACKBOARD[m.group(1)], latex)


UNI2TEX = {}
for name, code in tex2uni.items():
    UNI2TEX.setdefault(chr(code), "\\" + name)
for ch in "()[]|/<>+-=!.,:;*'":
    UNI2TEX[ch] = ch
UNI2TEX["\u2212"] = "-"
UNI2TEX["\u2032"] = "\\prime"
UNI2TEX["{"] = "\\{"
# LaTeX's \epsilon is the lunate form and \varepsilon the open one; tex2uni gives both the open one.
UNI2TEX["\u03b5"] = "\\varepsilon"
UNI2TEX["\u03f5"] = "\\epsilon"
UNI2TEX["}"] = "\\}"

BAKOMA_SIZED = {}
for key, alternatives in _mathtext.BakomaFonts._size_alternatives.items():
    for alternative in alternatives:
        BAKOMA_SIZED.setdefault(alternative, key)

# Symbol names as mathtext reports them -> the classifier's class.
SYMBOL_CLASS = {
    "-": "hbar", "\\minus": "hbar", "\\combiningoverline": "hbar", "\\overline": "hbar",
    "\\__sqrt__": "sqrt", "\\surd": "sqrt", "\\combiningrightarrowabove": "arrow",
    "\\rightarrow": "arrow", "\\to": "arrow", "\\circumflexaccent": "hat", "\\hat": "hat",
    "^": "hat", "\\widehat": "hat", "\\cdot": "dot", ".": "dot", "\\cdotp": "dot",
    "\\prime": "prime", "'": "prime", ",": "comma", "(": "(", ")": ")", "[": "[", "]": "]",
    "{": "lbrace", "}": "rbrace", "\\{": "lbrace", "\\}": "rbrace", "\\leftparen": "(",
    "\\rightparent": ")", "|": "|", "\\vert": "|", "\\mid": "|", "+": "+", "\\times": "times",
    "*": "*", "/": "/", "<": "<", ">": ">", "\\ne": "neq", "\\neq": "neq", "\\sim": "sim",
    "\\approx": "sim", "\\in": "in", "\\subset": "subset", "\\subseteq": "subset",
    "\\infty": "infty", "\\partial": "partial", "\\nabla": "nabla", "\\forall": "forall",
    "\\exists": "exists", "\\cup": "cup", "\\cap": "cap", "\\sum": "sum", "\\prod": "prod",
    "\\int": "int", "\\oint": "oint", "\\pm": "+", "\\mp": "+", "\\leq": "<", "\\geq": ">",
    "\\le": "<", "\\ge": ">", "=": "hbar", "\\equiv": "hbar", "\\div": "hbar", "!": "excl",
    "i": "dotless_i", "j": "dotless_j", ":": "dot", ";": "comma", "\\imath": "dotless_i",
    "\\jmath": "dotless_j", "\\varepsilon": "varepsilon", "\\epsilon": "epsilon",
    "\\varphi": "varphi", "\\phi": "phi", "\\vartheta": "vartheta",
    "\\hbar": "hslash", "\\hslash": "hslash", "\\bot": "perp", "\\lnot": "neg",
    "\\overrightarrow": "arrow", "\\longrightarrow": "longrightarrow", "\\degree": "circ",
    "\\mathrm{e}": "rme", "\\mathrm{i}": "dotless_i", "\\mathrm{d}": "rmd", "\\varemptyset": "varnothing",
    "\\lbrack": "[", "\\rbrack": "]", "\\langle": "langle",
    "\\rangle": "rangle", "\\uparrow": "uparrow", "\\downarrow": "downarrow",
    "\\combininggraveaccent": "grave", "\\combiningacuteaccent": "acute",
    "\\combiningtilde": "tilde", "\\combiningbreve": "breve", "\\combiningdotabove": "dot",
    # Names of LaTeX renders (latexrender.py).
    "\\vec": "arrow", "\\bar": "hbar", "\\surd": "sqrt", "\\lbrace": "lbrace",
    "\\rbrace": "rbrace",
}
# Symbols whose picture is several components; all but the main one are classed by shape.
MULTI_PART = {"=", "\\equiv", "\\div", "!", "i", "j", ":", ";", "\\leq", "\\geq", "\\le", "\\ge",
              "\\subseteq", "\\pm", "\\mp", "\\approx"}
# Symbols of several pieces whose pieces all have one class, or whose pieces are told apart by
# size: name -> (class when drawn as one component, class of the largest piece, class of the
# others). None leaves such a component out of the training data.
PIECES = {
    "\\ddot": ("ddot", "dot", "dot"), "\\combiningdiaeresis": ("ddot", "dot", "dot"), "\\therefore": (None, "dot", "dot"),
    "\\because": (None, "dot", "dot"), "\\ldots": (None, "dot", "dot"),
    "\\cdots": (None, "dot", "dot"), "\\vdots": (None, "dot", "dot"),
    "\\ddots": (None, "dot", "dot"), "\\dots": (None, "dot", "dot"),
    "\\iint": (None, "int", "int"), "\\iiint": (None, "int", "int"),
    "\\|": (None, "|", "|"), "\\parallel": (None, "|", "|"), "\\Vert": (None, "|", "|"),
    "\\supseteq": ("supseteq", "supset", "hbar"), "\\subsetneq": ("subsetneq", "subset", None),
    "\\simeq": (None, "sim", "hbar"), "\\cong": (None, "sim", "hbar"),
    "\\mathrm{i}": ("rmi", "dotless_i", "dot"), "\\odot": ("odot", "odot", "dot"),
    # Three bars as three components: bars like any other; whole only when blurred into one.
    "\\Xi": ("Xi", "hbar", "hbar"), "\\Im": ("Im", "Im", None), "\\Re": ("Re", "Re", None),
    "\\aleph": ("aleph", "aleph", None), "\\wp": ("wp", "wp", None),
    # Drawn as one piece in most faces; a face that draws them in several is left out.
    "\\models": ("models", None, None), "\\mapsto": ("mapsto", None, None),
    "\\longrightarrow": ("longrightarrow", None, None), "\\hbar": ("hslash", None, None),
    "\\rightleftharpoons": ("rightleftharpoons", None, None), "\\angle": ("angle", None, None),
    "\\nexists": ("nexists", None, None), "\\leqslant": ("leqslant", None, None),
    "\\geqslant": ("geqslant", None, None), "\\overrightarrow": ("arrow", None, None),
    "\\overbrace": ("overbrace", None, None), "\\underbrace": ("underbrace", None, None),
    "\\propto": ("propto", None, None), "\\triangle": ("triangle", None, None),
}
# A multi-part symbol drawn as one component (blur, low resolution) has a class of its own.
MERGED_CLASS = {"=": "eq", "i": "i", "j": "j", "\\leq": "leq", "\\geq": "geq", "\\le": "leq",
                "\\ge": "geq", "\\pm": "pm", "\\mp": "mp", "\\equiv": "equiv", "\\div": "div",
                "\\approx": "approx", "\\subseteq": "subseteq", "!": "factorial", ":": "colon",
                ";": "semicolon"}


# Unicode's plain small epsilon and phi are the forms LaTeX calls \varepsilon and \varphi; its
# "symbol" variants are LaTeX's \epsilon, \phi, \vartheta.
OPEN_FORM = {"EPSILON": "\\varepsilon", "PHI": "\\varphi"}
VARIANT_SYMBOL = {"EPSILON": "\\epsilon", "PHI": "\\phi", "THETA": "\\vartheta"}


def symbol_name(sym, fontname):
    """The TeX-level name of a glyph that mathtext drew."""
    if (fontname, sym) in BAKOMA_SIZED and fontname == "ex":
        return BAKOMA_SIZED[(fontname, sym)]
    if len(sym) == 1 and not sym.isascii():
        if sym in UNI2TEX:
            return UNI2TEX[sym]
        name = unicodedata.name(sym, "")
        variant = re.match(r"MATHEMATICAL (?:BOLD |ITALIC |SANS-SERIF )*(\w+) SYMBOL$", name)
        if variant and variant.group(1) in VARIANT_SYMBOL:
            return VARIANT_SYMBOL[variant.group(1)]
        match = re.match(r"MATHEMATICAL (?:BOLD |ITALIC |SANS-SERIF |DOUBLE-STRUCK )*"
                         r"(SMALL|CAPITAL) (\w+)$", name)
        if match:
            if match.group(1) == "SMALL" and match.group(2) in OPEN_FORM:
                return OPEN_FORM[match.group(2)]
            letter = match.group(2)
            if len(letter) == 1:
                return letter.lower() if match.group(1) == "SMALL" else letter
            return "\\" + (letter.lower() if match.group(1) == "SMALL" else letter.capitalize())
    return sym


def class_of(name, fontname):
    """Classifier class for a whole glyph, or None when the engine does not know it."""
    if fontname == "bb" and len(name) == 1 and name.isalpha():
        return "bb" + name
    if fontname in ("bf", "cal") and len(name) == 1 and name.isalpha():
        return fontname + name
    if re.fullmatch(r"\\Bbb[A-Z]", name):
        return "bb" + name[-1]
    if name in SYMBOL_CLASS:
        return SYMBOL_CLASS[name]
    if len(name) == 1 and (name.isalnum()):
        return name
    if name.startswith("\\") and name[1:].isalpha():
        return name[1:]
    return None


class Rendering:
    """One formula drawn at one size: the picture (ink 0-255) and per-pixel glyph ids."""

    def __init__(self, ink, owner, glyphs):
        self.ink = ink          # uint8, 255 = full ink
        self.owner = owner      # int32, -1 = nothing, else index into glyphs
        self.glyphs = glyphs    # list of (name, fontname)


_parser = None


def render(latex, fontset, fontsize_px, inline=False):
    """Renders $latex$ with the named font set so that 1 em is about fontsize_px pixels. With
    inline, bold capitals C N Q R Z are carved into blackboard letters (see inline_blackboard)."""
    global _parser
    if _parser is None:
        _parser = _mathtext.Parser()
    with matplotlib.rc_context({**FONTSETS, **UPRIGHT_BLACKBOARD}[fontset]):
        prop = FontProperties(size=10)
        kind = MathTextParser._font_type_mapping[prop.get_math_fontfamily()]
        fonts = kind(prop, backend_agg.get_hinting_flag())
        names = {}
        original = fonts._get_info

        def remember(fontname, font_class, sym, fontsize, dpi):
            info = original(fontname, font_class, sym, fontsize, dpi)
            names[id(info)] = (sym, fontname)
            return info

        fonts._get_info = remember
        dpi = fontsize_px * 72.0 / 10.0
        box = _parser.parse("$%s$" % latex, fonts, 10, dpi)
        output = _mathtext.ship(box)
        return _rasterize(output, names, inline)


def _carve_inline(pixels):
    """A white line along the middle of a glyph's heaviest strokes, or None when they are too thin
    to carve (the glyph is then a plain bold capital, which no formula here writes)."""
    ink = (pixels > 127).astype(np.uint8)
    depth = cv2.distanceTransform(ink, cv2.DIST_L2, 3)
    deepest = float(depth.max())
    if deepest < 2.0:
        return None
    carved = pixels.copy()
    carved[depth >= 0.6 * deepest] = 0
    return carved


def _rasterize(output, names, inline=False):
    glyphs = output.glyphs
    rects = output.rects
    xmin = min([*[ox + i.metrics.xmin for ox, oy, i in glyphs], *[r[0] for r in rects], 0]) - 1
    ymin = min([*[oy - i.metrics.ymax for ox, oy, i in glyphs], *[r[1] for r in rects], 0]) - 1
    xmax = max([*[ox + i.metrics.xmax for ox, oy, i in glyphs], *[r[2] for r in rects], 0]) + 1
    ymax = max([*[oy - i.metrics.ymin for ox, oy, i in glyphs], *[r[3] for r in rects], 0]) + 1
    width, height = int(np.ceil(xmax - xmin)) + 1, int(np.ceil(ymax - ymin)) + 1
    shifted = _mathtext.ship(output.box, (-xmin, -ymin))
    ink = np.zeros((height, width), np.uint8)
    best = np.zeros((height, width), np.uint8)
    owner = np.full((height, width), -1, np.int32)
    entries = []
    for ox, oy, info in shifted.glyphs:
        image = FT2Image(width, height)
        info.font.draw_glyph_to_bitmap(image, ox, oy - info.metrics.iceberg, info.glyph,
                                       antialiased=True)
        pixels, name = np.asarray(image), names.get(id(info), ("?", "?"))
        if inline and name[1] == "bf" and name[0] in "CNQRZ":
            carved = _carve_inline(pixels)
            name = (name[0], "bb") if carved is not None else ("?", "?")
            pixels = carved if carved is not None else pixels
        entries.append((pixels, name))
    for x1, y1, x2, y2 in shifted.rects:
        image = FT2Image(width, height)
        thickness = max(int(y2 - y1) - 1, 0)
        y = int((y2 + y1) / 2 - (thickness + 1) / 2) if thickness == 0 else int(y1)
        image.draw_rect_filled(int(x1), y, int(np.ceil(x2)), y + thickness)
        entries.append((np.asarray(image), ("\\rule", "rule")))
    glyph_list = []
    for index, (pixels, name) in enumerate(entries):
        pixels = pixels[:height, :width]
        ink = np.maximum(ink, pixels)
        stronger = pixels > best
        owner[stronger] = index
        best = np.maximum(best, pixels)
        glyph_list.append(name)
    return Rendering(ink, owner, glyph_list)
