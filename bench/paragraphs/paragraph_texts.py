"""Paragraphs of text and formulas for the paragraph benchmark, written here as sentence templates
and word lists and drawn with a seeded random generator: textbook, paper and exercise paragraphs in
simplified Chinese and in English, 1 to 6 lines, 0 to 4 formulas each.

A paragraph set is a list of paragraphs; a paragraph is a list of parts, ("text", s) with inline
formulas written $...$ inside s, or ("display", latex). Formulas are spelt as the recognizer prints
them (braced scripts, \\frac, \\mathrm{d} x, ^{\\circ}, f^{\\prime}(x)).
"""

import random

# Slots: {F} an inline formula; {c} a concept, {f} a field, {n} a small number, {o} an object.
ZH_CONCEPTS = ["函数", "数列", "向量", "导数", "概率", "矩阵", "极限", "积分", "集合", "不等式",
               "方程", "复数",
               "三角函数", "对数", "椭圆", "抛物线", "平面", "直线"]
ZH_FIELDS = ["代数", "几何", "数学分析", "概率论", "统计学", "线性代数", "物理学", "工程计算",
             "数值方法"]
ZH_OBJECTS = ["三角形", "正方形", "圆", "长方体", "梯形", "多边形", "平行四边形", "球",
              "圆锥"]

ZH_SENTENCES = {
    "textbook": [
        "已知函数{F}在区间{F}上单调递增。",
        "设{F}，则{F}。",
        "当{F}时，函数的图象开口向上。",
        "由题意可知{F}，所以{F}。",
        "圆的面积公式为{F}，其中{F}为半径。",
        "对任意实数{F}，都有{F}成立。",
        "等差数列的通项公式是{F}。",
        "若{F}，则方程有两个不相等的实数根。",
        "根据勾股定理，直角三角形的三边满足{F}。",
        "这说明{F}是一个常数。",
        "因此所求的值为{F}。",
        "{c}是{f}中的一个基本概念。",
        "在同一坐标系中画出这两个{c}的图象。",
        "我们把这种方法称为配方法。",
        "下面研究{c}的单调性与最值。",
        "观察图形，可以发现两条直线互相垂直。",
        "一个{o}的面积等于底与高的乘积的一半。",
        "学习{c}时，要注意它与{f}的联系。",
        "本节介绍{c}的定义和基本性质。",
        "请同学们先回顾上一节的内容。",
        "容易看出，{F}时取得最小值。",
        "把{F}代入原式，得到{F}。",
        "记{F}，则{F}。",
        "这个结论对所有正整数都成立。",
        "于是{c}的值不随{F}的变化而改变。",
    ],
    "paper": [
        "本文研究一类{c}的性质，并给出{F}时的估计。",
        "设{F}为实数，且满足{F}。",
        "由引理{n}可知，{F}。",
        "在{f}中，{c}有着广泛的应用。",
        "实验结果表明，该方法的误差小于{F}。",
        "为简便起见，下文中记{F}。",
        "这一估计在{F}时是最优的。",
        "我们采用与文献中相同的记号。",
        "定理{n}的证明分为两步。",
        "首先说明{F}，然后给出上界。",
        "注意到{F}，从而{F}。",
        "该算法的时间复杂度与{c}的规模成正比。",
        "以下总假定{F}。",
        "这与前面的假设矛盾，故结论成立。",
        "数值模拟给出了相同的结论。",
        "由于{F}，上式右端有界。",
        "在{f}的框架下，上述问题可以统一处理。",
    ],
    "exercise": [
        "例{n}  已知{F}，求{F}的值。",
        "练习{n}  解方程{F}。",
        "例{n}  设{F}，证明{F}。",
        "习题{n}  一个{o}的边长为{F}，求它的面积。",
        "例{n}  求{c}在{F}处的值。",
        "练习{n}  化简{F}。",
        "练习{n}  判断下列说法是否正确，并说明理由。",
        "习题{n}  用两种方法证明{c}的性质。",
        "求证：{F}。",
        "试判断{c}的奇偶性，并说明理由。",
        "画出图形，并写出解题过程。",
        "求实数{F}的取值范围。",
        "若{F}，求{F}。",
        "计算{F}的值。",
        "先画出草图，再列出方程。",
        "注意检验所得的解是否符合题意。",
        "说明每一步的依据。",
        "本题有多种解法。",
        "要求写出必要的文字说明。",
    ],
}
ZH_PARTS = ["（{n}）求{F}的值；", "（{n}）证明{F}；", "（{n}）求{c}的最小值。",
            "（{n}）讨论{c}的单调性。",
            "（{n}）若{F}，求{F}。", "（{n}）写出{c}的表达式。"]
