"""Writes recognizer/model/manifest.json: how the model was made and what the benchmark measured."""

import argparse
import json
import os


def members_of(text):
    values = text.split()
    return [{"name": values[i], "shards": int(values[i + 1]) or "all", "epochs": float(values[i + 2]),
             "width": float(values[i + 3]), "start_member": int(values[i + 4]),
             "peak_learning_rate": float(values[i + 5])} for i in range(0, len(values), 6)]


def finetune_of(text):
    if not text or float(text.split()[0]) == 0:
        return None
    epochs, lr = text.split()
    return {"shards": "all", "epochs": float(epochs), "peak_learning_rate": float(lr),
            "from": "each member's weights at the end of its schedule"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--model", required=True)
    parser.add_argument("--seed", type=int, required=True)
    parser.add_argument("--shards", type=int, required=True)
    parser.add_argument("--per-shard", type=int, required=True)
    parser.add_argument("--blackboard-shards", type=int, default=0)
    parser.add_argument("--new-soup-shards", type=int, default=0)
    parser.add_argument("--finetune", default="", help='"epochs peak-learning-rate" on all shards')
    parser.add_argument("--members", required=True,
                        help='the classifiers joined: "name shards epochs width", space-separated')
    parser.add_argument("--start-from", default="",
                        help="the revision whose model the members started from")
    parser.add_argument("--bench")
    args = parser.parse_args()
    manifest_path = os.path.join(args.model, "manifest.json")
    manifest = {}
    if os.path.exists(manifest_path):
        with open(manifest_path) as f:
            manifest = json.load(f)
    manifest.update({
        "model": "symbol classifier (symbols.onnx, classes.txt) for the built-in formula engine",
        "command": "tools/recognizer-training/rebuild-model --seed %d --bench build" % args.seed,
        "seed": args.seed,
        "training_data": {"formulas": args.shards * args.per_shard, "shards": args.shards,
                          "renderer": "about two in three with matplotlib mathtext: 9 math font "
                                      "sets (cm, stix, stixsans, dejavusans, dejavuserif, KaTeX, "
                                      "Latin Modern, Nimbus Roman, C059) and 11 text families with "
                                      "STIX symbols (TeX Gyre Bonum, Heros, Adventor, Cursor; "
                                      "Liberation Serif, Sans, Mono; FreeSerif, FreeSans; Noto "
                                      "Serif, Sans); the rest LaTeX + dvipng, 6 styles (Computer "
                                      "Modern, lmodern, mathptmx, txfonts, euler, sfmath with "
                                      "Helvetica)",
                          "wider_grammar": "a quarter of the main shards' formulas: matrices, "
                                           "cases, aligned lines, systems with a left brace, "
                                           "words, arrows, accents, calligraphic, bold and upright "
                                           "letters, Chinese school notation",
                          "new_soup_shards": args.new_soup_shards,
                          "new_soup": "runs of 10-24 symbols, three in four from the wider set, "
                                      "one in five drawn with LaTeX",
                          "blackboard_shards": args.blackboard_shards,
                          "blackboard": "the main shards' formulas with blackboard letters, drawn "
                                        "as Unicode double-struck capitals in DejaVu Sans, DejaVu "
                                        "Serif, DejaVu Sans Mono, DejaVu Math TeX Gyre, STIX and "
                                        "Latin Modern Math, or (two in five) as bold capitals of "
                                        "Nimbus Roman, C059, Latin Modern, DejaVu Serif or STIX "
                                        "carved with a white line along their heavy strokes; plus "
                                        "runs of symbols a third of them blackboard letters"},
        "schedule": {"members": members_of(args.members), "batch": 256,
                     "optimizer": "AdamW, one-cycle learning rate, peak 2e-3",
                     "augmentation": "slant, horizontal stretch, bolder or lighter strokes "
                                     "(not for letters with a bold twin)",
                     "joined": "mean of the members' probabilities (combine.py)"},
        "finetune": finetune_of(args.finetune),
        "start": ("each member from the member of the model at revision %s given by its "
                  "start_member (train.py --init-onnx); the classes that model lacked start fresh"
                  % args.start_from) if args.start_from else "from scratch",
    })
    manifest.pop("status", None)
    manifest.pop("training", None)
    if args.bench:
        with open(args.bench) as f:
            manifest["benchmark"] = [line.rstrip() for line in f if line.strip()]
    with open(manifest_path, "w") as f:
        json.dump(manifest, f, indent=2)
        f.write("\n")


if __name__ == "__main__":
    main()
