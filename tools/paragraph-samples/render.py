#!/usr/bin/python3
"""Renders pictures of paragraphs (Chinese or English text with inline and display formulas) and the
Markdown each should be read as.

  render.py --fixtures DIR          the small test pictures of tests/recognizer/testdata/paragraphs
  render.py --out DIR [--seed N]    a tuning set: random paragraphs in two renderers at two sizes

Renderers: XeLaTeX (Latin Modern and its math, Noto Serif CJK SC for Chinese), made into PNG by
Ghostscript, and headless Chromium with the KaTeX the editor page vendors (Noto Sans CJK SC,
Liberation Serif). Every picture is trimmed to its ink with a margin. Needs texlive-xetex,
fonts-noto-cjk, ghostscript, ImageMagick's convert, chromium (for --katex) and a built tree
(build/web/vendor) for KaTeX.
"""

import argparse
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
KATEX_DIST = os.path.join(ROOT, "build", "web", "vendor", "node_modules", "katex", "dist")

# Formulas as the formula engine prints them (the Markdown truth uses the same spelling).
INLINE = [
    "x^{2}", "a+b=c", "\\frac{1}{2}", "\\sin x", "f(x)=2 x+1", "\\alpha", "E=m c^{2}", "\\sqrt{2}",
    "x_{1}", "n", "\\pi r^{2}", "a_{n}=a_{1}+(n-1) d", "y=k x+b", "x>0", "a \\neq 0", "\\beta",
    "x^{2}+y^{2}=1", "\\frac{a}{b}", "\\log_{2} x", "S_{n}", "k", "2 \\pi", "\\theta", "\\cos \\theta",
    "x \\in A", "f^{\\prime}(x)", "e^{x}", "\\lambda", "m \\geq 1", "a^{2}-b^{2}", "\\Delta", "t",
    "y=x^{3}", "\\sqrt{x}", "n \\geq 2", "p", "\\omega t", "|x|<1", "x \\rightarrow 0", "v=a t",
]
DISPLAY = [
    "\\sum_{i=1}^{n} i=\\frac{n(n+1)}{2}",
    "\\int_{0}^{1} x^{2} d x=\\frac{1}{3}",
    "x=\\frac{-b \\pm \\sqrt{b^{2}-4 a c}}{2 a}",
    "\\lim_{x \\rightarrow 0} \\frac{\\sin x}{x}=1",
    "(a+b)^{2}=a^{2}+2 a b+b^{2}",
    "f(x)=\\frac{1}{1+e^{-x}}",
    "S_{n}=\\frac{n(a_{1}+a_{n})}{2}",
    "\\sqrt{a^{2}+b^{2}} \\leq a+b",
]
ZH = [
    "设函数{F}，求{F}的最小值。",
    "已知{F}，且{F}，试求实数{F}的取值范围。",
    "当{F}时，函数在区间上单调递增。",
    "若{F}，则{F}成立。",
    "圆的面积公式为{F}，其中{F}是半径。",
    "在等差数列中，通项公式为{F}。",
    "物体做匀加速直线运动，速度满足{F}。",
    "由题意可知{F}，所以方程有两个不相等的实数根。",
    "对于任意的{F}，不等式恒成立。",
    "证明：当{F}时，{F}。",
    "记前{F}项和为{F}，求数列的通项。",
    "下面给出一个重要的结论：",
]
EN = [
    "Let {F} be a real number such that {F}.",
    "The area of a circle is {F}, where {F} is the radius.",
    "For every {F} the inequality holds.",
    "Suppose that {F} and {F}. Then the equation has two distinct roots.",
    "The derivative {F} is positive on the whole interval.",
    "We define the sequence by {F} for all {F}.",
    "Recall the following identity:",
    "Hence the function is increasing when {F}.",
    "The energy of the particle is {F} in this frame.",
    "By the theorem above, the limit exists and equals {F}.",
    "Note that {F} whenever {F}.",
    "A simple computation gives the result.",
]
PUNCT_ZH = "，。；：、？！（）"


