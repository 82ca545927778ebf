"""Renders the paragraph benchmark's held-out set: paragraphs of simplified Chinese or English with
inline and display formulas (paragraph_texts.py writes them), each drawn twice:

- chromium: a web page typeset by KaTeX (the editor page's vendored copy) in headless Chromium,
  Noto CJK for Chinese, captured as a screenshot;
- xelatex: XeLaTeX with fontspec (Noto CJK for Chinese, Latin Modern or TeX Gyre for English),
  rasterised by pdftoppm.

Each renderer draws half of the paragraphs at a small size (about 16 pixels to the em) and half at a
large one (about 24), and about one picture in four dark (light text on a dark ground). Usage
(Debian's python3 with python3-opencv; chromium, texlive-xetex, fonts-noto-cjk, poppler-utils and
the KaTeX files of a configured build's web/ folder):

    /usr/bin/python3 bench/paragraphs/render_paragraphs.py --out /work/cache/paragraphs/bench

Writes <out>/<renderer>/<n>.png, <out>/index.tsv (style, file, Markdown) and <out>/details.tsv
(file, language, genre, estimated lines, formulas, font). In index.tsv a line break of the Markdown is
written as U+2424 (the symbol for newline), which no paragraph holds.

The benchmark's seed, HELD_OUT_SEED, is never used for tuning: tune on a set drawn with another
--seed into another folder.
"""

import argparse
import html
import json
import multiprocessing
import os
import random
import shutil
import subprocess
import sys
import tempfile

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import paragraph_texts  # noqa: E402

HELD_OUT_SEED = 180618
NEWLINE_MARK = "\u2424"
SIZES = {"small": 16, "large": 24}  # pixels to the em
LIGHT = ((255, 255, 255), (17, 17, 17))
DARK = ((30, 30, 30), (212, 212, 212))
WEB_FONTS = {True: ["Noto Serif CJK SC", "Noto Sans CJK SC"],
             False: ["Liberation Serif", "Noto Serif", "DejaVu Serif", "Noto Sans", "TeX Gyre Termes"]}
TEX_FONTS = {True: ["Noto Serif CJK SC", "Noto Sans CJK SC"],
             False: ["Latin Modern Roman", "TeX Gyre Termes", "TeX Gyre Pagella"]}
CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--hide-scrollbars", "--virtual-time-budget=4000"]
# Ink is whatever differs from the ground by more than this (of 255).
INK_THRESHOLD = 40


