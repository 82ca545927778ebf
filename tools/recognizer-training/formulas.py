"""Formula generator: a random grammar over the symbols the engine knows, plus a written corpus.

Every formula is written in the canonical LaTeX the engine itself prints (braced scripts,
\\frac, \\sqrt[n]{...}, \\left( only around tall content), so that a picture's label and the
engine's answer compare directly after normalisation.
"""

import random

DIGITS = list("0123456789")
LATIN = [c for c in "abcdefghklmnpqrstuvwxyzABCDEFGHKLMNPQRSTUVWXYZ"]
LATIN_ALL = LATIN + ["i", "j", "I", "J", "O", "o"]
GREEK = [
    "\\alpha", "\\beta", "\\gamma", "\\delta", "\\epsilon", "\\varepsilon", "\\zeta", "\\eta",
    "\\theta", "\\kappa", "\\lambda", "\\mu", "\\nu", "\\xi", "\\pi", "\\rho", "\\sigma", "\\tau",
    "\\phi", "\\varphi", "\\chi", "\\psi", "\\omega", "\\Gamma", "\\Delta", "\\Theta", "\\Lambda",
    "\\Pi", "\\Sigma", "\\Phi", "\\Psi", "\\Omega",
]
BLACKBOARD = ["\\mathbb{R}", "\\mathbb{N}", "\\mathbb{Z}", "\\mathbb{Q}", "\\mathbb{C}"]
FUNCTIONS = ["\\sin", "\\cos", "\\tan", "\\log", "\\ln", "\\exp", "\\det", "\\max", "\\min"]
BINARY = ["+", "-", "+", "-", "\\times", "\\cdot", "\\pm", "\\div", "\\mp", "/", "\\cup", "\\cap"]
RELATIONS = ["=", "=", "=", "<", ">", "\\leq", "\\geq", "\\neq", "\\approx", "\\equiv", "\\sim",
             "\\in", "\\subset", "\\subseteq", "\\to"]
BIG_OPERATORS = ["\\sum", "\\prod", "\\int", "\\oint"]
ACCENTS = ["\\vec", "\\bar", "\\hat"]
INDEX_LETTERS = list("ijknm")


