"""Builds the classifier's training crops: formulas rendered in many fonts and sizes, degraded as
captures are (blur, noise, JPEG, dark background), cut into components labelled by their glyph."""

import argparse
import multiprocessing
import os
import random
import re

import cv2
import numpy as np

import components
import formulas
import latexrender
import mathrender

SOUP = (formulas.LATIN_ALL + formulas.GREEK + formulas.BLACKBOARD + formulas.DIGITS * 2
        + ["+", "-", "=", "<", ">", "\\leq", "\\geq", "\\neq", "\\approx", "\\equiv", "\\sim",
           "\\in", "\\subset", "\\subseteq", "\\to", "\\times", "\\cdot", "\\pm", "\\mp", "\\div",
           "/", "\\cup", "\\cap", "\\infty", "\\partial", "\\nabla", "\\forall", "\\exists", "(",
           ")", "[", "]", "\\{", "\\}", "|", "!", ",", ".", "'", ":", "*", "\\sum", "\\prod",
           "\\int", "\\oint", "\\vec{a}", "\\bar{b}", "\\hat{c}", "\\sqrt{x}", "\\sqrt[3]{y}"])


# The wider symbol set, one entry per class (alphabets by letter), for soups of their own.
NEW_SOUP = (formulas.NEW_RELATIONS + formulas.NEW_BINARY + formulas.NEW_BIG_OPERATORS
            + formulas.NEW_ORDINARY + [d for pair in formulas.NEW_DELIMITERS[:3] for d in pair]
            + ["\\|", "\\ldots", "\\cdots", "\\vdots", "\\ddots", "\\therefore",
               "\\because", "^{\\circ}", "\\overbrace{a b}", "\\underbrace{x y}"]
            + ["%s{%s}" % (accent, letter) for accent, letter in
               zip(formulas.NEW_ACCENTS, "xyaeuoncAB")]
            + formulas.CALLIGRAPHIC + formulas.BOLD + formulas.UPRIGHT)
NEW_SOUP_SHARE = 0.75
# Share of the wider-set runs drawn with LaTeX (slow: about 40 times mathtext's time); those runs
# give LATEX_ONLY_SHARE of their symbols to what mathtext cannot draw.
NEW_SOUP_LATEX_SHARE = 0.2
LATEX_ONLY_SHARE = 0.4
# Wider-set shards numbered from NEW_SOUP_BASE + LATEX_SOUP_SHARDS are drawn with mathtext only
# (many crops fast, in all its faces).
LATEX_SOUP_SHARDS = 24


def new_soup(r, latex):
    """A run of symbols, most of them from the wider set; with latex False, only symbols that
    mathtext draws as LaTeX does."""
    parts = []
    for _ in range(r.randint(10, 24)):
        if r.random() < NEW_SOUP_SHARE:
            if not latex:
                symbol = r.choice(MATHTEXT_SOUP)
            elif r.random() < LATEX_ONLY_SHARE:
                symbol = r.choice(LATEX_ONLY_SOUP)
            else:
                symbol = r.choice(NEW_SOUP)
        else:
            symbol = r.choice(SOUP)
        roll = r.random()
        if roll < 0.1 and not symbol.startswith("^"):
            symbol += "^{%s}" % r.choice(SOUP[:80])
        elif roll < 0.2 and not symbol.startswith("^"):
            symbol += "_{%s}" % r.choice(SOUP[:80])
        parts.append(symbol)
    return " ".join(parts)


def soup(r):
    """A random run of known symbols, so that rare classes are seen often enough."""
    parts = []
    for _ in range(r.randint(4, 12)):
        symbol = r.choice(SOUP)
        roll = r.random()
        if roll < 0.15:
            symbol += "^{%s}" % r.choice(SOUP[:80])
        elif roll < 0.25:
            symbol += "_{%s}" % r.choice(SOUP[:80])
        parts.append(symbol)
    return " ".join(parts)


