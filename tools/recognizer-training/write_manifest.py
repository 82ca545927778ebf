"""Writes recognizer/model/manifest.json: how the model was made and what the benchmark measured."""

import argparse
import json
import os


def members_of(text):
    values = text.split()
    return [{"name": values[i], "shards": int(values[i + 1]) or "all", "epochs": float(values[i + 2]),
             "width": float(values[i + 3])} for i in range(0, len(values), 4)]


def finetune_of(text):
    if not text:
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
    parser.add_argument("--finetune", default="", help='"epochs peak-learning-rate" on all shards')
    parser.add_argument("--members", required=True,
                        help='the classifiers joined: "name shards epochs width", space-separated')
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
                          "renderer": "half matplotlib mathtext, 9 font sets (cm, stix, stixsans, "
                                      "dejavusans, dejavuserif, KaTeX, Latin Modern, Nimbus Roman, "
                                      "C059); half LaTeX + dvipng, 4 styles (Computer Modern, "
                                      "lmodern, mathptmx, txfonts)",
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
                     "augmentation": "slant, horizontal stretch, bolder or lighter strokes",
                     "joined": "mean of the members' probabilities (combine.py)"},
        "finetune": finetune_of(args.finetune),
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