class Grammar:
    def __init__(self, seed):
        self.r = random.Random(seed)

    def pick(self, items):
        return self.r.choice(items)

    def chance(self, p):
        return self.r.random() < p

    # Leaves -----------------------------------------------------------------------------------
    def number(self):
        n = self.r.choice([1, 1, 1, 1, 2, 2, 3])
        digits = "".join(self.pick(DIGITS) for _ in range(n))
        if len(digits) > 1 and digits[0] == "0":
            digits = "1" + digits[1:]
        if self.chance(0.08):
            digits += "." + self.pick(DIGITS)
        return digits

    def variable(self):
        roll = self.r.random()
        if roll < 0.55:
            return self.pick(LATIN_ALL)
        if roll < 0.9:
            return self.pick(GREEK)
        return self.pick(BLACKBOARD)

    def atom(self, depth):
        roll = self.r.random()
        if roll < 0.3:
            return self.number(), False
        if roll < 0.8:
            return self.variable(), True
        if roll < 0.88:
            return "%s{%s}" % (self.pick(ACCENTS), self.pick(LATIN)), True
        if roll < 0.96 and depth < 2:
            return "%s %s" % (self.pick(FUNCTIONS), self.pick(LATIN + GREEK[:12])), False
        return "\\infty" if self.chance(0.5) else "\\partial " + self.pick(LATIN), False

    # Scripts ----------------------------------------------------------------------------------
    def small_number(self):
        return self.pick(DIGITS) if self.chance(0.8) else self.number()

    def script_body(self, depth):
        roll = self.r.random()
        if roll < 0.45:
            return self.small_number()
        if roll < 0.7:
            return self.pick(LATIN + GREEK[:10])
        if roll < 0.85 and depth < 2:
            return self.scripted(depth + 1)
        return "%s%s%s" % (self.pick(INDEX_LETTERS), self.pick(["+", "-"]), self.small_number())

    def scripted(self, depth):
        base, can_script = self.atom(depth)
        if not can_script or depth > 2:
            return base
        roll = self.r.random()
        if roll < 0.35:
            return "%s^{%s}" % (base, self.script_body(depth + 1))
        if roll < 0.6:
            return "%s_{%s}" % (base, self.script_body(depth + 1))
        if roll < 0.72:
            return "%s_{%s}^{%s}" % (base, self.script_body(depth + 1), self.script_body(depth + 1))
        if roll < 0.78:
            return base + self.pick(["'", "''"])
        return base

    # Structures -------------------------------------------------------------------------------
    def term(self, depth):
        roll = self.r.random()
        limit = 0.55 if depth < 2 else 1.0
        if roll < limit:
            # A product: a number may only lead it, as in 2 x y.
            parts = [self.scripted(depth)]
            for _ in range(self.r.choice([0, 0, 0, 1, 1, 2])):
                part = self.scripted(depth)
                while part[0].isdigit():
                    part = self.scripted(depth)
                parts.append(part)
            return " ".join(parts)
        roll = self.r.random()
        if roll < 0.3:
            return "\\frac{%s}{%s}" % (self.expr(depth + 1, 2), self.expr(depth + 1, 2))
        if roll < 0.45:
            return "\\sqrt{%s}" % self.expr(depth + 1, 2)
        if roll < 0.52:
            return "\\sqrt[%s]{%s}" % (self.pick(["3", "n", "4", "m"]), self.expr(depth + 1, 2))
        if roll < 0.7:
            return self.big_operator(depth)
        if roll < 0.86:
            return self.bracketed(depth)
        if roll < 0.92:
            return "\\binom{%s}{%s}" % (self.pick(["n", "m", "N", "2n", "n+1"]),
                                        self.pick(["k", "2", "i", "j", "k-1"]))
        return "\\lim_{%s \\to %s} %s" % (self.pick(LATIN[:20]), self.pick(["0", "\\infty", "1", "a"]),
                                           self.expr(depth + 1, 2))

    def big_operator(self, depth):
        op = self.pick(BIG_OPERATORS)
        body = self.expr(depth + 1, 2)
        if op in ("\\sum", "\\prod"):
            k = self.pick(INDEX_LETTERS)
            limits = self.pick(["_{%s=1}^{n}" % k, "_{%s=0}^{\\infty}" % k, "_{%s}" % k,
                                "_{%s=1}^{N}" % k, "_{%s=0}^{%s}" % (k, self.number())])
            return "%s%s %s" % (op, limits, body)
        var = self.pick(["x", "t", "s", "u", "z"])
        limits = self.pick(["_{0}^{1}", "_{a}^{b}", "_{0}^{\\infty}", "_{-\\infty}^{\\infty}", "",
                            "_{C}", "_{0}^{%s}" % self.pick(["x", "\\pi", "2", "T"])])
        if op == "\\oint":
            limits = self.pick(["_{C}", "_{\\gamma}", ""])
        return "%s%s %s d%s" % (op, limits, body, var)

    def bracketed(self, depth):
        inner = self.expr(depth + 1, 3)
        kind = self.pick(["()", "()", "()", "[]", "{}", "||"])
        tall = "\\frac" in inner or "\\sum" in inner or "\\int" in inner or "\\prod" in inner \
            or "\\binom" in inner or "\\oint" in inner
        left, right = {"()": ("(", ")"), "[]": ("[", "]"), "{}": ("\\{", "\\}"),
                       "||": ("|", "|")}[kind]
        if tall:
            left, right = "\\left" + left, "\\right" + right
        text = "%s %s %s" % (left, inner, right)
        if self.chance(0.25) and not tall:
            text += "^{%s}" % self.pick(["2", "n", "3", "-1"])
        return text

    def expr(self, depth, max_terms):
        count = self.r.randint(1, max_terms)
        text = self.term(depth)
        if self.chance(0.15):
            text = "-" + text
        for _ in range(count - 1):
            text += " %s %s" % (self.pick(BINARY), self.term(depth))
        return text

    def formula(self):
        if self.chance(0.6):
            lhs = self.expr(1, 2) if self.chance(0.6) else self.scripted(0)
            return "%s %s %s" % (lhs, self.pick(RELATIONS), self.expr(0, self.r.choice([1, 2, 2, 3])))
        return self.expr(0, self.r.choice([1, 2, 2, 3]))