def fill(template, rng):
    """The template's pieces: text and inline formulas."""
    pieces = []
    parts = template.split("{F}")
    for i, part in enumerate(parts):
        if part:
            pieces.append(("text", part))
        if i + 1 < len(parts):
            pieces.append(("inline", rng.choice(INLINE)))
    return pieces


def random_paragraph(rng, language):
    """A paragraph: 1-4 sentences, sometimes a display formula after one of them."""
    templates = ZH if language == "zh" else EN
    items = []
    sentences = rng.randint(1, 4)
    display_after = rng.randrange(sentences) if rng.random() < 0.35 else -1
    for s in range(sentences):
        if items and items[-1][0] == "text" and language == "en":
            items.append(("text", " "))
        items += fill(rng.choice(templates), rng)
        if s == display_after:
            items.append(("display", rng.choice(DISPLAY)))
    return items


def markdown(items):
    """The Markdown the paragraph should be read as; a picture of one formula alone is that formula."""
    if len(items) == 1 and items[0][0] != "text":
        return "$" + items[0][1] + "$"
    out = ""
    for kind, value in items:
        if kind == "text":
            out += value
        elif kind == "inline":
            out += "$" + value + "$"
        else:
            out = out.rstrip(" ")
            out += ("\n" if out else "") + "$$\n" + value + "\n$$\n"
    return re.sub(r"\n +", "\n", out).strip("\n ")


def is_cjk(ch):
    return "\u3000" <= ch <= "\u9fff" or "\uff00" <= ch <= "\uffef"


def tex_text(text):
    out = ""
    for run in re.findall(r"[\u3000-\u9fff\uff00-\uffef]+|[^\u3000-\u9fff\uff00-\uffef]+", text):
        out += "{\\cjk " + run + "}" if is_cjk(run[0]) else run
    return out


def render_xelatex(items, size_pt, width_cm, png, work, dpi=144):
    body = ""
    for kind, value in items:
        if kind == "text":
            body += tex_text(value)
        elif kind == "inline":
            body += "$" + value + "$"
        else:
            body += "\\[" + value + "\\]"
    source = (
        "\\documentclass[%dpt]{article}\n"
        "\\usepackage{amsmath}\n\\usepackage{fontspec}\n"
        "\\newfontfamily\\cjk{Noto Serif CJK SC}\n"
        "\\usepackage[paperwidth=%.1fcm,paperheight=40cm,margin=0.5cm]{geometry}\n"
        "\\pagestyle{empty}\\parindent=0pt\n"
        "\\XeTeXlinebreaklocale \"zh\"\\XeTeXlinebreakskip=0pt plus 1pt\n"
        "\\begin{document}\n%s\n\\end{document}\n" % (size_pt, width_cm + 1.0, body)
    )
    with open(os.path.join(work, "p.tex"), "w", encoding="utf-8") as f:
        f.write(source)
    subprocess.run(["xelatex", "-interaction=batchmode", "-halt-on-error", "p.tex"], cwd=work,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    raw = os.path.join(work, "raw.png")
    subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pnggray", "-r%d" % dpi,
                    "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4", "-sOutputFile=" + raw,
                    os.path.join(work, "p.pdf")], check=True)
    trim(raw, png)


def render_katex(items, size_px, width_px, png, work, dark):
    html = ""
    for kind, value in items:
        if kind == "text":
            html += value.replace("&", "&amp;").replace("<", "&lt;")
        else:
            html += "<span class=m data-d=%d>%s</span>" % (
                kind == "display", value.replace("&", "&amp;").replace("<", "&lt;"))
    page = """<!DOCTYPE html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="file://%s/katex.min.css"><script src="file://%s/katex.min.js"></script>
<style>body{margin:20px;background:%s;color:%s;font:%dpx 'Liberation Serif','Noto Sans CJK SC';
width:%dpx;line-height:1.6}</style></head><body><p>%s</p><script>
for (const e of document.querySelectorAll('.m'))
  katex.render(e.textContent, e, {displayMode: e.dataset.d === '1', throwOnError: true});
</script></body></html>""" % (KATEX_DIST, KATEX_DIST, "#1e1e1e" if dark else "#fff",
                              "#ddd" if dark else "#000", size_px, width_px, html)
    path = os.path.join(work, "p.html")
    with open(path, "w", encoding="utf-8") as f:
        f.write(page)
    raw = os.path.join(work, "raw.png")
    subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                    "--allow-file-access-from-files", "--screenshot=" + raw,
                    "--window-size=%d,900" % (width_px + 60), "file://" + path], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    trim(raw, png, "#1e1e1e" if dark else "white")


