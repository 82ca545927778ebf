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