# The wider symbol set: structures (matrices, cases, aligned lines, systems), words, arrows,
# accents, alphabets and the notation of Chinese school mathematics. Drawn by Extended, a grammar
# of its own, so that Grammar's formulas for a seed stay as they are.
NEW_RELATIONS = ["\\leqslant", "\\geqslant", "\\Rightarrow", "\\Leftarrow", "\\Leftrightarrow",
                 "\\leftarrow", "\\mapsto", "\\rightleftharpoons", "\\longrightarrow", "\\propto",
                 "\\supset", "\\supseteq", "\\subsetneq", "\\models", "\\vdash", "\\perp",
                 "\\simeq", "\\cong", "\\parallel", "\\mid", "\\not="]
NEW_BINARY = ["\\wedge", "\\vee", "\\oplus", "\\otimes", "\\odot", "\\circ", "\\setminus"]
NEW_BIG_OPERATORS = ["\\bigcup", "\\bigcap", "\\coprod", "\\iint", "\\iiint", "\\oint"]
NEW_ORDINARY = ["\\hbar", "\\ell", "\\angle", "\\triangle", "\\emptyset", "\\varnothing",
                "\\aleph", "\\Re", "\\Im", "\\wp", "\\nexists", "\\Xi", "\\Upsilon", "\\vartheta",
                "\\varpi", "\\varrho", "\\varsigma", "\\neg", "\\top", "\\bot", "\\forall",
                "\\exists", "\\uparrow", "\\downarrow"]
NEW_DELIMITERS = [("\\langle", "\\rangle"), ("\\lfloor", "\\rfloor"), ("\\lceil", "\\rceil"),
                  ("\\|", "\\|"), ("|", "|")]
NEW_ACCENTS = ["\\dot", "\\ddot", "\\tilde", "\\check", "\\breve", "\\acute", "\\grave",
               "\\overline", "\\underline", "\\overrightarrow"]
UPPER = [chr(c) for c in range(ord("A"), ord("Z") + 1)]
LOWER = [chr(c) for c in range(ord("a"), ord("z") + 1)]
CALLIGRAPHIC = ["\\mathcal{%s}" % c for c in UPPER]
BOLD = ["\\mathbf{%s}" % c for c in UPPER] + ["\\boldsymbol{%s}" % c for c in LOWER] \
    + ["\\mathbf{%s}" % c for c in LOWER]
UPRIGHT = ["\\mathrm{e}", "\\mathrm{i}", "\\mathrm{d}"]
NUMBER_SETS = ["\\mathbf{R}", "\\mathbf{N}", "\\mathbf{Z}", "\\mathbf{Q}", "\\mathbf{C}",
               "\\mathbf{N}^{*}", "\\mathbf{R}^{+}"]
MATRICES = ["matrix", "pmatrix", "bmatrix", "Bmatrix", "vmatrix", "Vmatrix"]
WORDS = ["speed", "distance", "time", "mass", "area", "volume", "rate", "cost", "profit", "total",
         "mean", "force", "work", "energy", "power", "density", "price", "max", "sign", "const"]
CONDITIONS = ["if ", "for ", "when "]
UNITS = ["\\mathrm{~cm}", "\\mathrm{~m}", "\\mathrm{kg}", "\\mathrm{~s}", "\\mathrm{km}",
         "\\mathrm{~g}", "\\mathrm{mol}", "\\mathrm{~m}^{2}", "\\mathrm{cm}^{3}"]
POINTS = list("ABCDEFMNOPQ")