ZH_DISPLAY_INTROS = ["由此可得", "整理得", "于是", "根据公式有", "两边同时平方，得", "代入上式，得",
                     "即",
                     "由定义知"]
ZH_DISPLAY_TAILS = ["", "", "这就是所要证明的结论。", "其中的常数由初始条件确定。",
                    "所以原命题成立。",
                    "这里的求和对所有下标进行。", "故选项正确。"]

EN_CONCEPTS = ["function", "sequence", "vector", "derivative", "probability", "matrix", "limit", "integral",
               "set", "inequality", "equation", "complex number", "ellipse", "parabola", "plane", "series"]
EN_FIELDS = ["algebra", "geometry", "analysis", "probability theory", "statistics", "linear algebra",
             "physics", "numerical computing", "number theory"]
EN_OBJECTS = ["triangle", "square", "circle", "cube", "trapezoid", "polygon", "parallelogram", "sphere",
              "cone"]

EN_SENTENCES = {
    "textbook": [
        "The area of a circle is {F}, where {F} is its radius.",
        "Let {F} be a real number such that {F}.",
        "If {F}, the equation has two distinct real roots.",
        "By the Pythagorean theorem, the sides of a right triangle satisfy {F}.",
        "The function {F} is increasing on the interval {F}.",
        "For every real number {F} we have {F}.",
        "The general term of an arithmetic sequence is {F}.",
        "Hence the required value is {F}.",
        "This shows that {F} is a constant.",
        "A {c} is one of the basic notions of {f}.",
        "Draw the graphs of both functions in the same coordinate system.",
        "This method is called completing the square.",
        "Next we study the monotonicity of the {c}.",
        "The area of a {o} is half the product of its base and its height.",
        "When {F}, the graph opens upwards.",
        "Substituting {F} into the expression gives {F}.",
        "Write {F}; then {F}.",
        "The statement holds for every positive integer.",
        "Recall the definition from the previous section.",
        "It is easy to see that the minimum is reached at {F}.",
        "Note that the value of the {c} does not depend on {F}.",
        "This section introduces the {c} and its basic properties.",
    ],
    "paper": [
        "In this paper we study a class of {c} problems and give an estimate for {F}.",
        "Let {F} be a real number with {F}.",
        "By Lemma {n}, we have {F}.",
        "The {c} has many applications in {f}.",
        "Experiments show that the error is below {F}.",
        "For brevity we write {F} in what follows.",
        "This bound is sharp when {F}.",
        "We use the same notation as in the previous section.",
        "The proof of Theorem {n} has two steps.",
        "First we show that {F}, and then we bound the remainder.",
        "Observe that {F}, and therefore {F}.",
        "The running time grows linearly with the size of the {c}.",
        "Throughout, we assume that {F}.",
        "This contradicts our assumption, which proves the claim.",
        "Numerical simulations lead to the same conclusion.",
        "Since {F}, the right-hand side is bounded.",
        "Within {f}, both problems can be treated in the same way.",
    ],
    "exercise": [
        "Example {n}. Given {F}, find the value of {F}.",
        "Exercise {n}. Solve the equation {F}.",
        "Example {n}. Let {F}. Prove that {F}.",
        "Problem {n}. A {o} has side length {F}. Find its area.",
        "Exercise {n}. Evaluate the {c} at {F}.",
        "Exercise {n}. Simplify {F}.",
        "Exercise {n}. Decide whether each statement is true, and explain why.",
        "Problem {n}. Prove the property of the {c} in two ways.",
        "Prove that {F}.",
        "Decide whether the {c} is even or odd, and explain why.",
        "Draw a figure and show your work.",
        "Find the range of the real number {F}.",
        "If {F}, find {F}.",
        "Compute the value of {F}.",
        "First sketch the graph, then set up the equation.",
        "Check that each solution satisfies the conditions.",
        "Justify every step.",
        "There are several ways to solve this problem.",
        "Give a short written explanation.",
    ],
}
EN_PARTS = ["({n}) Find the value of {F}.", "({n}) Prove that {F}.", "({n}) Find the minimum of the {c}.",
            "({n}) Discuss the monotonicity of the {c}.", "({n}) If {F}, find {F}.",
            "({n}) Write down the {c} explicitly."]
