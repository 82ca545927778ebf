"""Renders formulas with LaTeX and dvipng and tells, for every pixel, which symbol drew it.

Every leaf symbol of the formula gets a colour switch of its own (a whatsit, so TeX's spacing
between atoms stays as it is). The document repeats the same markup on several pages where only
the colour values change: page 0 draws everything black; each further page draws three symbols in
cyan, magenta and yellow (each darkens one colour channel only) and all others white. Identical
markup keeps the layout identical on every page, and two black marker rules around the formula give
every page the same frame, so the pages line up pixel for pixel.
"""

import os
import re
import shutil
import subprocess
import tempfile

import cv2
import numpy as np

from mathrender import Rendering

# Training styles. Palatino-like fonts stay out: the benchmark's unseen style uses one.
STYLES = {
    "cm": "\\usepackage{amsmath,amssymb}",
    "lmodern": "\\usepackage{amsmath,amssymb}\n\\usepackage{lmodern}",
    "times": "\\usepackage{amsmath,amssymb}\n\\usepackage{mathptmx}",
    "txfonts": "\\usepackage{amsmath}\n\\usepackage{txfonts}",
    "euler": "\\usepackage{amsmath,amssymb}\n\\usepackage{euler}",
    "sans": "\\usepackage{amsmath,amssymb}\n\\usepackage[helvet]{sfmath}\n"
            "\\renewcommand{\\familydefault}{\\sfdefault}",
}
# Commands a style's fonts lack: formulas with them are drawn in another style.
MISSING = {"times": {"\\coprod"}}

# Operator names typeset letter by letter; those in LIMIT_NAMES take limits in display style.
FUNCTION_NAMES = {"sin", "cos", "tan", "cot", "sec", "csc", "log", "lg", "ln", "exp", "det", "max",
                  "min", "lim", "sup", "inf", "gcd", "arg", "deg", "dim", "ker", "sinh", "cosh",
                  "tanh", "arcsin", "arccos", "arctan"}
LIMIT_NAMES = {"det", "max", "min", "lim", "sup", "inf", "gcd"}
# Commands that draw nothing or only space.
SPACING = {"\\,", "\\;", "\\:", "\\!", "\\ ", "\\quad", "\\qquad", "\\displaystyle",
           "\\textstyle", "\\limits", "\\nolimits"}
# Commands whose own ink is a rule (or two delimiters) and whose arguments are symbols of their own.
STRUCTURES = {"\\frac": ("\\rule", "rule"), "\\dfrac": ("\\rule", "rule"),
              "\\tfrac": ("\\rule", "rule"), "\\sqrt": ("\\surd", "latex"),
              "\\binom": ("\\binom", "latex"), "\\overline": ("\\rule", "rule"),
              "\\underline": ("\\rule", "rule")}
ARGUMENTS = {"\\frac": 2, "\\dfrac": 2, "\\tfrac": 2, "\\binom": 2, "\\sqrt": 1,
             "\\overline": 1, "\\underline": 1}
# Accents: their own glyph (or a brace or arrow stretched to the argument's width), drawn over or
# under one argument.
ACCENTS = {"\\vec", "\\hat", "\\bar", "\\widehat", "\\dot", "\\ddot", "\\tilde",
           "\\check", "\\breve", "\\acute", "\\grave", "\\overrightarrow", "\\overbrace",
           "\\underbrace"}
# Environments whose delimiters amsmath draws around a plain matrix; they are written out as
# \\left...\\right so that the delimiters are glyphs of their own (the picture is the same).
MATRIX_DELIMITERS = {"pmatrix": ("(", ")"), "bmatrix": ("[", "]"), "Bmatrix": ("\\{", "\\}"),
                     "vmatrix": ("|", "|"), "Vmatrix": ("\\|", "\\|")}
# amsmath's cases: a left brace (written before this) around a two-column array.
CASES_BEGIN = "\\def\\arraystretch{1.2}\\begin{array}{@{}l@{\\quad}l@{}}"
PASSED_ENVIRONMENTS = {"matrix", "array", "aligned", "gathered", "split"}
# Font commands whose braced letters are symbols of their own, with the font name they get.
LETTER_FONTS = {"\\mathbf": "bf", "\\boldsymbol": "bf", "\\mathcal": "cal", "\\mathrm": "rm",
                "\\text": "rm", "\\textrm": "rm", "\\operatorname": "rm"}