class Extended(Grammar):
    """Formulas with the wider symbol set and structures, in the engine's canonical spelling."""

    def variable(self):
        roll = self.r.random()
        if roll < 0.12:
            return self.pick(CALLIGRAPHIC)
        if roll < 0.24:
            return self.pick(BOLD)
        if roll < 0.3:
            return self.pick(UPRIGHT)
        if roll < 0.42:
            return self.pick(NEW_ORDINARY[:19])
        return super().variable()

    def atom(self, depth):
        if self.chance(0.1):
            letter = self.pick(LATIN)
            accent = self.pick(NEW_ACCENTS)
            if accent in ("\\overline", "\\overrightarrow") and self.chance(0.5):
                letter = self.pick(POINTS) + " " + self.pick(POINTS)
            return "%s{%s}" % (accent, letter), True
        if self.chance(0.04):
            return "\\lg %s" % self.pick(LATIN), False
        return super().atom(depth)

    def relation(self):
        return self.pick(NEW_RELATIONS) if self.chance(0.6) else self.pick(RELATIONS)

    def binary(self):
        return self.pick(NEW_BINARY) if self.chance(0.4) else self.pick(BINARY)

    def side(self, depth=1, terms=2):
        text = self.term(depth)
        for _ in range(self.r.randint(0, terms - 1)):
            text += " %s %s" % (self.binary(), self.term(depth))
        return text

    def cell(self):
        roll = self.r.random()
        if roll < 0.35:
            return self.number() if self.chance(0.6) else "-" + self.number()
        if roll < 0.6:
            return self.pick(LATIN + GREEK[:10])
        if roll < 0.75:
            return "%s_{%s}" % (self.pick(LATIN[:4]), self.pick(["11", "12", "21", "22", "1 n",
                                                                  "m 1", "i j", "n n"]))
        if roll < 0.85:
            return self.pick(["\\cdots", "\\vdots", "\\ddots", "0", "1"])
        return self.expr(2, 2)

    def matrix(self):
        kind = self.pick(MATRICES)
        rows, cols = self.r.randint(1, 4), self.r.randint(1, 4)
        if rows * cols == 1:
            rows = 2
        body = " \\\\ ".join(" & ".join(self.cell() for _ in range(cols)) for _ in range(rows))
        text = "\\begin{%s} %s \\end{%s}" % (kind, body, kind)
        roll = self.r.random()
        if roll < 0.4:
            return "%s = %s" % (self.pick(["A", "B", "M", "\\mathbf{A}", "P", "\\det A", "X"]), text)
        if roll < 0.55:
            return "%s %s" % (text, self.pick(["^{-1}", "^{T}", "^{2}", ""]))
        return text

    def condition(self):
        variable = self.pick(["x", "t", "n", "k"])
        roll = self.r.random()
        if roll < 0.5:
            return "%s %s %s" % (variable, self.pick(["<", ">", "\\geq", "\\leq", "\\geqslant",
                                                    "\\leqslant", "=", "\\neq"]), self.number())
        if roll < 0.7:
            return "\\text{%s}%s %s %s" % (self.pick(CONDITIONS), variable,
                                           self.pick(["<", ">", "\\geq", "\\in"]),
                                           self.pick(["0", "1", "\\mathbf{Z}", "\\mathbf{R}"]))
        if roll < 0.85:
            return "\\text{otherwise}"
        return "%s \\leqslant %s < %s" % (self.number(), variable, self.number())

    def cases(self):
        rows = self.r.randint(2, 3)
        body = " \\\\ ".join("%s & %s" % (self.expr(2, 2), self.condition()) for _ in range(rows))
        head = self.pick(["f(x) =", "y =", "|x| =", "g(t) =", "f(n) =", ""])
        return ("%s \\begin{cases} %s \\end{cases}" % (head, body)).strip()

    def aligned(self):
        lines = ["%s & %s %s" % (self.scripted(1), self.pick(["=", "=", "\\leq", "\\geqslant", "\\Rightarrow"]),
                                 self.side(1, 3))]
        for _ in range(self.r.randint(1, 3)):
            lines.append("& %s %s" % (self.pick(["=", "=", "=", "\\leq", "\\approx"]), self.side(1, 3)))
        return "\\begin{aligned} %s \\end{aligned}" % " \\\\ ".join(lines)

    def system(self):
        rows = self.r.randint(2, 3)
        body = " \\\\ ".join("%s %s %s" % (self.side(2, 3), self.pick(["=", "=", ">", "<", "\\geqslant",
                                                                     "\\leqslant"]), self.number())
                            for _ in range(rows))
        return "\\left\\{\\begin{array}{l} %s \\end{array}\\right." % body

    def words(self):
        word = lambda: "\\text{%s}" % self.pick(WORDS)
        roll = self.r.random()
        if roll < 0.35:
            return "%s = \\frac{%s}{%s}" % (word(), word(), word())
        if roll < 0.6:
            return "%s = %s" % (word(), self.side(1, 2))
        if roll < 0.8:
            return "%s , \\text{%s}%s" % (self.formula_plain(), self.pick(CONDITIONS),
                                          self.condition_text())
        return "%s %s" % (self.number(), self.pick(UNITS))

    def condition_text(self):
        return "%s %s %s" % (self.pick(["x", "n", "t"]), self.pick(["<", ">", "\\neq", "\\in"]),
                             self.pick(["0", "1", "\\mathbf{N}", "\\mathbf{R}"]))

    def formula_plain(self):
        return "%s %s %s" % (self.scripted(1), self.relation(), self.side(1, 2))

    def interval(self):
        def end(value):
            return value if value else self.pick(["0", "1", "-1", "2", "a", "\\frac{1}{2}",
                                                   "\\sqrt{2}", "-\\frac{3}{2}"])
        pieces = []
        for _ in range(self.r.randint(1, 2)):
            left = end(self.pick(["-\\infty", None, None]))
            right = end(self.pick(["+\\infty", None, None]))
            opening = "(" if left == "-\\infty" else self.pick(["(", "["])
            closing = ")" if right == "+\\infty" else self.pick([")", "]"])
            inner = "%s , %s" % (left, right)
            if "\\frac" in inner:
                opening, closing = "\\left" + opening, "\\right" + closing
            pieces.append("%s %s %s" % (opening, inner, closing))
        return " \\cup ".join(pieces)

    def segment(self):
        a, b = self.r.sample(POINTS, 2)
        return "%s %s" % (a, b)

    def school(self):
        """Exam-paper notation: short, often fragments."""
        kind = self.r.randint(0, 15)
        x = self.pick(["x", "a", "m", "t", "k"])
        if kind == 0:
            return "%s %s %s" % (x, self.pick(["\\geqslant", "\\leqslant"]), self.number()) + \
                (", %s \\in %s" % (x, self.pick(NUMBER_SETS)) if self.chance(0.5) else "")
        if kind == 1:
            vector = "\\overrightarrow{%s}" % self.segment()
            return self.pick(["%s \\perp \\overrightarrow{%s}" % (vector, self.segment()),
                              "\\left|%s\\right| = %s" % (vector, self.number()),
                              "%s = (%s , %s)" % (vector, self.number(), "-" + self.number()),
                              "%s + \\overrightarrow{%s}" % (vector, self.segment()), vector])
        if kind == 2:
            a, b = self.pick(["\\boldsymbol{a}", "\\boldsymbol{b}", "\\boldsymbol{m}"]), \
                self.pick(["\\boldsymbol{b}", "\\boldsymbol{c}", "\\boldsymbol{n}"])
            return self.pick(["%s \\cdot %s = %s" % (a, b, self.number()), "%s // %s" % (a, b),
                              "%s \\perp %s" % (a, b), "|%s| = %s" % (a, self.number()),
                              "%s = (%s , %s)" % (a, self.number(), self.number())])
        if kind == 3:
            return "%s \\in %s" % (x, self.pick(NUMBER_SETS)) if self.chance(0.6) else \
                "%s \\subseteq %s" % (self.pick(["A", "B", "M"]), self.pick(NUMBER_SETS))
        if kind == 4:
            return self.pick(["\\triangle %s" % " ".join(self.r.sample(POINTS, 3)),
                              "S_{\\triangle %s} = %s" % (" ".join(self.r.sample(POINTS, 3)),
                                                          self.side(2, 2))])
        if kind == 5:
            angle = "\\angle %s" % " ".join(self.r.sample(POINTS, 3)) if self.chance(0.6) else \
                "\\angle %s" % self.pick(POINTS)
            return "%s = %s^{\\circ}" % (angle, self.pick(["30", "45", "60", "90", "120", "135"]))
        if kind == 6:
            return "%s %s %s" % (self.segment(), self.pick(["\\perp", "//", "\\parallel", "="]),
                                 self.segment())
        if kind == 7:
            return self.pick(["\\odot %s" % self.pick(POINTS), "\\overline{%s}" % self.segment(),
                              "%s^{\\circ}" % self.pick(["30", "60", "90", "180", "360"])])
        if kind == 8:
            return "\\because %s , \\therefore %s" % (self.formula_plain(), self.formula_plain()) \
                if self.chance(0.5) else "%s %s" % (self.pick(["\\because", "\\therefore"]),
                                                    self.formula_plain())
        if kind == 9:
            return self.pick(["\\lg %s" % x, "\\lg %s + \\lg %s = 1" % (self.number(), self.number()),
                              "\\lg %s = %s \\lg %s" % (x, self.number(), x),
                              "\\log_{%s} %s" % (self.number(), x)])
        if kind == 10:
            n, k = self.pick(["n", "5", "6", "10", "m"]), self.pick(["k", "2", "3", "r"])
            return self.pick(["C_{%s}^{%s}" % (n, k), "A_{%s}^{%s}" % (n, k),
                              "C_{%s}^{%s} = %s" % (n, k, self.number()),
                              "C_{%s}^{%s} + C_{%s}^{%s}" % (n, k, n, self.number())])
        if kind == 11:
            return "\\{%s \\mid %s\\}" % (x, self.pick(["%s > 0" % x, "%s^{2} - 1 < 0" % x,
                                                        "%s \\leqslant %s" % (x, self.number()),
                                                        "%s \\in \\mathbf{Z}" % x]))
        if kind == 12:
            return self.interval()
        if kind == 13:
            f = self.pick(["f", "g", "y"])
            return self.pick(["%s^{\\prime}(x) = %s" % (f, self.side(2, 2)), "%s^{\\prime}(x)" % f,
                              "%s^{\\prime \\prime}(x) > 0" % f])
        if kind == 14:
            a = self.pick(["a", "b", "S", "x"])
            return self.pick(["%s_{1} + %s_{2} + \\cdots + %s_{n}" % (a, a, a),
                              "%s_{1} , %s_{2} , \\ldots , %s_{n}" % (a, a, a),
                              "1 + 2 + \\cdots + n"])
        return self.pick(["\\mathrm{e}^{%s}" % x, "\\mathrm{i}^{2} = -1",
                          "\\int_{0}^{1} %s \\mathrm{d} x" % self.side(2, 1),
                          "%s %s" % (self.number(), self.pick(UNITS)), "z = a + b \\mathrm{i}"])

    def symbols(self):
        lhs = self.side(1, 2)
        text = "%s %s %s" % (lhs, self.relation(), self.side(0, 3))
        roll = self.r.random()
        if roll < 0.2:
            left, right = self.pick(NEW_DELIMITERS)
            inner = self.side(2, 2)
            if "\\frac" in inner or "\\sum" in inner or "\\int" in inner:
                left, right = "\\left" + left, "\\right" + right
            text = "%s %s %s %s %s" % (left, inner, right, self.relation(), self.side(1, 2))
        elif roll < 0.3:
            op = self.pick(NEW_BIG_OPERATORS)
            limits = "_{%s=1}^{n}" % self.pick(INDEX_LETTERS) if op in ("\\bigcup", "\\bigcap",
                                                                       "\\coprod") else ""
            text = "%s%s %s" % (op, limits, self.side(2, 1))
        elif roll < 0.38:
            text = "%s \\pmod{%s}" % (text, self.pick(["n", "m", "p", "7"])) if self.chance(0.5) \
                else "a \\bmod %s = %s" % (self.pick(["n", "m", "7"]), self.number())
        elif roll < 0.45:
            text = "\\overbrace{%s}^{%s}" % (self.side(2, 2), self.pick(["n", "k", "m"])) if \
                self.chance(0.5) else "\\underbrace{%s}_{%s}" % (self.side(2, 2), self.pick(["n", "k"]))
        return text

    def formula(self):
        roll = self.r.random()
        for share, kind in ((0.12, self.matrix), (0.2, self.cases), (0.27, self.aligned),
                            (0.33, self.system), (0.4, self.words), (0.7, self.school)):
            if roll < share:
                return kind()
        return self.symbols()