def degrade(ink, r, max_blur=1.1):
    """A capture-like grey picture (uint8) made from the clean ink map."""
    pad = r.randint(2, 12)
    ink = np.pad(ink, pad)
    paper, pen = r.randint(190, 255), r.randint(0, 70)
    if r.random() < 0.3:
        paper, pen = r.randint(0, 60), r.randint(170, 255)
    gray = paper + (pen - paper) * (ink.astype(np.float32) / 255.0)
    if r.random() < 0.4:
        sigma = r.uniform(0.3, max(0.3, max_blur))
        gray = cv2.GaussianBlur(gray, (0, 0), sigma)
    if r.random() < 0.3:
        gray = gray + np.random.default_rng(r.randint(0, 1 << 30)).normal(0, r.uniform(2, 12),
                                                                          gray.shape)
    gray = np.clip(gray, 0, 255).astype(np.uint8)
    if r.random() < 0.35:
        ok, data = cv2.imencode(".jpg", gray, [cv2.IMWRITE_JPEG_QUALITY, r.randint(35, 95)])
        gray = cv2.imdecode(data, cv2.IMREAD_GRAYSCALE)
    return gray, pad


TOUCHING_SHARE = 0.15


def component_class(rendering, labels, component, spread):
    """The class of one component from the glyphs under it, or None when unclear."""
    index, x, y, w, h, _ = component
    owners = rendering.owner[y:y + h, x:x + w][labels[y:y + h, x:x + w] == index]
    owners = owners[owners >= 0]
    if owners.size == 0:
        return None
    votes = np.bincount(owners)
    names = [mathrender.symbol_name(*rendering.glyphs[g]) for g in np.nonzero(votes)[0]]
    if any(mathrender.class_of(n, "") == "sqrt" for n in names):
        return "sqrt"
    # Two symbols drawn as one component (letters of a function name at small sizes...): the
    # engine splits what the classifier calls so.
    if np.count_nonzero(votes >= TOUCHING_SHARE * owners.size) >= 2:
        return "touching"
    glyph = int(votes.argmax())
    if votes[glyph] < 0.8 * owners.size:
        return None
    sym, fontname = rendering.glyphs[glyph]
    if fontname == "rule":
        return "hbar"
    name = mathrender.symbol_name(sym, fontname)
    parts = spread.get(glyph, [])
    if name in mathrender.PIECES:
        merged, largest, other = mathrender.PIECES[name]
        if len(parts) <= 1:
            return merged
        return largest if component[5] == max(p[5] for p in parts) else other
    if name in mathrender.MULTI_PART:
        if len(parts) == 1:
            return mathrender.MERGED_CLASS.get(name)
        if name == "\\approx":
            return "sim"
        if w >= 2.0 * h:
            return "hbar"
        if component[5] < max(p[5] for p in parts):
            return "dot"
    elif name == "\\binom":
        # Both parentheses of a binomial are drawn by one command.
        centres = [p[1] + p[3] / 2 for p in parts]
        if len(parts) != 2:
            return None
        return "(" if x + w / 2 == min(centres) else ")"
    return mathrender.class_of(name, fontname)


# LaTeX styles for training and how often each is drawn.
LATEX_STYLES = {"cm": 0.3, "lmodern": 0.2, "times": 0.15, "txfonts": 0.15, "euler": 0.1,
                "sans": 0.1}
# Share of main-shard formulas drawn with LaTeX (the rest with mathtext, far faster).
LATEX_SHARE = 0.35
TEXT_STYLE_SHARE = 0.1
# Matplotlib font sets: the math font sets, then text families with fallback symbols.
MATHTEXT_WEIGHTS = {name: (0.35 / len(mathrender.TEXT_FACES) if name in mathrender.TEXT_FACES
                           else 0.65 / (len(mathrender.FONTSETS) - len(mathrender.TEXT_FACES)))
                    for name in mathrender.FONTSETS}
# Markup that mathtext draws otherwise than LaTeX (upright e, i, d would be labelled as letters)
# or not at all: such formulas are drawn with LaTeX.
MATHTEXT_UNFIT = re.compile(r"\\(mathrm|text|begin|boldsymbol|lg|pmod|bmod|not|overbrace|"
                            r"underbrace|underline|setminus|triangle)(?![A-Za-z])")