# Upright e, i, d on their own (\\mathrm{e}) have classes of their own; in words and function names
# they are letters.
UPRIGHT_CONSTANTS = {"e", "i", "d"}
# Shorthands rewritten before marking up: (pattern, replacement).
REWRITES = [(re.compile(r"\\not\s*="), r"\\neq "),
            (re.compile(r"\\bmod\b"), r"\\mathbin{\\mathrm{mod}}"),
            (re.compile(r"\\pmod\s*\{([^{}]*)\}"), r"\\quad(\\mathrm{mod}\\,\\,\1)"),
            (re.compile(r"\\lvert\b|\\rvert\b"), "|"), (re.compile(r"\\lnot\b"), r"\\neg "),
            (re.compile(r"\\Vert\b"), r"\\|")]
# Glyphs a style draws in the other form: mathptmx has only the open epsilon, so its \\epsilon
# is labelled by the shape it shows.
SHAPE_OF = {"times": {"\\epsilon": "\\varepsilon"}}
CHANNELS = 3
_TOKEN = re.compile(r"\\[A-Za-z]+|\\.|\s+|.", re.S)


class LatexError(Exception):
    pass


def markup(latex):
    """The formula with a colour switch before every leaf: (markup, glyphs). \\G{k} switches to
    glyph k's colour; glyphs are (name, fontname) as mathrender names them ("bb" for \\mathbb
    letters, "rule" for fraction bars, "latex" for everything named by its LaTeX spelling).

    The switches replace the top of dvipng's colour stack instead of pushing and popping with
    TeX's groups: a pop after a group would sit between a nucleus and its scripts. So a structure
    whose own ink follows its arguments in the output (a fraction bar after the numerator, a
    radical sign after its index, big operators under their upper limit, \\binom's right
    parenthesis) gets its colour back at the end of each argument and script."""
    for pattern, replacement in REWRITES:
        latex = pattern.sub(replacement, latex)
    tokens = _TOKEN.findall(latex)
    glyphs, out = [], []
    environments = []       # names of the open environments
    closers = []            # per open group or root index: text to write before it closes
    last_leaf = [None]      # per group depth: the last glyph written at that depth
    pending = []            # (glyph, arguments left) of the structure whose arguments come next
    i = 0

    def leaf(name, fontname, text):
        out.append("\\G{%d}%s" % (len(glyphs), text))
        last_leaf[-1] = len(glyphs)
        glyphs.append((name, fontname))

    def next_token(j):
        while j < len(tokens) and tokens[j].isspace():
            j += 1
        return j

    def braced(j):
        """The tokens of the group that opens at token j (no nested groups), and the index after it."""
        j = next_token(j)
        if j >= len(tokens) or tokens[j] != "{":
            raise LatexError("a braced argument expected in: %s" % latex)
        end = j + 1
        while end < len(tokens) and tokens[end] != "}":
            if tokens[end] == "{":
                raise LatexError("nested braces in an argument of: %s" % latex)
            end += 1
        if end >= len(tokens):
            raise LatexError("unbalanced braces in: %s" % latex)
        return tokens[j + 1:end], end + 1

    def open_group(closer):
        out.append("{")
        closers.append(("{", closer))
        last_leaf.append(None)

    script_of = None
    while i < len(tokens):
        token = tokens[i]
        i += 1
        if token == "{":
            closer = ""
            if script_of is not None:
                closer = "\\G{%d}" % script_of
            elif pending:
                glyph, left = pending[-1]
                closer = "\\G{%d}" % glyph
                pending[-1] = (glyph, left - 1)
                if left == 1:
                    pending.pop()
            script_of = None
            open_group(closer)
            continue
        script_of = None
        if token == "}":
            if not closers or closers[-1][0] != "{":
                raise LatexError("unbalanced braces in: %s" % latex)
            out.append(closers.pop()[1] + "}")
            last_leaf.pop()
        elif token.isspace() or token == "&" or token in SPACING or token == "\\\\":
            out.append(token)
        elif token in ("^", "_"):
            out.append(token)
            j = next_token(i)
            if j < len(tokens) and tokens[j] != "{":
                # A bare script argument gets braces, so that a colour switch can precede it.
                tokens.insert(j, "{")
                tokens.insert(j + 2, "}")
            script_of = last_leaf[-1]
        elif token == "'":
            count = 1
            while i < len(tokens) and tokens[i] == "'":
                count += 1
                i += 1
            nucleus = last_leaf[-1]
            out.append("^{")
            for _ in range(count):
                leaf("\\prime", "latex", "\\prime")
            out.append(("\\G{%d}" % nucleus if nucleus is not None else "") + "}")
            last_leaf[-1] = nucleus
        elif token in ("\\left", "\\right"):
            j = next_token(i)
            if j >= len(tokens):
                raise LatexError("%s without a delimiter" % token)
            delimiter = tokens[j]
            i = j + 1
            if delimiter == ".":
                out.append(token + ".")
            else:
                leaf(delimiter, "latex", token + delimiter)
        elif token in ("\\begin", "\\end"):
            name, i = braced(i)
            name = "".join(name).strip()
            if token == "\\begin":
                environments.append(name)
            elif not environments or environments.pop() != name:
                raise LatexError("\\end{%s} does not close the open environment" % name)
            if name in MATRIX_DELIMITERS:
                if token == "\\begin":
                    delimiter = MATRIX_DELIMITERS[name][0]
                    leaf(delimiter, "latex", "\\left" + delimiter)
                    out.append("\\begin{matrix}")
                else:
                    delimiter = MATRIX_DELIMITERS[name][1]
                    out.append("\\end{matrix}")
                    leaf(delimiter, "latex", "\\right" + delimiter)
            elif name == "cases":
                if token == "\\begin":
                    leaf("\\{", "latex", "\\left\\{")
                    out.append(CASES_BEGIN)
                else:
                    out.append("\\end{array}\\right.")
            elif name in PASSED_ENVIRONMENTS:
                out.append("%s{%s}" % (token, name))
                if name == "array" and token == "\\begin":
                    columns, i = braced(i)
                    if "|" in columns:
                        raise LatexError("rules between array columns are not labelled")
                    out.append("{%s}" % "".join(columns))
            else:
                raise LatexError("unknown environment %s" % name)
        elif token in LETTER_FONTS:
            inner, i = braced(i)
            fontname = LETTER_FONTS[token]
            letters = "".join(inner).strip()
            out.append(token + "{")
            if token == "\\mathrm" and letters in UPRIGHT_CONSTANTS:
                leaf("\\mathrm{%s}" % letters, "latex", letters)
            else:
                for piece in inner:
                    if piece.isspace() or piece == "~" or piece in SPACING:
                        out.append(piece)
                    elif len(piece) == 1:
                        leaf(piece, fontname, piece)
                    else:
                        raise LatexError("%s holds a command in: %s" % (token, latex))
            out.append("}")
        elif token == "\\mathbb":
            j = next_token(i)
            match = re.match(r"\{\s*([A-Za-z])\s*\}", "".join(tokens[j:j + 5]))
            if not match:
                raise LatexError("\\mathbb takes one letter")
            while tokens[j] != "}":
                j += 1
            i = j + 1
            leaf(match.group(1), "bb", "\\mathbb{%s}" % match.group(1))
        elif token.startswith("\\") and token[1:] in FUNCTION_NAMES:
            out.append("\\mathop{\\mathrm{")
            for letter in token[1:]:
                leaf(letter, "rm", letter)
            out.append("}}" if token[1:] in LIMIT_NAMES else "}}\\nolimits ")
            last_leaf[-1] = None
        elif token in STRUCTURES or token in ACCENTS:
            name = STRUCTURES.get(token) or (token, "latex")
            leaf(*name, token + " ")
            pending.append((last_leaf[-1], ARGUMENTS.get(token, 1)))
            j = next_token(i)
            if token == "\\sqrt" and j < len(tokens) and tokens[j] == "[":
                out.append("[")         # the index, up to its "]", is symbols of its own
                closers.append(("[", "\\G{%d}" % last_leaf[-1]))
                last_leaf.append(None)
                i = j + 1
        elif token == "]" and closers and closers[-1][0] == "[":
            out.append(closers.pop()[1] + "]")
            last_leaf.pop()
        elif token.startswith("\\") and token[1:].isalpha():
            leaf(token, "latex", token + " ")
        else:
            leaf(token, "latex", token)
    if closers or environments:
        raise LatexError("unbalanced braces or environments in: %s" % latex)
    return "".join(out), glyphs


