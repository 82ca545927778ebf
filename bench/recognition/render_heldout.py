"""Renders the recognition benchmark's held-out set: formulas the training never saw, each in three
styles, degraded as screen captures are (blur at most 0.06 em). Usage (Debian's python3, packages from
tools/recognizer-training/install-deps):

    /usr/bin/python3 bench/recognition/render_heldout.py --out /work/cache/recognizer/bench

Writes <out>/<style>/<n>.png and <out>/index.tsv (style, file, LaTeX).
Styles: latex-cm (LaTeX + dvipng, Computer Modern), mathtext-stix (matplotlib, STIX),
latex-palatino (LaTeX + dvipng with mathpazo: a font family the training never used).
"""

import argparse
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
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "recognizer-training"))

import formulas  # noqa: E402
import makedata  # noqa: E402

HELD_OUT_SEED = 424242
STYLES = ["latex-cm", "mathtext-stix", "latex-palatino"]


def training_formulas(seed, shards, per_shard):
    """Every formula the training data could have used (a superset), normalised for spacing: the
    main shards' formulas of both grammars and the runs of symbols of every wider-set shard."""
    seen = set(" ".join(line.split()) for line in formulas.CORPUS)
    for shard in range(shards):
        grammar = formulas.Grammar(seed * 1000 + shard)
        extended = makedata.extended_grammar(seed, shard)
        for _ in range(per_shard):
            seen.add(" ".join(grammar.formula().split()))
            seen.add(" ".join(extended.formula().split()))
    for shard in range(makedata.MAX_NEW_SOUP_SHARDS):
        for latex, _ in makedata.new_soup_shard_formulas(seed, makedata.NEW_SOUP_BASE + shard,
                                                         per_shard):
            seen.add(" ".join(latex.split()))
    return seen


def held_out(count, seen, seed):
    grammar = formulas.Grammar(seed)
    r = random.Random(seed)
    chosen, keys = [], set()
    while len(chosen) < count:
        latex = grammar.formula()
        if r.random() < 0.05:
            latex += " \\\\ " + grammar.formula()
        key = " ".join(latex.split())
        if key in seen or key in keys or len(latex) > 160:
            continue
        keys.add(key)
        chosen.append(latex)
    return chosen


def latex_picture(latex, palatino, em_pixels, folder):
    body = ("\\begin{gather*}%s\\end{gather*}" % latex) if "\\\\" in latex else "\\[%s\\]" % latex
    preamble = "\\usepackage{amsmath,amssymb}\n" + ("\\usepackage{mathpazo}\n" if palatino else "")
    source = ("\\documentclass[10pt]{article}\n%s\\pagestyle{empty}\n\\begin{document}\n%s\n"
              "\\end{document}\n" % (preamble, body))
    with open(os.path.join(folder, "f.tex"), "w") as f:
        f.write(source)
    subprocess.run(["latex", "-interaction=nonstopmode", "-halt-on-error", "f.tex"], cwd=folder,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=60)
    dpi = em_pixels * 72.27 / 10.0
    subprocess.run(["dvipng", "-q", "-T", "tight", "-D", "%.1f" % dpi, "-o", "f.png", "f.dvi"],
                   cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True,
                   timeout=60)
    gray = cv2.imread(os.path.join(folder, "f.png"), cv2.IMREAD_GRAYSCALE)
    return 255 - gray


def render_one(job):
    index, style, latex, out, seed = job
    r = random.Random(seed + index * 7 + STYLES.index(style))
    em = int(np.exp(r.uniform(np.log(10), np.log(60))))
    folder = tempfile.mkdtemp(prefix="heldout-")
    try:
        if style == "mathtext-stix":
            import mathrender
            # mathtext draws \epsilon as the open form; the Unicode lunate epsilon draws what LaTeX does.
            with_display = latex.replace("\\frac", "\\dfrac").replace("\\epsilon", "\u03f5")
            ink = mathrender.render(with_display, "stix", em).ink
        else:
            ink = latex_picture(latex, style == "latex-palatino", em, folder)
    except Exception:
        return None
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    gray, _ = makedata.degrade(ink, r, max_blur=min(1.1, 0.06 * em))
    name = "%04d.png" % index
    cv2.imwrite(os.path.join(out, style, name), gray)
    return style, name, latex


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--count", type=int, default=600)
    parser.add_argument("--seed", type=int, default=HELD_OUT_SEED,
                        help="another seed makes a tuning set apart from the benchmark's")
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--training-seed", type=int, default=1)
    parser.add_argument("--training-shards", type=int, default=64)
    parser.add_argument("--training-per-shard", type=int, default=600)
    args = parser.parse_args()
    seen = training_formulas(args.training_seed, args.training_shards, args.training_per_shard)
    chosen = held_out(args.count, seen, args.seed)
    for style in STYLES:
        os.makedirs(os.path.join(args.out, style), exist_ok=True)
    jobs = [(i, style, latex, args.out, args.seed) for i, latex in enumerate(chosen) for style in STYLES
            if not (style == "mathtext-stix" and "\\\\" in latex)]
    rows = []
    with multiprocessing.Pool(args.jobs) as pool:
        for result in pool.imap(render_one, jobs, chunksize=8):
            if result:
                rows.append(result)
    with open(os.path.join(args.out, "index.tsv"), "w") as f:
        for style, name, latex in rows:
            f.write("%s\t%s/%s\t%s\n" % (style, style, name, latex))
    print("held-out formulas: %d, pictures: %d, checked against %d training formulas"
          % (len(chosen), len(rows), len(seen)))


if __name__ == "__main__":
    main()