MATHTEXT_SOUP = [symbol for symbol in NEW_SOUP if not MATHTEXT_UNFIT.search(symbol)]
# What only LaTeX draws, bold italic letters counted as one entry.
LATEX_ONLY_SOUP = [symbol for symbol in NEW_SOUP
                   if MATHTEXT_UNFIT.search(symbol) and "boldsymbol" not in symbol] \
    + ["\\boldsymbol{a}"]


def latex_style(latex, r):
    """A LaTeX style whose fonts draw every command of latex."""
    styles = [s for s in LATEX_STYLES
              if not any(c in latex for c in latexrender.MISSING.get(s, ()))]
    return r.choices(styles, weights=[LATEX_STYLES[s] for s in styles])[0]


def samples_of(latex, r, use_latex=False, blackboard=False):
    size = int(np.exp(r.uniform(np.log(10), np.log(60))))
    if not use_latex and not blackboard and MATHTEXT_UNFIT.search(latex):
        use_latex = True
    if blackboard and r.random() < INLINE_SHARE:
        # Carving needs strokes a few pixels thick; the picture is degraded and scaled after.
        fontset = r.choice(mathrender.INLINE_BLACKBOARD)
        rendering = mathrender.render(mathrender.inline_blackboard(latex), fontset, max(size, 24),
                                      inline=True)
        gray, pad = degrade(rendering.ink, r)
    elif blackboard:
        fontset = r.choice(list(mathrender.UPRIGHT_BLACKBOARD))
        rendering = mathrender.render(mathrender.upright_blackboard(latex), fontset, size)
        gray, pad = degrade(rendering.ink, r)
    elif use_latex:
        style = latex_style(latex, r)
        display = "\\\\" in latex or r.random() >= TEXT_STYLE_SHARE
        rendering = latexrender.render(latex, style, size, display)
        gray, pad = degrade(rendering.ink, r, max_blur=min(1.1, 0.06 * size))
    else:
        fontset = r.choices(list(MATHTEXT_WEIGHTS), weights=list(MATHTEXT_WEIGHTS.values()))[0]
        rendering = mathrender.render(latex, fontset, size)
        gray, pad = degrade(rendering.ink, r)
    rendering.owner = np.pad(rendering.owner, pad, constant_values=-1)
    segmented = components.segment(gray)
    if segmented is None:
        return []
    ink, labels, kept, factor = segmented
    if factor > 1.0:
        rendering.owner = cv2.resize(rendering.owner.astype(np.float32), (ink.shape[1], ink.shape[0]),
                                     interpolation=cv2.INTER_NEAREST).astype(np.int32)
    spread = {}
    for component in kept:
        index, x, y, w, h, _ = component
        owners = rendering.owner[y:y + h, x:x + w][labels[y:y + h, x:x + w] == index]
        owners = owners[owners >= 0]
        if owners.size:
            spread.setdefault(int(np.bincount(owners).argmax()), []).append(component)
    reference = components.reference_height(kept)
    out = []
    for component in kept:
        name = component_class(rendering, labels, component, spread)
        if name is None:
            continue
        crop = (components.crop(ink, labels, component) * 255).astype(np.uint8)
        out.append((crop, components.features(component, reference), name))
    return out


# The benchmark leaves out the first GRAMMAR_LIMIT formulas of every shard's grammar (for up to
# MAX_SHARDS shards): training never draws more, so no held-out formula is trained on.
GRAMMAR_LIMIT = 600
MAX_SHARDS = 64
GATHER_SHARE = 0.05