def document(latex, style, display=True):
    """The LaTeX source of all pages: (source, glyphs, page count)."""
    body, glyphs = markup(latex)
    if "\\\\" in latex:
        body = "\\begin{gathered}%s\\end{gathered}" % body
    body = "\\special{color push rgb 0 0 0}%s\\special{color pop}" % body
    math = "$\\displaystyle %s$" % body if display else "$%s$" % body
    pages = 1 + (len(glyphs) + CHANNELS - 1) // CHANNELS
    lines = ["\\documentclass[10pt]{article}", STYLES[style], "\\pagestyle{empty}",
             "\\newbox\\formulabox",
             "\\def\\G#1{\\special{color pop}\\special{color push \\csname g#1\\endcsname}}",
             # Marker rules 10pt off the formula's box, top left and bottom right.
             "\\def\\page{\\setbox\\formulabox\\hbox{%s}\\noindent\\hbox{"
             "\\vrule width 2pt height \\dimexpr\\ht\\formulabox+12pt\\relax "
             "depth -\\dimexpr\\ht\\formulabox+10pt\\relax\\kern10pt\\copy\\formulabox\\kern10pt"
             "\\vrule width 2pt height -\\dimexpr\\dp\\formulabox+10pt\\relax "
             "depth \\dimexpr\\dp\\formulabox+12pt\\relax}\\newpage}" % math,
             "\\begin{document}"]
    tints = ["0 1 1", "1 0 1", "1 1 0"]
    for page in range(pages):
        for k in range(len(glyphs)):
            if page == 0:
                colour = "0 0 0"
            elif (k // CHANNELS) + 1 == page:
                colour = tints[k % CHANNELS]
            else:
                colour = "1 1 1"
            lines.append("\\expandafter\\def\\csname g%d\\endcsname{rgb %s}" % (k, colour))
        lines.append("\\page")
    lines.append("\\end{document}")
    return "\n".join(lines) + "\n", glyphs, pages


def render(latex, style, em_pixels, display=True):
    """Renders latex (display style unless display is False) so that 1 em is em_pixels pixels;
    returns a mathrender.Rendering."""
    source, glyphs, pages = document(latex, style, display)
    folder = tempfile.mkdtemp(prefix="latexrender-")
    try:
        with open(os.path.join(folder, "f.tex"), "w") as f:
            f.write(source)
        run = subprocess.run(["latex", "-interaction=batchmode", "-halt-on-error", "f.tex"],
                              cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=60)
        if run.returncode != 0:
            raise LatexError("latex failed on: %s" % latex)
        dpi = em_pixels * 72.27 / 10.0
        subprocess.run(["dvipng", "-q", "-T", "tight", "-D", "%.2f" % dpi, "-bg", "White",
                        "-o", "p%d.png", "f.dvi"], cwd=folder, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, timeout=60)
        images = [cv2.imread(os.path.join(folder, "p%d.png" % (page + 1)), cv2.IMREAD_COLOR)
                  for page in range(pages)]
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if any(image is None for image in images) or len({im.shape for im in images}) != 1:
        raise LatexError("pages do not line up for: %s" % latex)
    shapes = SHAPE_OF.get(style, {})
    glyphs = [(shapes.get(name, name), fontname) for name, fontname in glyphs]
    return _assemble(images, glyphs, dpi / 72.27)


def _assemble(images, glyphs, pixels_per_pt):
    ink = 255 - images[0].min(axis=2)
    # Channel ink of every glyph: page p, channel c (B, G, R in OpenCV's order) is glyph 3(p-1)+c,
    # where cyan darkens red, magenta green and yellow blue.
    layers = []
    for image in images[1:]:
        for channel in (2, 1, 0):
            layers.append(255 - image[:, :, channel])
    layers = np.stack(layers[:len(glyphs)]) if glyphs else np.zeros((1,) + ink.shape, np.uint8)
    # The markers sit at the frame's corners, 10pt off the formula: clear a 6pt band.
    band = int(np.ceil(6 * pixels_per_pt))
    for picture in (ink, layers):
        picture[..., :band, :] = 0
        picture[..., -band:, :] = 0
        picture[..., :, :band] = 0
        picture[..., :, -band:] = 0
    owner = np.where(layers.max(axis=0) > 0, layers.argmax(axis=0), -1).astype(np.int32)
    owner[ink == 0] = -1
    rows, cols = np.nonzero(ink)
    if rows.size == 0:
        raise LatexError("nothing drawn")
    y0, y1 = max(rows.min() - 1, 0), rows.max() + 2
    x0, x1 = max(cols.min() - 1, 0), cols.max() + 2
    return Rendering(np.ascontiguousarray(ink[y0:y1, x0:x1]),
                     np.ascontiguousarray(owner[y0:y1, x0:x1]), list(glyphs))