# A written corpus of everyday formulas, in the engine's canonical spelling.
CORPUS = r"""
E = m c^{2}
a^{2} + b^{2} = c^{2}
x = \frac{-b \pm \sqrt{b^{2} - 4 a c}}{2 a}
e^{i \pi} + 1 = 0
\sum_{k=1}^{n} k = \frac{n \left( n + 1 \right)}{2}
\int_{0}^{\infty} e^{-x^{2}} dx = \frac{\sqrt{\pi}}{2}
\lim_{x \to 0} \frac{\sin x}{x} = 1
f' \left( x \right) = \lim_{h \to 0} \frac{f \left( x + h \right) - f \left( x \right)}{h}
\left( a + b \right)^{n} = \sum_{k=0}^{n} \binom{n}{k} a^{k} b^{n-k}
\sin^{2} \theta + \cos^{2} \theta = 1
\nabla \cdot \vec{E} = \frac{\rho}{\epsilon_{0}}
F = G \frac{m_{1} m_{2}}{r^{2}}
\oint_{C} \vec{F} \cdot d \vec{r} = 0
\prod_{i=1}^{n} x_{i}
\bar{x} = \frac{1}{n} \sum_{i=1}^{n} x_{i}
\sigma^{2} = \frac{1}{N} \sum_{i=1}^{N} \left( x_{i} - \mu \right)^{2}
\sqrt[3]{27} = 3
\log_{2} 8 = 3
\ln \left( x y \right) = \ln x + \ln y
e^{x} = \sum_{n=0}^{\infty} \frac{x^{n}}{n!}
\zeta \left( s \right) = \sum_{n=1}^{\infty} \frac{1}{n^{s}}
\frac{\partial f}{\partial x}
\hat{p} = \frac{x}{n}
\Delta x \Delta p \geq \frac{h}{4 \pi}
\forall x \in \mathbb{R}
\exists n \in \mathbb{N}
\mathbb{Z} \subset \mathbb{Q} \subset \mathbb{R} \subset \mathbb{C}
\left| x + y \right| \leq \left| x \right| + \left| y \right|
\tan \alpha = \frac{\sin \alpha}{\cos \alpha}
P \left( A \cap B \right) = P \left( A \right) P \left( B \right)
\binom{n}{2} = \frac{n \left( n - 1 \right)}{2}
\int_{a}^{b} f \left( x \right) dx = F \left( b \right) - F \left( a \right)
y'' + \omega^{2} y = 0
\frac{d}{dx} e^{x} = e^{x}
\det A \neq 0
x_{n+1} = x_{n} - \frac{f \left( x_{n} \right)}{f' \left( x_{n} \right)}
\max \left\{ a , b \right\}
\Gamma \left( n \right) = \left( n - 1 \right)!
\Phi = \oint_{S} \vec{B} \cdot d \vec{A}
2^{10} = 1024
\frac{1}{2} + \frac{1}{3} = \frac{5}{6}
\sqrt{2} \approx 1.41
\pi \approx 3.14
a_{n} = a_{1} + \left( n - 1 \right) d
S_{n} = \frac{a_{1} \left( 1 - q^{n} \right)}{1 - q}
\vec{a} \cdot \vec{b} = \left| \vec{a} \right| \left| \vec{b} \right| \cos \theta
\lambda = \frac{h}{p}
\exp \left( -\frac{x^{2}}{2 \sigma^{2}} \right)
\sum_{i=1}^{n} i^{2} = \frac{n \left( n + 1 \right) \left( 2 n + 1 \right)}{6}
\int x^{n} dx = \frac{x^{n+1}}{n+1} + C
\Omega \subseteq \mathbb{R}^{n}
\alpha + \beta + \gamma = \pi
V = \frac{4}{3} \pi r^{3}
\cos \left( \alpha + \beta \right) = \cos \alpha \cos \beta - \sin \alpha \sin \beta
\frac{a}{b} \div \frac{c}{d} = \frac{a d}{b c}
f \left( x \right) = \left\{ x^{2} + 1 \right\}
\left[ a , b \right]
x^{2} - y^{2} = \left( x - y \right) \left( x + y \right)
\psi \left( x , t \right) = A e^{i \left( k x - \omega t \right)}
\min_{x} f
\Theta \left( n \log n \right)
""".strip().splitlines()
