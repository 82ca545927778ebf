"""Formulas for the held-out parts beyond the first: written from templates of their own, the way
lecture notes, physics texts and exam papers write them, not by the training grammar.

Every formula is spelled as the engine prints it (environments with `&` and `\\\\`, `\\text{...}`
with its spaces, braced scripts, `\\mathbf{R}` for number sets, `\\boldsymbol{a}` for lowercase
vectors, `\\mathrm{d} x`), so that a picture's truth and the engine's answer compare directly.
"""

import math
import random

MATRIX_KINDS = ["matrix", "pmatrix", "bmatrix", "Bmatrix", "vmatrix", "Vmatrix"]
LETTERS = list("abcdefghkmnpqrstuvwxyz")
CAPITALS = list("ABCDEFGHKLMNPQRSTUVW")
GREEK = ["\\alpha", "\\beta", "\\gamma", "\\theta", "\\lambda", "\\mu", "\\phi", "\\omega",
         "\\varphi", "\\vartheta", "\\varepsilon", "\\rho", "\\sigma", "\\tau"]
WORDS = ["speed", "distance", "time", "mass", "volume", "density", "work", "force", "energy",
         "power", "rate", "cost", "profit", "revenue", "area", "length", "charge", "current",
         "pressure", "heat", "total", "mean", "error", "count"]
SUBSCRIPT_WORDS = ["max", "min", "kin", "pot", "eff", "avg", "tot", "in", "out", "ext", "room",
                   "net", "obs", "true", "new", "old"]


class Picker:
    def __init__(self, seed):
        self.r = random.Random(seed)

    def pick(self, items):
        return self.r.choice(items)

    def chance(self, p):
        return self.r.random() < p

    def int_in(self, low, high):
        return self.r.randint(low, high)

    def signed(self, low=-9, high=9):
        n = self.r.randint(low, high)
        return str(n)

    def fraction(self, largest_numerator, smallest_denominator, largest_denominator):
        """A proper fraction in lowest terms, as a worked answer writes it."""
        while True:
            a = self.int_in(1, largest_numerator)
            b = self.int_in(max(a + 1, smallest_denominator), largest_denominator)
            if math.gcd(a, b) == 1:
                return "\\frac{%d}{%d}" % (a, b)

    def letter(self):
        return self.pick(LETTERS)

    def capital(self):
        return self.pick(CAPITALS)

    def greek(self):
        return self.pick(GREEK)

    def points(self, count):
        """Distinct capital points, as geometry names them (A B C)."""
        return self.r.sample(list("ABCDEFGHMNOPQ"), count)


