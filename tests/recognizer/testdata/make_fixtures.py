"""Makes the fixture pictures of tst_formulaengine (run once; the pictures are committed):

    /usr/bin/python3 tests/recognizer/testdata/make_fixtures.py

LaTeX + dvipng (Computer Modern) and matplotlib's STIX set, one picture on a dark background, one
blurred, and a blank one. Pictures already there are kept, so that adding a fixture leaves the
others as they are.
"""

import os
import sys
import tempfile

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tools", "recognizer-training"))
sys.path.insert(0, os.path.join(ROOT, "bench", "recognition"))

import mathrender  # noqa: E402
import render_heldout  # noqa: E402
import render_notformulas  # noqa: E402

FIXTURES = [
    ("cm-energy.png", "latex", "E = m c^{2}"),
    ("cm-fraction.png", "latex", "\\frac{a + b}{2}"),
    ("cm-root.png", "latex", "\\sqrt{x^{2} + 1}"),
    ("cm-sum.png", "latex", "\\sum_{i=1}^{n} i"),
    ("stix-energy.png", "stix", "E = m c^{2}"),
    ("stix-integral.png", "stix", "\\int_{0}^{1} x dx"),
    ("dark-fraction.png", "dark", "\\frac{1}{x}"),
    # Small print, where a script's operator sits close to the main row's axis.
    ("cm-script-operators.png", "latex", "j_{k-9} = Q_{n+3} - \\log X", 24),
    ("cm-two-lines.png", "latex", "x^{2} + y = 1 \\\\ z"),
    ("cm-adjacent-limits.png", "latex", "\\sum_{i=1}^{n} \\prod_{j=1}^{m} x"),
    # Accents of one width over a wide capital, one of them with a subscript.
    ("cm-accents.png", "latex", "\\hat{Z}_{2} + \\bar{W}"),
    # The bar inside Theta is a component of its own.
    ("cm-theta.png", "latex", "\\Theta_{k} + 1"),
    # Small print, where the letters of lim touch and its i's dot stands apart.
    ("stix-small-lim.png", "stix", "\\lim_{x \\to 0} \\sin x", 24),
    # Small and blurred, so that the f's touch the fraction bar.
    ("cm-blurred-fraction.png", "blurred", "\\frac{a f + b f}{x + y}", 11),
    # Pictures of the tuning set (render_heldout.py --seed 777), degraded as captures are: numerals
    # and letters touching a fraction bar that reads as a bar alone, a bar with soft edges, and
    # accent bars fused with the fraction bar right above them.
    ("cm-loaded-bar.png", "tuning",
     "\\frac{\\frac{72}{U_{9} \\mathbb{Z}_{6}^{6} \\gamma^{8} + \\rho^{j-6} \\chi^{m-4}} / C y^{m+0}}"
     "{U_{6} - \\lim_{m \\to \\infty} 267 \\pm \\bar{Y}}", 120),
    ("cm-soft-bar.png", "tuning",
     "\\int_{-\\infty}^{\\infty} -m^{j+0} du \\neq "
     "\\frac{-\\binom{n+1}{i} \\div \\lim_{g \\to \\infty} \\hat{h}^{P}}{2 \\Delta_{i-5}^{7}}", 233),
    ("cm-accent-under-bar.png", "tuning",
     "\\sum_{n=1}^{N} \\lambda_{9} \\rho_{b} + \\frac{\\frac{X}{y \\cap \\bar{C}^{S}} \\div "
     "| \\mathbb{R}_{\\beta}^{j+9} |}{\\lim_{l \\to 1} R_{a} g^{m-2} \\mp 140}", 161),
    ("stix-accent-under-bar.png", "tuning-stix",
     "\\exp \\beta \\in \\left| -82.1 + \\frac{\\infty}{\\bar{U}_{8} \\eta_{5}} \\right|", 378),
    # Words set upright in a formula, with the space typed after one kept.
    ("cm-word-if.png", "latex", "\\text{if }x>0"),
    ("cm-words-fraction.png", "latex", "\\text{speed}=\\frac{\\text{distance}}{\\text{time}}"),
    # A small ring raised after a number, read as the letter o.
    ("cm-degree.png", "latex", "90^{\\circ}"),
    # Three dots on the baseline and on the axis.
    ("cm-dots.png", "latex", "x_{1}, \\ldots, x_{n} = a_{1}+\\cdots+a_{n}"),
    ("cm-slashes.png", "latex", "AB // CD"),
    ("cm-prime.png", "latex", "f^{\\prime}(x)"),
    # Accents of dots and an arrow over two letters, made of a rule and an arrow head.
    ("cm-dot-accents.png", "latex", "\\dot{x}+\\ddot{y}=\\overrightarrow{AB}"),
    # The bar of set-builder notation, a tilde over a bar and the three dots of "therefore".
    ("cm-set-builder.png", "latex", "\\therefore \\{x \\mid x \\simeq 0\\}"),
    # Structures over several rows: a matrix, a definition by cases, a derivation aligned at "=".
    ("cm-pmatrix.png", "latex", "\\begin{pmatrix} a & b & c \\\\ 1 & 2 & 3 \\\\ x & y & z \\end{pmatrix}", 24),
    ("cm-cases.png", "latex", "|x| = \\begin{cases} x & x > 0 \\\\ -x & x < 0 \\end{cases}", 24),
    ("cm-aligned.png", "latex",
     "\\begin{aligned} (a+b)^{2} & = a^{2}+2ab+b^{2} \\\\ & = c \\end{aligned}", 24),
    # Symbols of the wider set: arrows, angle brackets, floors, alphabets, accent glyphs, logic.
    ("cm-angle-degree.png", "latex", "\\angle ABC = 60^{\\circ}"),
    ("cm-triangle.png", "latex", "\\triangle ABC \\cong \\triangle DEF"),
    ("cm-lagrangian.png", "latex", "\\mathcal{L} = T - V"),
    ("cm-hbar.png", "latex", "E = \\hbar \\omega"),
    ("cm-arrows.png", "latex", "A \\Rightarrow B \\Leftrightarrow C"),
    ("cm-angle-brackets.png", "latex", "\\langle x, y \\rangle"),
    ("cm-floor-ceil.png", "latex", "\\lfloor x \\rfloor + \\lceil y \\rceil"),
    ("cm-accent-glyphs.png", "latex", "\\check{x} + \\breve{y} + \\acute{a} + \\grave{e} + \\tilde{u}"),
    ("cm-bold.png", "latex", "\\boldsymbol{a} \\cdot \\boldsymbol{b}, n \\in \\mathbf{N}^{*}"),
    ("cm-logic.png", "latex", "p \\wedge q \\vee \\neg r \\vdash s"),
    ("cm-aleph.png", "latex", "\\aleph_{0} \\propto \\ell"),
]
TUNING_SEED = 777
# Pictures that hold no formula: two lines of prose in each language, and a small photo.
PROSE = [
    ("prose-en.png", render_notformulas.ENGLISH, "The velocity of the particle is the derivative of its position "
     "with respect to time.", "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf", 40),
    ("prose-zh.png", render_notformulas.CHINESE, "质点的速度是位置对时间的导数，加速度是速度对时间的导数。",
     "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 16),
]

# Formulas of the wider symbol set that the shipped model does not read right yet (slanted
# relations, vectors over letters, upright letters, some set and circled symbols). They are not
# committed: a model is checked against them with
#     /usr/bin/python3 tests/recognizer/testdata/make_fixtures.py --new-classes DIR
# which renders them into DIR with DIR/index.tsv for bench/recognition (--data DIR); they join
# FIXTURES once a shipped model reads them. (\\overparen needs a package the renderer does not load.)
NEW_CLASS_FIXTURES = [
    ("cm-geqslant-bold-set.png", "x \\geqslant 0, x \\in \\mathbf{R}"),
    ("cm-vectors-perp.png", "\\overrightarrow{AB} \\perp \\overrightarrow{CD}"),
    ("cm-upright.png", "\\mathrm{e}^{\\mathrm{i} \\pi} + \\int_{0}^{1} x \\mathrm{d} x"),
    ("cm-sets.png", "\\bigcup_{i=1}^{n} A_{i} \\subsetneq B \\setminus \\emptyset"),
    ("cm-circled.png", "a \\oplus b \\otimes c, \\odot O"),
    ("cm-leqslant.png", "0 \\leqslant x \\leqslant 1"),
]


def ink_of(kind, latex, em):
    if kind == "stix":
        return mathrender.render(latex, "stix", em).ink
    several_lines = "\\\\" in latex and "\\begin" not in latex
    return render_heldout.latex_picture(latex, False, em, tempfile.mkdtemp(), several_lines)


def render_new_classes(folder):
    os.makedirs(os.path.join(folder, "latex-cm"), exist_ok=True)
    rows = []
    for name, latex in NEW_CLASS_FIXTURES:
        ink = np.pad(ink_of("latex", latex, 32), 8)
        cv2.imwrite(os.path.join(folder, "latex-cm", name), (255 - ink).astype(np.uint8))
        rows.append("latex-cm\tlatex-cm/%s\t%s" % (name, latex))
    with open(os.path.join(folder, "index.tsv"), "w") as f:
        f.write("\n".join(rows) + "\n")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--new-classes":
        render_new_classes(sys.argv[2])
        return
    rows = []
    for name, kind, latex, *size in FIXTURES:
        rows.append("%s\t%s" % (name, latex))
        if os.path.exists(os.path.join(HERE, name)):
            continue
        if kind.startswith("tuning"):
            style = "mathtext-stix" if kind == "tuning-stix" else "latex-cm"
            folder = tempfile.mkdtemp()
            os.makedirs(os.path.join(folder, style))
            render_heldout.render_one((size[0], style, latex, folder, TUNING_SEED))
            os.replace(os.path.join(folder, style, "%04d.png" % size[0]), os.path.join(HERE, name))
            continue
        ink = np.pad(ink_of(kind, latex, size[0] if size else 32), 8).astype(np.float32) / 255.0
        paper, pen = (30, 230) if kind == "dark" else (255, 0)
        gray = paper + (pen - paper) * ink
        if kind == "blurred":
            gray = cv2.GaussianBlur(gray, (0, 0), 0.6)
        gray = np.clip(gray, 0, 255).astype(np.uint8)
        cv2.imwrite(os.path.join(HERE, name), gray)
    cv2.imwrite(os.path.join(HERE, "blank.png"), np.full((60, 200), 250, np.uint8))
    for name, _, text, face, width in PROSE:
        if not os.path.exists(os.path.join(HERE, name)):
            picture = render_notformulas.lines_picture(text, width, face, 18, dark=False)
            cv2.imwrite(os.path.join(HERE, name), cv2.cvtColor(picture, cv2.COLOR_RGB2GRAY))
    if not os.path.exists(os.path.join(HERE, "photo.png")):
        photo = cv2.imread(render_notformulas.PHOTOS[0], cv2.IMREAD_GRAYSCALE)
        cv2.imwrite(os.path.join(HERE, "photo.png"), cv2.resize(photo, (128, 160), interpolation=cv2.INTER_AREA))
    with open(os.path.join(HERE, "expected.tsv"), "w") as f:
        f.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main()