class Item:
    def __init__(self, index, chinese, genre, paragraphs, lines, r):
        self.index = index
        self.chinese = chinese
        self.genre = genre
        self.paragraphs = paragraphs
        self.lines = lines
        self.markdown = paragraph_texts.markdown(paragraphs, chinese)
        self.formulas = paragraph_texts.formulas_of(paragraphs)
        # Each renderer draws half the paragraphs at each size.
        self.size = {"chromium": ["small", "large"][(index // 2) % 2],
                     "xelatex": ["large", "small"][(index // 2) % 2]}
        self.dark = {"chromium": r.random() < 0.25, "xelatex": r.random() < 0.25}
        self.web_font = r.choice(WEB_FONTS[chinese])
        self.tex_font = r.choice(TEX_FONTS[chinese])
        self.indent = r.random() < 0.5
        self.margin = r.randint(6, 20)


def draw_items(count, seed):
    maker = paragraph_texts.ParagraphMaker(seed)
    r = random.Random(seed + 1)
    items, seen = [], set()
    while len(items) < count:
        chinese = len(items) % 2 == 0
        genre, paragraphs, lines = maker.paragraph_set(chinese)
        item = Item(len(items), chinese, genre, paragraphs, lines, r)
        if item.markdown in seen:
            continue
        seen.add(item.markdown)
        items.append(item)
    return items


def check_with_katex(items, katex):
    """Every formula must typeset in KaTeX, or the web pages would show an error."""
    script = ("const katex = require(%s); const input = JSON.parse(require('fs').readFileSync(0, 'utf8'));"
              "for (const [tex, display] of input) { try { katex.renderToString(tex, "
              "{displayMode: display, throwOnError: true}); } "
              "catch (e) { console.log(tex + ': ' + e.message); } }"
              % json.dumps(os.path.join(katex, "katex.js")))
    formulas = set()
    for item in items:
        for paragraph in item.paragraphs:
            for kind, value in paragraph:
                if kind == "display":
                    formulas.add((value, True))
                else:
                    formulas.update((f, False) for s in value for f in s.split("$")[1::2])
    done = subprocess.run(["node", "-e", script], input=json.dumps(sorted(formulas)), text=True,
                          capture_output=True, check=True, timeout=120)
    if done.stdout.strip():
        sys.exit("KaTeX cannot typeset:\n" + done.stdout)


def crop(picture, ground, margin):
    """The picture cut to its ink and a margin of ground around it; None if the ink touches the
    picture's bottom edge (the page was too short)."""
    difference = np.abs(picture.astype(np.int16) - np.array(ground[::-1], dtype=np.int16)).max(axis=2)
    rows = np.where(difference.max(axis=1) > INK_THRESHOLD)[0]
    cols = np.where(difference.max(axis=0) > INK_THRESHOLD)[0]
    if rows.size == 0:
        return None
    if rows[-1] >= picture.shape[0] - 3:
        return None
    top, bottom = max(0, rows[0] - margin), min(picture.shape[0], rows[-1] + 1 + margin)
    left, right = max(0, cols[0] - margin), min(picture.shape[1], cols[-1] + 1 + margin)
    return picture[top:bottom, left:right]


# Chromium ------------------------------------------------------------------------------------------

def web_page(item, katex):
    ground, ink = DARK if item.dark["chromium"] else LIGHT
    em = SIZES[item.size["chromium"]]
    joiner = "" if item.chinese else " "
    body = []
    for paragraph in item.paragraphs:
        parts = []
        for kind, value in paragraph:
            if kind == "display":
                parts.append('<div class="d" data-tex="%s"></div>' % html.escape(value))
                continue
            text = joiner.join(value)
            pieces = text.split("$")
            parts.append("".join(html.escape(p) if i % 2 == 0 else
                                 '<span class="m" data-tex="%s"></span>' % html.escape(p)
                                 for i, p in enumerate(pieces)))
        body.append('<div class="p">%s</div>' % "".join(parts))
    return """<!DOCTYPE html>
<html><head><meta charset="utf-8">
<link rel="stylesheet" href="file://%(katex)s/katex.min.css">
<script src="file://%(katex)s/katex.min.js"></script>
<style>
html, body { margin: 0; background: rgb%(ground)s; color: rgb%(ink)s; }
body { padding: 24px; font-family: "%(font)s"; font-size: %(em)dpx; width: %(width).1fem; }
.p { line-height: 1.6; margin: 0 0 0.5em 0; text-indent: %(indent)s; }
</style></head>
<body>%(body)s
<script>
for (const e of document.querySelectorAll('.m, .d'))
  katex.render(e.dataset.tex, e, {displayMode: e.classList.contains('d'), throwOnError: true});
</script></body></html>
""" % {"katex": katex, "ground": ground, "ink": ink, "font": item.web_font, "em": em,
       "width": paragraph_texts.ParagraphMaker.LINE_EM[item.chinese],
       "indent": "2em" if item.indent else "0", "body": "\n".join(body)}


def render_chromium(job):
    item, katex, out = job
    em = SIZES[item.size["chromium"]]
    ground = (DARK if item.dark["chromium"] else LIGHT)[0]
    folder = tempfile.mkdtemp(prefix="parabench-web-")
    try:
        page = os.path.join(folder, "page.html")
        with open(page, "w", encoding="utf-8") as f:
            f.write(web_page(item, katex))
        width = int((paragraph_texts.ParagraphMaker.LINE_EM[item.chinese] + 4) * em)
        for height in (20 * em, 60 * em):
            shot = os.path.join(folder, "shot.png")
            profile = tempfile.mkdtemp(prefix="profile-", dir=folder)
            subprocess.run(["chromium"] + CHROMIUM_FLAGS +
                           ["--user-data-dir=" + profile, "--window-size=%d,%d" % (width, height),
                            "--screenshot=" + shot, "file://" + page],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=120)
            picture = crop(cv2.imread(shot, cv2.IMREAD_COLOR), ground, item.margin)
            if picture is not None:
                name = "chromium/%04d.png" % item.index
                cv2.imwrite(os.path.join(out, name), picture)
                return item.index, name
        return item.index, None
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# XeLaTeX -------------------------------------------------------------------------------------------

def tex_document(items, chinese):
    line_em = paragraph_texts.ParagraphMaker.LINE_EM[chinese]
    joiner = "" if chinese else " "
    fonts = sorted({item.tex_font for item in items})
    lines = [
        "\\documentclass[10pt]{article}",
        "\\usepackage{amsmath,amssymb}",
        "\\usepackage[no-math]{fontspec}",
        "\\usepackage[paperwidth=%.1fpt,paperheight=22cm,margin=1cm]{geometry}" % (line_em * 10 + 57),
        "\\pagestyle{empty}",
        "\\setlength{\\parskip}{0.5em}",
    ]
    for k, font in enumerate(fonts):
        lines.append("\\newfontfamily\\font%s{%s}" % ("ABCDEFGH"[k], font))
    if chinese:  # a line may break between any two Chinese characters
        lines += ['\\XeTeXlinebreaklocale "zh"', "\\XeTeXlinebreakskip=0pt plus 1pt"]
    lines.append("\\begin{document}")
    for item in items:
        lines.append("{\\font%s" % "ABCDEFGH"[fonts.index(item.tex_font)])
        lines.append("\\setlength{\\parindent}{%s}" % ("2em" if item.indent else "0pt"))
        for paragraph in item.paragraphs:
            for kind, value in paragraph:
                if kind == "display":
                    lines.append("\\[%s\\]" % value)
                else:
                    lines.append(joiner.join(value))
            lines.append("\\par")
        lines.append("}\\newpage")
    lines.append("\\end{document}")
    return "\n".join(lines) + "\n"


def typeset(items, chinese, folder):
    name = "zh" if chinese else "en"
    with open(os.path.join(folder, name + ".tex"), "w", encoding="utf-8") as f:
        f.write(tex_document(items, chinese))
    done = subprocess.run(["xelatex", "-interaction=nonstopmode", "-halt-on-error", name + ".tex"],
                          cwd=folder, capture_output=True, text=True, timeout=900)
    if done.returncode != 0:
        sys.exit("xelatex failed on %s.tex:\n%s" % (name, done.stdout[-3000:]))
    pdf = os.path.join(folder, name + ".pdf")
    info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True, check=True).stdout
    pages = int([line.split()[1] for line in info.splitlines() if line.startswith("Pages:")][0])
    if pages != len(items):
        sys.exit("%s.pdf has %d pages for %d paragraphs: a paragraph ran over its page"
                 % (name, pages, len(items)))
    return pdf


def render_xelatex(job):
    item, page, pdf, out = job
    # pdftoppm's resolution for the wanted pixels to the em of a 10 pt page.
    dpi = SIZES[item.size["xelatex"]] * 72.27 / 10.0
    folder = tempfile.mkdtemp(prefix="parabench-tex-")
    try:
        subprocess.run(["pdftoppm", "-r", "%.1f" % dpi, "-f", str(page), "-l", str(page), "-singlefile",
                        "-gray", "-png", pdf, os.path.join(folder, "page")],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=120)
        gray = cv2.imread(os.path.join(folder, "page.png"), cv2.IMREAD_GRAYSCALE).astype(np.float32) / 255.0
        ground, ink = DARK if item.dark["xelatex"] else LIGHT
        colour = np.stack([ink[c] + (ground[c] - ink[c]) * gray for c in (2, 1, 0)], axis=2)
        picture = crop(np.round(colour).astype(np.uint8), ground, item.margin)
        if picture is None:
            return item.index, None
        name = "xelatex/%04d.png" % item.index
        cv2.imwrite(os.path.join(out, name), picture)
        return item.index, name
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def default_katex():
    return os.path.normpath(os.path.join(HERE, "..", "..", "build", "web", "vendor", "node_modules", "katex",
                                         "dist"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--count", type=int, default=200, help="paragraphs, half Chinese and half English")
    parser.add_argument("--seed", type=int, default=HELD_OUT_SEED,
                        help="another seed makes a tuning set apart from the benchmark's")
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--katex", default=default_katex(), help="KaTeX's dist folder")
    args = parser.parse_args()
    katex = os.path.abspath(args.katex)
    if not os.path.isfile(os.path.join(katex, "katex.min.js")):
        sys.exit("no KaTeX in %s: configure a build first (tools/build) or pass --katex" % katex)

    items = draw_items(args.count, args.seed)
    check_with_katex(items, katex)
    for renderer in ("chromium", "xelatex"):
        os.makedirs(os.path.join(args.out, renderer), exist_ok=True)

    files = {}
    folder = tempfile.mkdtemp(prefix="parabench-typeset-")
    try:
        jobs = []
        for chinese in (True, False):
            group = [item for item in items if item.chinese == chinese]
            pdf = typeset(group, chinese, folder)
            jobs += [("xelatex", (item, page + 1, pdf, args.out)) for page, item in enumerate(group)]
        jobs += [("chromium", (item, katex, args.out)) for item in items]
        with multiprocessing.Pool(args.jobs) as pool:
            renderers = {"xelatex": render_xelatex, "chromium": render_chromium}
            results = [(renderer, pool.apply_async(renderers[renderer], (job,))) for renderer, job in jobs]
            for renderer, result in results:
                index, name = result.get()
                if name is None:
                    print("%s could not draw paragraph %d whole" % (renderer, index), file=sys.stderr)
                else:
                    files[(renderer, index)] = name
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    with open(os.path.join(args.out, "index.tsv"), "w", encoding="utf-8") as index, \
            open(os.path.join(args.out, "details.tsv"), "w", encoding="utf-8") as details:
        for renderer in ("chromium", "xelatex"):
            for item in items:
                name = files.get((renderer, item.index))
                if not name:
                    continue
                ground = "dark" if item.dark[renderer] else "light"
                style = "%s-%s-%s" % (renderer, item.size[renderer], ground)
                index.write("%s\t%s\t%s\n" % (style, name, item.markdown.replace("\n", NEWLINE_MARK)))
                details.write("%s\t%s\t%s\t%d\t%d\t%s\n" % (
                    name, "zh" if item.chinese else "en", item.genre, item.lines, len(item.formulas),
                    item.web_font if renderer == "chromium" else item.tex_font))
    print("paragraphs: %d (seed %d), pictures: %d" % (len(items), args.seed, len(files)))


if __name__ == "__main__":
    main()