# Lecture notes and physics ----------------------------------------------------------------------
class LectureNotes(Picker):
    """Matrices, cases, aligned derivations, \\left...\\right, over/under lines and braces, words,
    arrows, dots, accents, alphabets and the wider symbol set."""

    def cell(self):
        roll = self.r.random()
        if roll < 0.35:
            return self.signed(-5, 9)
        if roll < 0.55:
            return "%s_{%d %d}" % (self.letter(), self.int_in(1, 4), self.int_in(1, 4))
        if roll < 0.65:
            return self.fraction(3, 4, 9)
        if roll < 0.73:
            return self.pick(["\\cos \\theta", "-\\sin \\theta", "\\sin \\theta", "\\cos \\varphi",
                              "e^{i \\phi}", "\\sqrt{2}", "-\\sqrt{3}", "\\frac{1}{\\sqrt{2}}"])
        if roll < 0.83:
            return "%s-\\lambda" % self.int_in(1, 9)
        if roll < 0.92:
            return "%s^{%d}" % (self.letter(), self.int_in(2, 3))
        return self.pick(LETTERS[:6]) + self.pick(["+1", "-1", "+b", "-c", ""])

    def matrix_body(self, rows, cols):
        return " \\\\ ".join(" & ".join(self.cell() for _ in range(cols)) for _ in range(rows))

    def environment(self, kind, body):
        return "\\begin{%s} %s \\end{%s}" % (kind, body, kind)

    def matrix_literal(self):
        kind = self.pick(MATRIX_KINDS)
        rows, cols = self.int_in(2, 4), self.int_in(2, 4)
        if kind in ("vmatrix", "Vmatrix"):
            cols = rows
        body = self.environment(kind, self.matrix_body(rows, cols))
        if kind == "vmatrix":
            return self.pick(["\\det %s = %s" % (self.capital(), body), body + " = 0",
                              "%s = %s" % (body, self.signed())])
        if kind == "Vmatrix":
            return "%s = %s" % (body, self.pick(["1", "\\sqrt{2}", "0"]))
        return "%s = %s" % (self.capital() + self.pick(["", "^{T}", "_{%d}" % self.int_in(1, 3)]),
                            body)

    def matrix_generic(self):
        kind = self.pick(["pmatrix", "bmatrix", "vmatrix", "matrix"])
        a = self.pick(["a", "b", "c", "x", "m"])
        m, n = self.pick([("m", "n"), ("n", "n"), ("n", "m"), ("k", "k")])
        if self.chance(0.5):
            body = ("%s_{1 1} & \\cdots & %s_{1 %s} \\\\ \\vdots & \\ddots & \\vdots \\\\ "
                    "%s_{%s 1} & \\cdots & %s_{%s %s}" % (a, a, n, a, m, a, m, n))
        else:
            body = ("%s_{1 1} & %s_{1 2} & \\cdots & %s_{1 %s} \\\\ %s_{2 1} & %s_{2 2} & \\cdots "
                    "& %s_{2 %s} \\\\ \\vdots & \\vdots & \\ddots & \\vdots \\\\ %s_{%s 1} & "
                    "%s_{%s 2} & \\cdots & %s_{%s %s}"
                    % (a, a, a, n, a, a, a, n, a, m, a, m, a, m, n))
        name = a.upper()
        return "%s = %s" % (name, self.environment(kind, body))

    def matrix_physics(self):
        t = self.pick(["\\theta", "\\varphi", "\\alpha", "t"])
        roll = self.r.random()
        if roll < 0.3:
            x, y = self.pick([("x", "y"), ("u", "v"), ("p", "q")])
            return ("\\begin{pmatrix} %s^{\\prime} \\\\ %s^{\\prime} \\end{pmatrix} = \\begin{pmatrix} "
                    "\\cos %s & -\\sin %s \\\\ \\sin %s & \\cos %s \\end{pmatrix} \\begin{pmatrix} %s "
                    "\\\\ %s \\end{pmatrix}" % (x, y, t, t, t, t, x, y))
        if roll < 0.55:
            axis = self.pick(["x", "y", "z"])
            body = {"x": "0 & 1 \\\\ 1 & 0", "y": "0 & -i \\\\ i & 0", "z": "1 & 0 \\\\ 0 & -1"}[axis]
            return "\\sigma_{%s} = %s" % (axis, self.environment(self.pick(["pmatrix", "bmatrix"]),
                                                                 body))
        if roll < 0.8:
            a, b = self.int_in(1, 6), self.int_in(1, 6)
            return ("\\det \\left( %s - \\lambda I \\right) = \\begin{vmatrix} %d-\\lambda & %d \\\\ %d & "
                    "%d-\\lambda \\end{vmatrix}" % (self.capital(), a, b, b, self.int_in(1, 6)))
        letters = self.r.sample(LETTERS[:8], 4)
        return ("%s^{-1} = \\frac{1}{%s %s-%s %s} \\begin{pmatrix} %s & -%s \\\\ -%s & %s \\end{pmatrix}"
                % (self.capital(), letters[0], letters[3], letters[1], letters[2], letters[3],
                   letters[1], letters[2], letters[0]))

    def conditions(self, var, rows):
        """Conditions that split the line as a piecewise definition does."""
        c = self.int_in(0, 3)
        if rows == 2:
            return self.pick([
                ["%s<%d" % (var, c), "%s \\geq %d" % (var, c)],
                ["%s \\leq %d" % (var, c), "%s>%d" % (var, c)],
                ["\\text{if } %s \\in \\mathbb{Q}" % var, "\\text{otherwise}"],
                ["%s \\neq 0" % var, "%s=0" % var],
                ["|%s|<1" % var, "|%s| \\geq 1" % var],
                ["\\text{if } %s \\text{ is even}" % var, "\\text{if } %s \\text{ is odd}" % var],
                ["%s \\geq 0" % var, "\\text{otherwise}"],
            ])
        return self.pick([
            ["%s<0" % var, "%s=0" % var, "%s>0" % var],
            ["%s<%d" % (var, c), "%d \\leq %s<%d" % (c, var, c + 2), "%s \\geq %d" % (var, c + 2)],
            ["%s \\leq 0" % var, "0<%s \\leq 1" % var, "\\text{otherwise}"],
        ])

    def cases(self):
        var = self.pick(["x", "t", "n", "x", "k"])
        rows = self.int_in(2, 3)
        if self.chance(0.1):
            return "\\delta_{i j} = \\begin{cases} 1 & i=j \\\\ 0 & i \\neq j \\end{cases}"
        name = self.pick(["f(%s)" % var, "g(%s)" % var, "H(%s)" % var, "u(%s)" % var])
        values = self.r.sample(["%s^{2}" % var, "-%s" % var, "0", "1", "-1", "\\frac{1}{%s}" % var,
                                "\\sqrt{%s}" % var,
                                "%d %s+%d" % (self.int_in(2, 5), var, self.int_in(1, 9)),
                                "e^{-%s}" % var, "\\sin %s" % var, "\\frac{%s}{2}" % var], rows)
        body = " \\\\ ".join("%s & %s" % pair for pair in zip(values, self.conditions(var, rows)))
        return "%s = \\begin{cases} %s \\end{cases}" % (name, body)

    def aligned(self):
        roll = self.r.random()
        a, b = self.r.sample(["a", "b", "x", "y", "u", "v", "p", "q"], 2)
        if roll < 0.25:
            sign = self.pick(["+", "-"])
            return ("\\begin{aligned} (%s %s %s)^{2} & =(%s %s %s)(%s %s %s) \\\\ & =%s^{2} %s 2 %s %s+%s^{2} "
                    "\\end{aligned}" % (a, sign, b, a, sign, b, a, sign, b, a, sign, a, b, b))
        if roll < 0.45:
            n = self.int_in(2, 5)
            return ("\\begin{aligned} \\int_{0}^{1} %s^{%d} \\mathrm{d} %s & =\\left. \\frac{%s^{%d}}{%d} "
                    "\\right|_{0}^{1} \\\\ & =\\frac{1}{%d} \\end{aligned}" % (a, n, a, a, n + 1, n + 1, n + 1))
        if roll < 0.65:
            c1, c2, c3 = self.int_in(1, 9), self.int_in(1, 9), self.int_in(1, 9)
            return ("\\begin{aligned} %s+%s & =%d \\\\ %d %s-%s & =%d \\end{aligned}"
                    % (a, b, c1, c2 + 1, a, b, c3))
        if roll < 0.8:
            f = self.pick(["f", "g", "h"])
            return ("\\begin{aligned} %s^{\\prime}(%s) & =\\lim_{h \\to 0} \\frac{%s(%s+h)-%s(%s)}{h} \\\\ & "
                    "=\\lim_{h \\to 0} \\frac{(%s+h)^{2}-%s^{2}}{h} \\\\ & =2 %s \\end{aligned}"
                    % (f, a, f, a, f, a, a, a, a))
        rel = self.pick(["\\leq", "=", "\\geq"])
        return ("\\begin{aligned} |%s+%s|^{2} & =|%s|^{2}+2 %s %s+|%s|^{2} \\\\ & %s(|%s|+|%s|)^{2} "
                "\\end{aligned}" % (a, b, a, a, b, b, rel, a, b))

    def delimiters(self):
        a, b = self.r.sample(LETTERS, 2)
        n = self.pick(["n", "k", "m", "2 n", "n+1"])
        return self.pick([
            "\\left( 1+\\frac{1}{%s} \\right)^{%s}" % (n, n),
            "\\left[ \\frac{%s}{%s}+1 \\right]^{2}" % (a, b),
            "\\left\\{ \\frac{1}{%s} \\right\\}_{%s=1}^{\\infty}" % (n, self.pick(["n", "k"])),
            "\\left| \\frac{%s-%s}{%s} \\right| \\leq 1" % (a, b, a),
            "\\left\\langle \\frac{\\partial}{\\partial %s} \\right\\rangle" % a,
            "\\langle %s, %s \\rangle = 0" % (a, b),
            "\\langle \\psi | \\phi \\rangle",
            "\\langle %s \\rangle = \\frac{1}{N} \\sum_{i} %s_{i}" % (a, a),
            "\\left\\lfloor \\frac{%s}{2} \\right\\rfloor" % n,
            "\\lfloor %s \\rfloor \\leq %s < \\lfloor %s \\rfloor+1" % (a, a, a),
            "\\left\\lceil \\frac{%s}{%s} \\right\\rceil" % (n, a),
            "\\lceil %s \\rceil-\\lfloor %s \\rfloor" % (a, a),
            "\\| %s \\|_{2}" % a,
            "\\left\\| \\frac{%s}{\\| %s \\|} \\right\\| = 1" % (a, a),
            "\\| %s+%s \\| \\leq \\| %s \\|+\\| %s \\|" % (a, b, a, b),
            "\\left. \\frac{\\mathrm{d} %s}{\\mathrm{d} %s} \\right|_{%s=0}" % (a, b, b),
            "\\left. %s^{%d} \\right|_{0}^{%d}" % (a, self.int_in(2, 4), self.int_in(1, 3)),
            "\\left. \\frac{\\partial %s}{\\partial %s} \\right|_{%s}" % (a.upper(), a, b),
        ])

    def over_under(self):
        z, w = self.r.sample(["z", "w", "A", "B", "x", "y"], 2)
        n = self.pick(["n", "k", "m"])
        return self.pick([
            "\\overline{%s_{1}+%s_{2}} = \\overline{%s_{1}}+\\overline{%s_{2}}" % (z, z, z, z),
            "\\overline{%s %s} = \\overline{%s} \\overline{%s}" % (z, w, z, w),
            "\\overline{%s \\cup %s} = \\overline{%s} \\cap \\overline{%s}" % (z.upper(), w.upper(),
                                                                                 z.upper(), w.upper()),
            "\\underline{%s} \\leq %s \\leq \\overline{%s}" % (z, z, z),
            "\\underline{%s}_{%s}" % (z, n),
            "\\overbrace{1+1+\\cdots+1}^{%s} = %s" % (n, n),
            "\\overbrace{%s+%s+\\cdots+%s}^{%s} = %s %s" % (z, z, z, n, n, z),
            "\\underbrace{%s \\cdot %s \\cdots %s}_{%s} = %s^{%s}" % (z, z, z, n, z, n),
            "\\underbrace{%s_{1}+\\cdots+%s_{%s}}_{%s \\text{ terms}}" % (z, z, n, n),
            "\\overbrace{%s_{1}, \\ldots, %s_{%s}}^{\\text{inputs}}" % (z, z, n),
        ])

    def words(self):
        w1, w2, w3 = self.r.sample(WORDS, 3)
        sub = self.pick(SUBSCRIPT_WORDS)
        v = self.pick(["E", "T", "v", "P", "x", "F", "R"])
        return self.pick([
            "\\text{%s}=\\frac{\\text{%s}}{\\text{%s}}" % (w1, w2, w3),
            "\\text{%s}=\\text{%s} \\times \\text{%s}" % (w1, w2, w3),
            "%s_{\\text{%s}}=%s" % (v, sub, self.pick(["\\frac{1}{2} m v^{2}", "m g h", "0",
                                                      "\\frac{%s}{2}" % v.lower()])),
            "P(\\text{%s})=%s" % (self.pick(["heads", "rain", "win", "red", "even"]),
                                    self.fraction(3, 4, 9)),
            "%s(x) \\geq 0 \\text{ for all } x" % self.pick(["f", "g", "p"]),
            "\\text{for all } n \\geq %d" % self.int_in(1, 5),
            "%s=0 \\text{ if } %s \\neq %s" % (self.letter(), self.letter(), self.letter()),
            "\\text{where } %s \\in \\mathbb{%s}" % (self.letter(), self.pick(["Z", "N", "R"])),
            "%s_{\\text{%s}}-%s_{\\text{%s}}" % (v, sub, v, self.pick(SUBSCRIPT_WORDS)),
            "\\text{%s} \\propto \\text{%s}" % (w1, w2),
        ])

    def arrows(self):
        a, b = self.r.sample(LETTERS, 2)
        c = self.int_in(1, 9)
        return self.pick([
            "%s>%d \\Rightarrow %s^{2}>%d" % (a, c, a, c * c),
            "%s^{2}=%d \\Leftarrow %s=%d" % (a, c * c, a, c),
            "%s %s=0 \\Leftrightarrow %s=0 \\vee %s=0" % (a, b, a, b),
            "f: %s \\mapsto %s^{%d}" % (a, a, self.int_in(2, 3)),
            "%s \\mapsto %s+%d" % (a, a, c),
            "%s_{n} \\longrightarrow %s" % (a, self.pick(["0", "L", "\\infty", a])),
            "%s \\leftarrow %s+%d" % (a, a, c),
            "%s \\uparrow \\Rightarrow %s \\downarrow" % (a.upper(), b.upper()),
            "%s+%s \\rightleftharpoons %s" % (a.upper(), b.upper(), self.pick(["A B", "C", "2 C"])),
            "p \\Rightarrow q \\Leftrightarrow \\neg q \\Rightarrow \\neg p",
            "%s_{k} \\downarrow %d" % (a, c % 2),
            "%s \\longrightarrow %s \\longrightarrow %s" % (a.upper(), b.upper(), self.capital()),
        ])

    def dots(self):
        a = self.pick(["x", "a", "y", "u", "v"])
        n = self.pick(["n", "m", "N", "k"])
        return self.pick([
            "%s_{1}, %s_{2}, \\ldots, %s_{%s}" % (a, a, a, n),
            "%s_{1}+%s_{2}+\\cdots+%s_{%s}" % (a, a, a, n),
            "1+2+\\cdots+%s=\\frac{%s(%s+1)}{2}" % (n, n, n),
            "%s_{1} %s_{2} \\cdots %s_{%s}" % (a, a, a, n),
            "%s=(%s_{1}, \\ldots, %s_{%s})" % (a.upper(), a, a, n),
            "1, \\frac{1}{2}, \\frac{1}{4}, \\ldots",
            "%s! = 1 \\cdot 2 \\cdots %s" % (n, n),
            "\\begin{pmatrix} %s_{1} \\\\ \\vdots \\\\ %s_{%s} \\end{pmatrix}" % (a, a, n),
        ])

    def accents(self):
        q = self.pick(["x", "q", "y", "r", "\\theta", "\\phi"])
        k = self.pick(["k", "m", "c", "\\omega^{2}"])
        return self.pick([
            "m \\ddot{%s}+%s %s=0" % (q, k, q),
            "\\dot{%s}=%s" % (q, self.pick(["v", "-%s %s" % (k, q), "\\frac{\\partial H}{\\partial p}"])),
            "L=\\frac{1}{2} m \\dot{%s}^{2}-V(%s)" % (q, q),
            "\\tilde{f}(k)=\\int f(x) e^{-i k x} \\mathrm{d} x",
            "\\tilde{%s}=%s+\\varepsilon" % (q, q),
            "\\check{%s}" % self.letter(),
            "\\breve{%s}(t)" % self.letter(),
            "\\acute{%s}+\\grave{%s}" % (self.letter(), self.letter()),
            "\\ddot{%s}=-\\omega^{2} %s" % (q, q),
            "\\overline{%s}=\\frac{1}{n} \\sum_{i=1}^{n} %s_{i}" % (q, q),
            "\\dot{%s} \\cdot \\ddot{%s}" % (self.letter(), self.letter()),
        ])

    def alphabets(self):
        c = self.pick(list("LFOHPAGNSTMB"))
        return self.pick([
            "\\mathcal{L}\\{f\\}(s)=\\int_{0}^{\\infty} f(t) \\mathrm{e}^{-s t} \\mathrm{d} t",
            "\\mathcal{O}(n \\log n)",
            "\\mathcal{O}(n^{%d})" % self.int_in(2, 3),
            "\\mathcal{%s} \\subseteq \\mathcal{%s}" % (c, self.pick(list("PABFG"))),
            "\\mathbf{F}=m \\boldsymbol{a}",
            "\\nabla \\cdot \\mathbf{E}=\\frac{\\rho}{\\varepsilon_{0}}",
            "\\nabla \\times \\mathbf{B}=\\mu_{0} \\mathbf{J}",
            "\\mathbf{%s} \\boldsymbol{x}=\\boldsymbol{b}" % self.pick(list("AMKL")),
            "\\mathrm{e}^{\\mathrm{i} \\pi}+1=0",
            "\\mathrm{e}^{-%s t}" % self.greek(),
            "\\frac{\\mathrm{d} y}{\\mathrm{d} x}=%s y" % self.pick(["k", "-\\lambda", "2"]),
            "\\mathcal{%s}[%s]" % (c, self.pick(["f", "u", "\\psi"])),
            "\\boldsymbol{v} \\cdot \\boldsymbol{w}=0",
            "\\mathbf{%s}^{T} \\mathbf{%s}=\\mathbf{I}" % (c, c),
        ])

    def physics(self):
        return self.pick([
            "E=\\hbar \\omega",
            "p=\\hbar k",
            "\\Delta x \\Delta p \\geq \\frac{\\hbar}{2}",
            "i \\hbar \\frac{\\partial \\psi}{\\partial t}=\\hat{H} \\psi",
            "\\langle \\psi | \\hat{H} | \\psi \\rangle",
            "F \\propto \\frac{1}{r^{2}}",
            "\\theta=%d^{\\circ}" % self.pick([30, 45, 60, 90, 120, 15]),
            "\\angle %s=%d^{\\circ}" % (self.capital(), self.pick([30, 45, 60, 90])),
            "\\ell=%d" % self.int_in(0, 4),
            "L^{2} Y_{\\ell m}=\\hbar^{2} \\ell(\\ell+1) Y_{\\ell m}",
            "\\Psi(x, t)=\\sum_{n} c_{n} \\psi_{n}(x)",
            "\\Xi^{-} \\to \\Lambda \\pi^{-}",
            "\\Upsilon(1 S)",
            "\\varrho=\\frac{m}{V}",
            "\\varsigma \\varpi \\vartheta",
            "\\oint_{\\partial S} \\mathbf{B} \\cdot \\mathrm{d} \\boldsymbol{l}=0",
            "\\iint_{S} \\mathbf{E} \\cdot \\mathrm{d} \\mathbf{A}=\\frac{Q}{\\varepsilon_{0}}",
            "\\iiint_{V} \\varrho \\mathrm{d} V=M",
            "T \\propto %s^{%s}" % (self.letter(), self.pick(["2", "\\frac{3}{2}", "-1"])),
            "\\Omega \\simeq %d" % self.int_in(1, 9),
        ])

    def logic_sets(self):
        A, B = self.r.sample(CAPITALS[:8], 2)
        x = self.letter()
        return self.pick([
            "\\neg(p \\wedge q) \\Leftrightarrow \\neg p \\vee \\neg q",
            "%s \\subsetneq %s" % (A, B),
            "%s \\supseteq %s" % (A, B),
            "%s \\supset %s \\cap %s" % (A, A, B),
            "\\bigcup_{i=1}^{n} %s_{i}" % A,
            "\\bigcap_{k=1}^{\\infty} %s_{k}=\\emptyset" % B,
            "%s \\cap %s=\\varnothing" % (A, B),
            "\\nexists %s \\in \\mathbb{Q}: %s^{2}=2" % (x, x),
            "\\forall \\varepsilon>0 \\exists \\delta>0",
            "|\\mathbb{N}|=\\aleph_{0}",
            "\\Re(z)=\\frac{z+\\overline{z}}{2}",
            "\\Im(z)>0",
            "\\wp(%s)" % self.pick(["z", "u"]),
            "\\Gamma \\vdash \\varphi",
            "\\Gamma \\models \\varphi",
            "p \\vee \\top=\\top",
            "p \\wedge \\neg p \\vdash \\perp",
            "\\coprod_{i \\in I} %s_{i}" % A,
            "%s \\oplus %s" % (A, B),
            "%s \\otimes %s" % (A, B),
            "f \\circ g=g \\circ f",
            "%s \\odot %s" % (x, self.letter()),
        ])

    def number_theory(self):
        a, b = self.r.sample(LETTERS, 2)
        n = self.pick(["n", "m", "p", "7", "12"])
        return self.pick([
            "%s \\equiv %s \\pmod{%s}" % (a, b, n),
            "%s \\bmod %s=%d" % (a, n, self.int_in(0, 4)),
            "%s^{p-1} \\equiv 1 \\pmod{p}" % a,
            "%s \\neq %s" % (a, b),
        ])

    def geometry(self):
        A, B, C, D, E, F = self.points(6)
        return self.pick([
            "\\triangle %s %s %s \\cong \\triangle %s %s %s" % (A, B, C, D, E, F),
            "\\triangle %s %s %s \\sim \\triangle %s %s %s" % (A, B, C, D, E, F),
            "%s %s \\parallel %s %s" % (A, B, C, D),
            "\\ell_{1} \\perp \\ell_{2}",
            "\\because %s>0, \\therefore %s^{2}>0" % ("x", "x"),
            "\\therefore %s %s=%s %s" % (A, B, C, D),
            "\\angle %s %s %s+\\angle %s %s %s=180^{\\circ}" % (A, B, C, C, B, D),
        ])

    FAMILIES = [
        ("matrix_literal", 4), ("matrix_generic", 1), ("matrix_physics", 2), ("cases", 4),
        ("aligned", 4), ("delimiters", 3), ("over_under", 2), ("words", 3), ("arrows", 2),
        ("dots", 2), ("accents", 2), ("alphabets", 2), ("physics", 2), ("logic_sets", 2),
        ("number_theory", 1), ("geometry", 1),
    ]

    def formula(self):
        names = [name for name, weight in self.FAMILIES for _ in range(weight)]
        return getattr(self, self.pick(names))()