EN_DISPLAY_INTROS = ["We obtain", "Rearranging, we get", "Hence", "By the formula above,",
                     "Squaring both sides gives", "Substituting into the equation, we find", "That is,",
                     "By definition,"]
EN_DISPLAY_TAILS = ["", "", "This completes the proof.", "The constant is fixed by the initial condition.",
                    "So the claim holds.", "Here the sum runs over all indices.", "So the answer is correct."]

LETTERS = list("abcmnpqstuvxyz")
GREEK = ["\\alpha", "\\beta", "\\theta", "\\lambda", "\\mu", "\\varphi", "\\omega", "\\sigma"]


class Formulas:
    """Short formulas of the kind printed in running text, and longer ones set on their own line."""

    def __init__(self, r):
        self.r = r

    def num(self, low=2, high=9):
        return str(self.r.randint(low, high))

    def letter(self):
        return self.r.choice(LETTERS)

    def greek(self):
        return self.r.choice(GREEK)

    def inline(self):
        r, n, v, g = self.r, self.num, self.letter, self.greek
        makers = [
            lambda: "%s^{2}+%s^{2}=%s^{2}" % tuple(r.sample(LETTERS, 3)),
            lambda: "f(x)=%sx^{2}+%sx+%s" % (n(), n(), n()),
            lambda: "%s>%s" % (v(), n(0, 9)),
            lambda: "%s \\geq %s" % (v(), n(0, 9)),
            lambda: "0<%s<%s" % (v(), n(1, 9)),
            lambda: "\\frac{%s}{%s}" % (n(1, 4), n(5, 9)),
            lambda: "\\sqrt{%s}" % r.choice(["2", "3", "5", "7", "x", "n", "a+b"]),
            lambda: "a_{n}=a_{1}+(n-1)d",
            lambda: "S_{%s}" % r.choice(["n", "10", "2n"]),
            lambda: "\\sin^{2}%s+\\cos^{2}%s=1" % ((g(),) * 2),
            lambda: "%s \\in \\mathbb{%s}" % (v(), r.choice("RNZQ")),
            lambda: g(),
            lambda: "|x-%s|<\\delta" % n(1, 9),
            lambda: "y=\\log_{%s}x" % n(2, 9),
            lambda: "A=\\pi r^{2}",
            lambda: "E=mc^{2}",
            lambda: "\\Delta=b^{2}-4ac",
            lambda: "%s_{%s}" % (v(), r.choice(["1", "2", "n", "k", "i"])),
            lambda: "x_{1}+x_{2}=-\\frac{b}{a}",
            lambda: "n!",
            lambda: "P(A)=\\frac{%s}{%s}" % (n(1, 4), n(5, 9)),
            lambda: "f^{\\prime}(x)=%sx-%s" % (n(), n()),
            lambda: "(x-%s)^{2}+(y-%s)^{2}=%s" % (n(1, 5), n(1, 5), r.choice(["4", "9", "16", "25"])),
            lambda: "%s^{%s}" % (v(), n(2, 5)),
            lambda: "[%s,%s]" % (n(0, 3), n(4, 9)),
            lambda: "%s=%s" % (v(), n(1, 99)),
            lambda: "%sx+%s=%s" % (n(), n(), n(10, 40)),
            lambda: "\\cos %s=\\frac{%s}{%s}" % (g(), n(1, 4), n(5, 9)),
            lambda: "10^{-%s}" % n(2, 6),
            lambda: "\\epsilon>0",
            lambda: "n \\to \\infty",
            lambda: "%s \\neq 0" % v(),
        ]
        return r.choice(makers)()

    def display(self):
        r, n, g = self.r, self.num, self.greek
        makers = [
            lambda: "x=\\frac{-b \\pm \\sqrt{b^{2}-4ac}}{2a}",
            lambda: "\\int_{%s}^{%s}f(x)\\mathrm{d} x=F(%s)-F(%s)" % (("a", "b") * 2),
            lambda: "\\sum_{k=1}^{n}k^{2}=\\frac{n(n+1)(2n+1)}{6}",
            lambda: "\\frac{x^{2}}{%s}+\\frac{y^{2}}{%s}=1" % (n(5, 9), n(1, 4)),
            lambda: "(a+b)^{2}=a^{2}+2ab+b^{2}",
            lambda: "\\cos(%s+%s)=\\cos %s\\cos %s-\\sin %s\\sin %s" % (("\\alpha", "\\beta") * 3),
            lambda: "\\lim_{x \\to 0}\\frac{\\sin x}{x}=1",
            lambda: "a^{2}=b^{2}+c^{2}-2bc\\cos A",
            lambda: "S_{n}=\\frac{a_{1}(1-q^{n})}{1-q}",
            lambda: "f(x)=%sx^{3}-%sx^{2}+%sx-%s" % (n(), n(), n(), n()),
            lambda: "\\int_{0}^{%s}x^{%s}\\mathrm{d} x=\\frac{%s}{%s}" % (n(1, 3), n(2, 4), n(1, 9), n(2, 9)),
            lambda: "\\sum_{i=1}^{n}x_{i}=%s" % r.choice(["n \\bar{x}", "1", "0"]),
            lambda: "y=%s\\sin(%s x+\\varphi)" % (n(), n()),
            lambda: "P(B \\mid A)=\\frac{P(AB)}{P(A)}",
            lambda: (lambda s, k: "%s_{n+1}=\\frac{%s_{n}}{%s+%s_{n}}" % (s, s, k, s))(
                r.choice("abc"), n(1, 3)),
            lambda: "\\sqrt{x^{2}+y^{2}} \\leq %s" % n(1, 9),
            lambda: "e^{i %s}=\\cos %s+i\\sin %s" % ((g(),) * 3),
        ]
        return r.choice(makers)()