class ShardCrops:
    """The labelled crops of one shard, gathered formula by formula."""

    def __init__(self):
        self.crops, self.features, self.names = [], [], []

    def add(self, latex, r, fallback=False, **options):
        """With fallback, a formula that mathtext cannot draw is drawn with LaTeX."""
        try:
            samples = samples_of(latex, r, **options)
        except Exception:  # a formula the renderer cannot lay out is skipped
            if not fallback or options.get("use_latex"):
                return
            try:
                samples = samples_of(latex, r, **dict(options, use_latex=True))
            except Exception:
                return
        for crop, feature, name in samples:
            self.crops.append(crop)
            self.features.append(feature)
            self.names.append(name)

    def save(self, folder, shard):
        path = os.path.join(folder, "shard-%03d.npz" % shard)
        np.savez_compressed(path, crops=np.array(self.crops), features=np.array(self.features),
                            names=np.array(self.names))
        return path, len(self.names)


# Share of a main shard's formulas drawn from the wider grammar (formulas.Extended).
EXTENDED_SHARE = 0.25


def extended_grammar(seed, shard):
    """The wider grammar of a main shard; the benchmark leaves out its first GRAMMAR_LIMIT."""
    return formulas.Extended("extended-%d-%d" % (seed, shard))


def build_shard(job):
    shard, seed, count, folder = job
    r = random.Random(seed * 1000 + shard)
    np.random.seed(seed * 1000 + shard)
    grammar = formulas.Grammar(seed * 1000 + shard)
    extended = extended_grammar(seed, shard)
    drawn = extended_drawn = 0
    crops = ShardCrops()
    for _ in range(count):
        roll = r.random()
        use_latex = r.random() < LATEX_SHARE
        if roll < 0.05:
            latex = r.choice(formulas.CORPUS)
        elif roll < 0.05 + EXTENDED_SHARE and extended_drawn < GRAMMAR_LIMIT:
            crops.add(extended.formula(), r, fallback=True, use_latex=use_latex)
            extended_drawn += 1
            continue
        elif roll < 0.45 or drawn >= GRAMMAR_LIMIT:
            latex = soup(r)
        else:
            latex = grammar.formula()
            drawn += 1
            if use_latex and r.random() < GATHER_SHARE and drawn < GRAMMAR_LIMIT:
                latex += " \\\\ " + grammar.formula()
                drawn += 1
        crops.add(latex, r, use_latex=use_latex)
    return crops.save(folder, shard)


BLACKBOARD_SOUPS = 400
# Blackboard shards' share of carved inline letters (the rest: other fonts' double-struck ones).
INLINE_SHARE = 0.4


def blackboard_soup(r):
    """A run of symbols of which about a third are blackboard letters."""
    return " ".join(r.choice(formulas.BLACKBOARD) if r.random() < 0.35 else soup(r).split()[0]
                    for _ in range(r.randint(4, 12)))


def build_any_shard(job):
    if job[0] >= NEW_SOUP_BASE:
        return build_new_soup_shard(job)
    return build_shard(job) if job[0] < MAX_SHARDS else build_blackboard_shard(job)


# Shards of runs of the wider symbol set are numbered from here; at most MAX_NEW_SOUP_SHARDS.
NEW_SOUP_BASE = 2 * MAX_SHARDS
MAX_NEW_SOUP_SHARDS = 64


def new_soup_shard_formulas(seed, shard, count):
    """The runs of symbols a wider-set shard draws (so the benchmark can leave them out)."""
    r = random.Random("new-soup-%d-%d" % (seed, shard))
    drawn = []
    with_latex = shard - NEW_SOUP_BASE < LATEX_SOUP_SHARDS
    for _ in range(count):
        latex = r.random() < NEW_SOUP_LATEX_SHARE and with_latex
        drawn.append((new_soup(r, latex), latex))
    return drawn


def build_new_soup_shard(job):
    """Runs of symbols of the wider set, NEW_SOUP_LATEX_SHARE of them drawn with LaTeX."""
    shard, seed, count, folder = job
    r = random.Random(seed * 1000 + shard)
    np.random.seed(seed * 1000 + shard)
    crops = ShardCrops()
    for latex, use_latex in new_soup_shard_formulas(seed, shard, count):
        crops.add(latex, r, fallback=True, use_latex=use_latex)
    return crops.save(folder, shard)


