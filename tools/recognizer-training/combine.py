"""Joins several trained classifiers into one ONNX model that averages their probabilities.

    combine.py --work DIR [--work DIR ...] --out MODEL_DIR

Each --work is a train.py work folder (its checkpoint.pt); all must share one class list. A mix of
networks trained differently (width, schedule) errs less than any one of them, above all on type
faces none of them saw.
"""

import argparse
import os

import torch
import torch.nn as nn

import train


class Ensemble(nn.Module):
    def __init__(self, members):
        super().__init__()
        self.members = nn.ModuleList(members)

    def forward(self, crop, features):
        probabilities = [torch.softmax(m(crop, features), dim=1) for m in self.members]
        mean = probabilities[0]
        for p in probabilities[1:]:
            mean = mean + p
        # Log-probabilities: the engine's softmax of these gives back the mean probabilities.
        return torch.log(mean / len(probabilities) + 1e-9)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", action="append", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    members, classes = [], None
    for folder in args.work:
        state = torch.load(os.path.join(folder, "checkpoint.pt"))
        if classes is not None and state["classes"] != classes:
            raise SystemExit("%s has another class list" % folder)
        classes = state["classes"]
        model = train.SymbolNet(len(classes), state.get("width", 1))
        model.load_state_dict(state["model"])
        members.append(model.eval())
    train.export(Ensemble(members), classes, args.out)
    print("joined %d classifiers into %s" % (len(members), args.out))


if __name__ == "__main__":
    main()