def trim(raw, png, background="white"):
    subprocess.run(["convert", raw, "-bordercolor", background, "-border", "1", "-fuzz", "10%",
                    "-trim", "+repage", "-bordercolor", background, "-border", "12",
                    "-colorspace", "Gray", "-depth", "8", "-strip", png], check=True)


FIXTURES = {
    # A Chinese sentence with two inline formulas.
    "zh-inline": [("text", "已知"), ("inline", "a+b=c"), ("text", "，求"), ("inline", "x^{2}"),
                  ("text", "的值。")],
    # An English definition with a display formula under it.
    "en-display": [("text", "The sum of the first "), ("inline", "n"), ("text", " integers is"),
                   ("display", "S=\\frac{n(n+1)}{2}")],
    # An exercise's number and a part's label: digits and full-width brackets among the words.
    "zh-numbered": [("text", "例12已知"), ("inline", "a+b=c"), ("text", "，（1）求"), ("inline", "x^{2}"),
                    ("text", "的值。")],
    # Sentences ending in full stops, one right after a formula.
    "en-stops": [("text", "Let "), ("inline", "x>0"), ("text", ". Then the sum is positive. Justify every step. Give the proof.")],
    # A theorem's number among English words.
    "en-numbered": [("text", "The proof of Theorem 12 has two steps. Prove that "), ("inline", "x>0"),
                    ("text", ".")],
    # One formula alone: the formula path.
    "formula": [("display", "x=\\frac{a+b}{2}")],
}

# Fixtures drawn small, at about 13 pixels to the em: small print is where Tesseract slips.
SMALL_FIXTURES = {"en-stops"}
SMALL_FIXTURE_DPI = 78


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fixtures", help="write the test pictures into this folder")
    parser.add_argument("--out", help="write a tuning set into this folder")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--fixture-dpi", type=int, default=144, help="resolution of the test pictures")
    parser.add_argument("--count", type=int, default=40, help="paragraphs per language")
    parser.add_argument("--no-katex", action="store_true")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="paragraphs-")
    try:
        if args.fixtures:
            os.makedirs(args.fixtures, exist_ok=True)
            for name, items in FIXTURES.items():
                dpi = SMALL_FIXTURE_DPI if name in SMALL_FIXTURES else args.fixture_dpi
                render_xelatex(items, 12, 12, os.path.join(args.fixtures, name + ".png"), work, dpi)
                with open(os.path.join(args.fixtures, name + ".md"), "w", encoding="utf-8") as f:
                    f.write(markdown(items) + "\n")
        if args.out:
            os.makedirs(args.out, exist_ok=True)
            rng = random.Random(args.seed)
            cases = []
            for language in ("zh", "en"):
                for n in range(args.count):
                    items = random_paragraph(rng, language)
                    style = n % 4 if not args.no_katex else n % 2
                    name = "%s-%03d-%s" % (language, n, ["tex10", "tex12", "katex16", "katex22"][style])
                    png = os.path.join(args.out, name + ".png")
                    if style < 2:
                        render_xelatex(items, [10, 12][style], rng.choice([9, 12, 14]), png, work)
                    else:
                        render_katex(items, [16, 22][style - 2], rng.choice([420, 560, 700]), png, work,
                                     dark=rng.random() < 0.2)
                    truth = markdown(items)
                    with open(os.path.join(args.out, name + ".md"), "w", encoding="utf-8") as f:
                        f.write(truth + "\n")
                    cases.append({"name": name, "language": language, "markdown": truth})
                    print(name, file=sys.stderr)
            with open(os.path.join(args.out, "cases.json"), "w", encoding="utf-8") as f:
                json.dump(cases, f, ensure_ascii=False, indent=1)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
