"""Renders the recognition benchmark's held-out set: formulas the training never saw, each in three
styles, degraded as screen captures are (blur at most 0.06 em). Usage (Debian's python3, packages from
tools/recognizer-training/install-deps):

    /usr/bin/python3 bench/recognition/render_heldout.py --out /work/cache/recognizer/bench

Three parts: 1, long random formulas of the training grammar's kind (<out>/<style>/<n>.png);
2, matrices, cases, aligned lines, delimiters, over/under lines and braces, words and the wider symbol
set as lecture notes and physics write them (<out>/part2/...); 3, Chinese exam notation
(<out>/part3/...). Parts 2 and 3 come from heldout_formulas.py. Writes <out>/index.tsv (style, file,
LaTeX, part).
Styles: latex-cm (LaTeX + dvipng, Computer Modern), mathtext-stix (matplotlib, STIX),
latex-palatino (LaTeX + dvipng with mathpazo: a font family the training never used). mathtext-stix
leaves out the formulas matplotlib cannot draw, or draws otherwise than LaTeX.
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

import heldout_formulas  # noqa: E402

HELD_OUT_SEED = 424242
STYLES = ["latex-cm", "mathtext-stix", "latex-palatino"]
# Runs of latex and dvipng side by side now and then fail when they make the same font files at
# once; a formula that fails this many times in a row does not compile.
LATEX_ATTEMPTS = 3
# Parts 2 and 3: the formula generator and the folder of each.
PARTS = {2: (heldout_formulas.LectureNotes, "part2"), 3: (heldout_formulas.ExamPaper, "part3")}
# matplotlib's mathtext has no environments, \text, \boldsymbol, \underline, \overbrace,
# \underbrace or \pmod (it raises), and it draws \| as one bar, \overrightarrow as an arrow of
# one letter's width and \not= as a slash beside the sign: those formulas skip that style.
MATHTEXT_MISDRAWS = ["\\begin", "\\text", "\\boldsymbol", "\\underline", "\\overbrace",
                     "\\underbrace", "\\pmod", "\\|", "\\overrightarrow", "\\not"]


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


def latex_picture(latex, palatino, em_pixels, folder, several_lines):
    body = ("\\begin{gather*}%s\\end{gather*}" % latex) if several_lines else "\\[%s\\]" % latex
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
    part, index, style, latex, out, seed = job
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
            # Part 1's lines joined with \\ are lines of a display; later parts' \\ are rows.
            several_lines = part == 1 and "\\\\" in latex
            ink = None
            for attempt in range(LATEX_ATTEMPTS):
                try:
                    ink = latex_picture(latex, style == "latex-palatino", em, folder, several_lines)
                    break
                except Exception:
                    if attempt + 1 == LATEX_ATTEMPTS:
                        raise
    except Exception:
        return part, style, None, latex
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    gray, _ = makedata.degrade(ink, r, max_blur=min(1.1, 0.06 * em))
    name = os.path.join(part_folder(part), style, "%04d.png" % index)
    cv2.imwrite(os.path.join(out, name), gray)
    return part, style, name, latex


def part_folder(part):
    return "" if part == 1 else PARTS[part][1]


def part_seed(seed, part):
    """Part 1 keeps the benchmark's seed; later parts draw their formulas and sizes apart from it."""
    return seed if part == 1 else seed * 10 + part


def mathtext_draws(part, latex):
    if part == 1:
        return "\\\\" not in latex
    return not any(command in latex for command in MATHTEXT_MISDRAWS)


def later_part(part, count, seen, seed, taken):
    """count formulas of part 2 or 3, none the training draws (spaces aside) nor an earlier part."""
    generator = PARTS[part][0](part_seed(seed, part))
    seen_keys = set(key.replace(" ", "") for key in seen) | taken
    return heldout_formulas.unique_formulas(generator, count, seen_keys)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--count", type=int, default=600, help="formulas of part 1")
    parser.add_argument("--structures-count", type=int, default=400, help="formulas of part 2")
    parser.add_argument("--exam-count", type=int, default=300, help="formulas of part 3")
    parser.add_argument("--seed", type=int, default=HELD_OUT_SEED,
                        help="another seed makes a tuning set apart from the benchmark's")
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--training-seed", type=int, default=1)
    parser.add_argument("--training-shards", type=int, default=64)
    parser.add_argument("--training-per-shard", type=int, default=600)
    args = parser.parse_args()
    seen = training_formulas(args.training_seed, args.training_shards, args.training_per_shard)
    chosen = {1: held_out(args.count, seen, args.seed)}
    chosen[2] = later_part(2, args.structures_count, seen, args.seed, set())
    chosen[3] = later_part(3, args.exam_count, seen, args.seed,
                           set(latex.replace(" ", "") for latex in chosen[2]))
    for part in chosen:
        for style in STYLES:
            os.makedirs(os.path.join(args.out, part_folder(part), style), exist_ok=True)
    jobs, skipped = [], {part: 0 for part in chosen}
    for part, latexes in chosen.items():
        for i, latex in enumerate(latexes):
            for style in STYLES:
                if style == "mathtext-stix" and not mathtext_draws(part, latex):
                    skipped[part] += 1
                    continue
                jobs.append((part, i, style, latex, args.out, part_seed(args.seed, part)))
    rows, failed = [], []
    with multiprocessing.Pool(args.jobs) as pool:
        for part, style, name, latex in pool.imap(render_one, jobs, chunksize=8):
            if name:
                rows.append((style, name, latex, part))
            elif style == "mathtext-stix":
                skipped[part] += 1
            else:
                failed.append((part, style, latex))
    with open(os.path.join(args.out, "index.tsv"), "w") as f:
        for style, name, latex, part in rows:
            f.write("%s\t%s\t%s\t%d\n" % (style, name, latex, part))
    for part, latexes in chosen.items():
        print("part %d: %d formulas, %d pictures, mathtext-stix left out for %d formulas"
              % (part, len(latexes), sum(1 for row in rows if row[3] == part), skipped[part]))
    print("checked against %d training formulas" % len(seen))
    for part, style, latex in failed:
        print("not drawn (part %d, %s): %s" % (part, style, latex))


if __name__ == "__main__":
    main()