# Chinese exam papers ----------------------------------------------------------------------------
class ExamPaper(Picker):
    """Short formulas and fragments as exam papers write them: \\leqslant and \\geqslant, vectors,
    number sets, geometry, counting, systems with a left brace, answer intervals."""

    def frac(self):
        return self.fraction(5, 2, 9)

    def bound(self):
        return self.pick([str(self.int_in(-5, 6)), self.frac(), "-" + self.frac(), "\\sqrt{2}",
                          "\\mathrm{e}", "\\frac{\\pi}{%d}" % self.int_in(2, 6)])

    def inequality(self):
        x = self.pick(["x", "x", "a", "m", "t", "k"])
        rel = self.pick(["\\leqslant", "\\geqslant"])
        other = self.pick(["\\leqslant", "<"])
        return self.pick([
            "%s %s %s" % (x, rel, self.bound()),
            "%d %s %s %s %d" % (self.int_in(-3, 0), other, x, other, self.int_in(1, 6)),
            "%s^{2}-%d %s+%d %s 0" % (x, self.int_in(2, 6), x, self.int_in(1, 8), rel),
            "|%s-%d| %s %d" % (x, self.int_in(1, 5), rel, self.int_in(1, 5)),
            "a+b %s 2 \\sqrt{a b}" % "\\geqslant",
            "f(%s) %s %s" % (x, rel, self.bound()),
            "%s \\geqslant 0, %s \\in \\mathbf{R}" % (x, x),
            "\\frac{1}{%s}+\\frac{4}{%s} \\geqslant %d" % (x, self.pick(["y", "1-x"]), self.int_in(5, 9)),
            "%s^{\\prime}(%s) \\geqslant 0" % (self.pick(["f", "g"]), x),
            "\\log_{2} %s \\leqslant %d" % (x, self.int_in(1, 4)),
        ])

    def interval(self):
        a, b = sorted(self.r.sample(range(-6, 7), 2))
        left, right = self.pick(["(", "["]), self.pick([")", "]"])
        half = self.frac()
        return self.pick([
            "%s%d, %d%s" % (left, a, b, right),
            "(-\\infty, %d%s \\cup %s%d,+\\infty)" % (a, right, left, b),
            "\\left(-\\infty, %s\\right] \\cup [%d,+\\infty)" % (half, self.int_in(1, 5)),
            "\\left[%s, %d\\right)" % (half, self.int_in(1, 5)),
            "(%d,+\\infty)" % a,
            "\\left(0, %s\\right)" % self.pick(["\\frac{\\pi}{2}", "\\frac{1}{\\mathrm{e}}", half]),
            "x \\in%s%d, %d%s" % (left, a, b, right),
            "[%d,+\\infty)" % b,
        ])

    def vector(self):
        A, B, C, D = self.points(4)
        a, b = self.r.sample(["a", "b", "c", "e", "m", "n"], 2)
        k = self.int_in(2, 5)
        return self.pick([
            "\\overrightarrow{%s %s} \\perp \\overrightarrow{%s %s}" % (A, B, C, D),
            "\\overrightarrow{%s %s} \\cdot \\overrightarrow{%s %s}=%d" % (A, B, A, C, self.int_in(0, 6)),
            "|\\overrightarrow{%s %s}|=%d" % (A, B, self.int_in(1, 6)),
            "\\overrightarrow{%s %s}=%d \\overrightarrow{%s %s}" % (A, B, k, C, D),
            "\\overrightarrow{%s %s}=\\frac{1}{2}(\\overrightarrow{%s %s}+\\overrightarrow{%s %s})"
            % (A, D, A, B, A, C),
            "\\overrightarrow{%s %s}+\\overrightarrow{%s %s}=\\overrightarrow{%s %s}" % (A, B, B, C, A, C),
            "\\boldsymbol{%s}=(%d, %d)" % (a, self.int_in(-3, 4), self.int_in(-3, 4)),
            "\\boldsymbol{%s} \\perp \\boldsymbol{%s}" % (a, b),
            "\\boldsymbol{%s} // \\boldsymbol{%s}" % (a, b),
            "|\\boldsymbol{%s}+\\boldsymbol{%s}|=\\sqrt{%d}" % (a, b, self.int_in(2, 7)),
            "\\boldsymbol{%s} \\cdot \\boldsymbol{%s}=%s" % (a, b, self.pick(["0", "1", "\\frac{1}{2}", "-2"])),
            "|\\boldsymbol{%s}|=%d|\\boldsymbol{%s}|" % (a, k, b),
        ])

    def number_set(self):
        return self.pick(["\\mathbf{R}", "\\mathbf{N}", "\\mathbf{Z}", "\\mathbf{Q}", "\\mathbf{C}",
                          "\\mathbf{N}^{*}", "\\mathbf{R}"])

    def sets(self):
        A, B = self.r.sample(list("ABMNPQU"), 2)
        x = self.pick(["x", "y", "n", "a"])
        c = self.int_in(1, 6)
        return self.pick([
            "%s=\\{%s \\mid %s^{2}-%d %s<0\\}" % (A, x, x, c, x),
            "%s=\\{%s \\mid %s>%d\\}" % (A, x, x, c),
            "\\{%s \\mid %s \\geqslant %d\\}" % (x, x, c),
            "%s \\cap %s=\\{%d, %d\\}" % (A, B, c, c + self.int_in(1, 3)),
            "%s \\cup %s=%s" % (A, B, self.number_set()),
            "%s \\in %s" % (x, self.number_set()),
            "%s \\subseteq %s" % (A, B),
            "%s \\cap %s=\\varnothing" % (A, B),
            "%s \\in \\mathbf{N}^{*}" % x,
            "k \\in \\mathbf{Z}",
            "\\{%s \\mid %s=2 k, k \\in \\mathbf{Z}\\}" % (x, x),
            "%s \\in %s \\cap %s" % (x, A, B),
        ])

    def geometry(self):
        A, B, C, D, E, F = self.points(6)
        angle = self.pick([30, 45, 60, 90, 120, 135, 150])
        unit = self.pick(["\\mathrm{~cm}", "\\mathrm{~m}", "\\mathrm{~km}", "\\mathrm{~mm}"])
        return self.pick([
            "\\triangle %s %s %s" % (A, B, C),
            "\\angle %s %s %s=%d^{\\circ}" % (A, B, C, angle),
            "\\angle %s=%d^{\\circ}" % (A, angle),
            "%s %s // %s %s" % (A, B, C, D),
            "%s %s \\perp %s %s" % (A, B, C, D),
            "%s %s \\parallel %s %s" % (A, B, C, D),
            "\\odot %s" % self.pick(["O", "O", "C", "M"]),
            "\\because %s %s=%s %s, \\therefore \\angle %s=\\angle %s" % (A, B, A, C, B, C),
            "\\therefore %s %s \\perp %s %s" % (A, B, B, C),
            "\\triangle %s %s %s \\cong \\triangle %s %s %s" % (A, B, C, D, E, F),
            "\\triangle %s %s %s \\sim \\triangle %s %s %s" % (A, B, C, A, D, E),
            "S_{\\triangle %s %s %s}=%d" % (A, B, C, self.int_in(2, 20)),
            "S_{\\triangle %s %s %s}=%d \\mathrm{~cm}^{2}" % (A, B, C, self.int_in(2, 20)),
            "%s %s=%d %s" % (A, B, self.int_in(2, 12), unit),
            self.pick(["\\sin 30^{\\circ}=\\frac{1}{2}", "\\cos 60^{\\circ}=\\frac{1}{2}",
                       "\\sin 60^{\\circ}=\\frac{\\sqrt{3}}{2}", "\\tan 45^{\\circ}=1",
                       "\\cos 45^{\\circ}=\\frac{\\sqrt{2}}{2}"]),
            "%s %s \\perp \\alpha" % (A, B),
            "%d \\mathrm{~%s}" % (self.int_in(1, 50), self.pick(["kg", "g", "s", "cm", "m"])),
            "v=%d \\mathrm{~m} / \\mathrm{s}" % self.int_in(2, 30),
        ])

    def counting(self):
        n = self.int_in(3, 9)
        k = self.int_in(1, n - 1)
        return self.pick([
            "C_{%d}^{%d}" % (n, k),
            "A_{%d}^{%d}" % (n, k),
            "C_{n}^{k}",
            "A_{n}^{%d}" % k,
            "C_{n}^{0}+C_{n}^{1}+\\cdots+C_{n}^{n}=2^{n}",
            "P(A)=\\frac{C_{%d}^{1} C_{%d}^{1}}{C_{%d}^{2}}" % (k, n - k, n),
            "T_{r+1}=C_{%d}^{r} x^{%d-r}" % (n, n),
            "C_{%d}^{%d}=C_{%d}^{%d}" % (n, k, n, n - k),
            "A_{%d}^{%d} A_{%d}^{%d}" % (n, k, k + 1, 1),
            "\\lg %s" % self.pick(["x", "2", "5", "(x+1)", "x^{2}"]),
            "\\lg 2+\\lg 5=1",
            "\\lg x+\\lg y=\\lg(x y)",
        ])

    def braces(self):
        x = self.pick(["x", "x", "t"])
        a, b, c, d = (self.int_in(1, 5) for _ in range(4))
        rows = self.pick([
            ["%s+y=%d" % (x, a), "%s-y=%d" % (x, b)],
            ["%d %s+y=%d" % (a + 1, x, b), "%s-%d y=%d" % (x, c + 1, d)],
            ["%s^{2}+%d, %s \\geqslant 0" % (x, a, x), "-%s+%d, %s<0" % (x, b, x)],
            ["\\log_{2} %s, %s>0" % (x, x), "%d^{%s}, %s \\leqslant 0" % (a + 1, x, x)],
            ["%s>%d" % (x, a), "%s \\leqslant %d" % (x, a + b)],
            ["a_{1}+d=%d" % a, "a_{1}+%d d=%d" % (b + 1, c + 5)],
        ])
        if self.chance(0.6):
            body = "\\left\\{\\begin{array}{l} %s \\end{array}\\right." % " \\\\ ".join(rows)
        else:
            rows = [row.replace(", ", " & ") for row in rows]
            body = "\\begin{cases} %s \\end{cases}" % " \\\\ ".join(rows)
        if "," in " ".join(rows) or "&" in " ".join(rows):
            return "f(%s)=%s" % (x, body)
        return body

    def functions(self):
        x = self.pick(["x", "x", "t"])
        return self.pick([
            "f^{\\prime}(%s)=%d %s^{2}-%d" % (x, self.int_in(2, 6), x, self.int_in(1, 9)),
            "f^{\\prime}(%s)=\\mathrm{e}^{%s}-%d" % (x, x, self.int_in(1, 3)),
            "y=\\mathrm{e}^{%s}" % self.pick(["x", "-x", "2 x"]),
            "\\int_{0}^{%d} %s^{2} \\mathrm{d} %s" % (self.int_in(1, 3), x, x),
            "\\int_{1}^{\\mathrm{e}} \\frac{1}{%s} \\mathrm{d} %s=1" % (x, x),
            "z=%d+%s \\mathrm{i}" % (self.int_in(1, 5), self.pick(["", "2", "3"])),
            "|z|=\\sqrt{%d}" % self.int_in(2, 10),
            "a_{n}=%d n-%d" % (self.int_in(2, 5), self.int_in(1, 4)),
            "S_{n}=n^{2}+%d n" % self.int_in(1, 4),
            "\\{a_{n}\\}",
            "a_{1}+a_{2}+\\cdots+a_{%d}" % self.int_in(5, 10),
            "\\sin ^{2} \\alpha+\\cos ^{2} \\alpha=1",
            "\\tan \\alpha=%d" % self.int_in(2, 5),
            "g^{\\prime}(1)=%d" % self.int_in(0, 6),
        ])

    FAMILIES = [("inequality", 4), ("interval", 2), ("vector", 4), ("sets", 4), ("geometry", 5),
                ("counting", 3), ("braces", 3), ("functions", 2)]

    def formula(self):
        names = [name for name, weight in self.FAMILIES for _ in range(weight)]
        return getattr(self, self.pick(names))()


def unique_formulas(generator, count, seen_keys):
    """count distinct formulas from generator.formula(), none of them (spaces aside) in seen_keys."""
    chosen, keys = [], set()
    attempts = 0
    while len(chosen) < count:
        attempts += 1
        if attempts > count * 200:
            raise RuntimeError("the generator repeats itself: %d of %d formulas" % (len(chosen), count))
        latex = " ".join(generator.formula().split())
        key = latex.replace(" ", "")
        if key in seen_keys or key in keys:
            continue
        keys.add(key)
        chosen.append(latex)
    return chosen