def build_blackboard_shard(job):
    """Formulas with blackboard letters, drawn with other designs of those letters.

    The formulas are those a main shard's grammar draws (its first GRAMMAR_LIMIT), so the
    benchmark's exclusion of training formulas covers them too."""
    shard, seed, _, folder = job
    r = random.Random(seed * 1000 + shard)
    np.random.seed(seed * 1000 + shard)
    grammar = formulas.Grammar(seed * 1000 + shard - MAX_SHARDS)
    drawn = [grammar.formula() for _ in range(GRAMMAR_LIMIT)]
    drawn = [latex for latex in drawn if "\\mathbb" in latex]
    drawn += [blackboard_soup(r) for _ in range(BLACKBOARD_SOUPS)]
    crops = ShardCrops()
    for latex in drawn:
        crops.add(latex, r, blackboard=True)
    return crops.save(folder, shard)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--shards", type=int, default=48)
    parser.add_argument("--per-shard", type=int, default=600)
    parser.add_argument("--blackboard-shards", type=int, default=0,
                        help="extra shards (numbered from %d) of blackboard letters in other "
                             "designs, from the formulas of the first main shards" % MAX_SHARDS)
    parser.add_argument("--new-soup-shards", type=int, default=0,
                        help="extra shards (numbered from %d) of runs of the wider symbol set"
                             % NEW_SOUP_BASE)
    parser.add_argument("--only", type=int, nargs="*",
                        help="build only these shard numbers (for timing a few)")
    parser.add_argument("--jobs", type=int, default=6)
    args = parser.parse_args()
    if args.shards > MAX_SHARDS or args.per_shard > GRAMMAR_LIMIT:
        parser.error("at most %d shards of %d formulas: the benchmark leaves out only those"
                     % (MAX_SHARDS, GRAMMAR_LIMIT))
    if args.new_soup_shards > MAX_NEW_SOUP_SHARDS:
        parser.error("at most %d shards of the wider symbol set: the benchmark leaves out only "
                     "those" % MAX_NEW_SOUP_SHARDS)
    if args.blackboard_shards > args.shards:
        parser.error("blackboard shards reuse main shards' formulas: at most --shards of them")
    os.makedirs(args.out, exist_ok=True)
    jobs = [(i, args.seed, args.per_shard, args.out) for i in range(args.shards)]
    jobs += [(MAX_SHARDS + i, args.seed, 0, args.out) for i in range(args.blackboard_shards)]
    jobs += [(NEW_SOUP_BASE + i, args.seed, args.per_shard, args.out)
             for i in range(args.new_soup_shards)]
    if args.only:
        jobs = [job for job in jobs if job[0] in args.only]
    jobs = interleaved(jobs)
    jobs = [job for job in jobs
            if not os.path.exists(os.path.join(args.out, "shard-%03d.npz" % job[0]))]
    with multiprocessing.Pool(args.jobs) as pool:
        for path, n in pool.imap_unordered(build_any_shard, jobs):
            print(path, n, flush=True)
    histogram(args.out)


def interleaved(jobs):
    """The jobs with the kinds of shard mixed evenly, so that a run stopped early still holds
    some of every kind."""
    kinds = {}
    for job in jobs:
        kinds.setdefault(job[0] // MAX_SHARDS, []).append(job)
    return sorted(jobs, key=lambda job: (kinds[job[0] // MAX_SHARDS].index(job) + 0.5)
                  / len(kinds[job[0] // MAX_SHARDS]))


def histogram(folder):
    """Prints how many crops each class has, rarest first."""
    counts = {}
    for name in sorted(os.listdir(folder)):
        if name.startswith("shard-") and name.endswith(".npz"):
            classes, n = np.unique(np.load(os.path.join(folder, name))["names"], return_counts=True)
            for c, k in zip(classes, n):
                counts[str(c)] = counts.get(str(c), 0) + int(k)
    ranked = sorted(counts.items(), key=lambda item: item[1])
    print("crops: %d, classes: %d" % (sum(counts.values()), len(counts)))
    print(" ".join("%s:%d" % item for item in ranked))


if __name__ == "__main__":
    main()