def is_heading(template):
    return template.startswith(("例", "练习", "习题", "Example", "Exercise", "Problem"))


def width_em(text, chinese):
    """Rough width of a piece of text with its inline formulas, in ems."""
    width = 0.0
    for i, piece in enumerate(text.split("$")):
        if i % 2:
            width += 0.5 * len(piece.replace("\\", "").replace("{", "").replace("}", "")) * 0.8
        elif chinese:
            width += sum(1.0 if ord(ch) > 0x2e80 else 0.5 for ch in piece)
        else:
            width += 0.48 * len(piece)
    return width


class ParagraphMaker:
    # Width of a line in ems on every page: about 34 Chinese characters or 75 English letters.
    LINE_EM = {True: 34.0, False: 36.0}

    def __init__(self, seed):
        self.r = random.Random(seed)
        self.formulas = Formulas(self.r)
        self.used = set()  # the templates already in the picture being drawn

    def fill(self, template, chinese, formulas):
        words = (ZH_CONCEPTS, ZH_FIELDS, ZH_OBJECTS) if chinese else (EN_CONCEPTS, EN_FIELDS, EN_OBJECTS)
        out = template
        for slot, choices in zip(("{c}", "{f}", "{o}"), words):
            while slot in out:
                out = out.replace(slot, self.r.choice(choices), 1)
        while "{n}" in out:
            out = out.replace("{n}", str(self.r.randint(1, 12)), 1)
        while "{F}" in out:
            out = out.replace("{F}", "$%s$" % formulas.pop(0), 1)
        return out

    def sentences(self, pool, chinese, inline_count, target_em, first=True):
        """Sentences holding exactly inline_count formulas, about target_em wide, from pool and, once
        its sentences are spent, from the other genres; an exercise's first sentence is its heading.
        No sentence comes twice in one picture while another fits."""
        others = [t for genre in (ZH_SENTENCES if chinese else EN_SENTENCES).values() for t in genre
                  if not is_heading(t)]
        formulas = [self.formulas.inline() for _ in range(inline_count)]
        chosen, width, left = [], 0.0, inline_count
        for _ in range(200):
            if left == 0 and width >= target_em * 0.8:
                break
            room = width < target_em * 0.8
            wants_heading = first and any(is_heading(t) for t in pool)

            def fitting(candidates):
                fresh = [t for t in candidates if t not in self.used and is_heading(t) == wants_heading]
                fits = [t for t in fresh if t.count("{F}") <= left and (room or t.count("{F}") == left)]
                return fits or [t for t in fresh if 0 < t.count("{F}") <= left]

            fits = fitting(pool) or fitting(others) or [
                t for t in pool if t.count("{F}") <= left and is_heading(t) == wants_heading]
            if left and not room:
                fits = [t for t in fits if t.count("{F}") > 0] or fits
            template = self.r.choice(fits)
            self.used.add(template)
            first = False
            left -= template.count("{F}")
            sentence = self.fill(template, chinese, formulas)
            chosen.append(sentence)
            width += width_em(sentence, chinese)
        return chosen

    def paragraph_set(self, chinese):
        """One picture's content: (genre, paragraphs, estimated lines)."""
        r = self.r
        genre = r.choice(["textbook", "paper", "exercise"])
        while True:
            lines = r.randint(1, 6)
            count = r.randint(0, 4)
            displays = 0
            if count and lines >= 3 and r.random() < 0.45:
                displays = 2 if (count >= 2 and lines >= 5 and r.random() < 0.3) else 1
            self.used = set()
            content = self.build(chinese, genre, lines - displays, count - displays, displays)
            estimated = self.lines_of(content, chinese)
            if 1 <= estimated <= 6:
                return genre, content, estimated

    def build(self, chinese, genre, text_lines, inline_count, displays):
        r = self.r
        pool = (ZH_SENTENCES if chinese else EN_SENTENCES)[genre]
        line_em = self.LINE_EM[chinese]
        paragraphs = []
        with_parts = genre == "exercise" and text_lines >= 2 and displays == 0 and r.random() < 0.5
        if with_parts:
            parts = r.randint(1, min(3, text_lines - 1))
            main_formulas = r.randint(0, inline_count)
            main_text = self.sentences(pool, chinese, main_formulas, (text_lines - parts) * line_em)
            paragraphs.append([("text", main_text)])
            left = inline_count - main_formulas
            part_pool = ZH_PARTS if chinese else EN_PARTS
            for k in range(parts):
                share = left if k == parts - 1 else r.randint(0, min(2, left))
                left -= share
                fits = [t for t in part_pool if t.count("{F}") == share]
                if fits:
                    template = r.choice(fits).replace("{n}", str(k + 1))
                    text = [self.fill(template, chinese, [self.formulas.inline() for _ in range(share)])]
                else:  # more formulas than one part holds: a part and a sentence
                    template = r.choice([t for t in part_pool if t.count("{F}") == 0])
                    text = [self.fill(template.replace("{n}", str(k + 1)), chinese, [])]
                    text += self.sentences(pool, chinese, share, 0, first=False)
                paragraphs.append([("text", text)])
            return paragraphs
        # One paragraph, with display formulas after an introducing sentence.
        intros = ZH_DISPLAY_INTROS if chinese else EN_DISPLAY_INTROS
        tails = ZH_DISPLAY_TAILS if chinese else EN_DISPLAY_TAILS
        chunks = displays * 2 + 1
        per_chunk = [0] * chunks
        for _ in range(inline_count):
            per_chunk[r.randrange(0, chunks, 2)] += 1
        em = text_lines * line_em
        paragraph = []
        for k in range(chunks):
            if k % 2:
                paragraph.append(("display", self.formulas.display()))
                tail = r.choice(tails)
                if tail:
                    paragraph.append(("text", [tail]))
                continue
            text = self.sentences(pool, chinese, per_chunk[k], em / (displays + 1), first=k == 0) if (
                per_chunk[k] or k == 0 or r.random() < 0.5) else []
            if k + 1 < chunks:
                text = text + [r.choice(intros)]
            if text:
                paragraph.append(("text", text))
        paragraphs.append(paragraph)
        return paragraphs

    def lines_of(self, paragraphs, chinese):
        joiner = "" if chinese else " "
        lines = 0
        for paragraph in paragraphs:
            for kind, value in paragraph:
                if kind == "display":
                    lines += 1
                else:
                    lines += max(1, int(-(-width_em(joiner.join(value), chinese) // self.LINE_EM[chinese])))
        return lines


def markdown(paragraphs, chinese):
    """The Markdown the reader should answer: lines of a paragraph joined (Chinese with no space,
    English with one), display formulas as $$ blocks on their own lines, paragraphs apart by a blank
    line."""
    joiner = "" if chinese else " "
    blocks = []
    for paragraph in paragraphs:
        pieces = []
        for kind, value in paragraph:
            if kind == "display":
                pieces.append("$$\n%s\n$$" % value)
            else:
                pieces.append(joiner.join(value))
        blocks.append("\n".join(pieces))
    return "\n\n".join(blocks)


def formulas_of(paragraphs):
    found = []
    for paragraph in paragraphs:
        for kind, value in paragraph:
            if kind == "display":
                found.append(value)
            else:
                for sentence in value:
                    found.extend(sentence.split("$")[1::2])
    return found
