"""Trains the symbol classifier on the crops of makedata.py and exports it to ONNX.

Checkpoints go to --work after every slice of steps; a rerun resumes from the last one.
"""

import argparse
import glob
import json
import os
import time

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

import components


class SymbolNet(nn.Module):
    """Four small conv layers over the 32x32 crop, joined with the geometric features."""

    def __init__(self, classes, width=1):
        super().__init__()
        a, b, c = int(16 * width), int(32 * width), int(64 * width)

        def conv(cin, cout):
            return [nn.Conv2d(cin, cout, 3, padding=1), nn.BatchNorm2d(cout), nn.ReLU()]

        self.convs = nn.Sequential(*conv(1, a), nn.MaxPool2d(2), *conv(a, b), nn.MaxPool2d(2),
                                   *conv(b, c), nn.MaxPool2d(2), *conv(c, c))
        # The features come as N x F x 1 x 1 and join through a sum of two linear maps: OpenCV's
        # ONNX reader rejects the plain concatenation of a flattened map and a vector.
        self.from_crop = nn.Linear(c * 4 * 4, 256)
        self.from_features = nn.Conv2d(components.FEATURES, 256, 1, bias=False)
        self.head = nn.Sequential(nn.ReLU(), nn.Dropout(0.2), nn.Linear(256, classes))

    def forward(self, crop, features):
        x = self.convs(crop).flatten(1)
        return self.head(self.from_crop(x) + self.from_features(features).flatten(1))


def augment(crop, generator, keep_weight=None):
    """Crops drawn as other fonts might draw them: slanted, narrower or wider, bolder or lighter
    (except where keep_weight, a bool per crop, is set). Helps the classifier with type faces it
    never saw."""
    n = crop.shape[0]
    shear = (torch.rand(n, generator=generator) - 0.5) * 0.3
    stretch = 1 + (torch.rand(n, generator=generator) - 0.5) * 0.25
    theta = torch.zeros(n, 2, 3)
    theta[:, 0, 0] = stretch
    theta[:, 0, 1] = shear
    theta[:, 1, 1] = 1
    grid = F.affine_grid(theta, list(crop.shape), align_corners=False)
    crop = F.grid_sample(crop, grid, align_corners=False, padding_mode="zeros")
    weight = torch.rand(n, generator=generator)
    if keep_weight is not None:
        weight[keep_weight] = 0.5
    bolder = F.max_pool2d(crop, 3, 1, 1)
    lighter = -F.max_pool2d(-crop, 3, 1, 1)
    crop = torch.where((weight < 0.15).view(n, 1, 1, 1), bolder, crop)
    return torch.where((weight > 0.9).view(n, 1, 1, 1), lighter, crop)


def weight_classes(classes):
    """Classes told apart by stroke weight alone (a letter and its bold form, as bfa and a):
    bolder or lighter strokes would turn one into the other."""
    names = set(classes)
    return [c for c in classes if "bf" + c in names or (c.startswith("bf") and c[2:] in names)]


def from_onnx(model, classes, path, member):
    """Loads one member of an exported model (train.export or combine.py) into model: its conv
    layers (exported with their batch norm folded in; the norm layers are set to do nothing), its
    linear layers, and the output rows of the classes it knew. Classes new to model keep their
    fresh weights."""
    import onnx
    from onnx import numpy_helper
    graph = onnx.load(path).graph
    weights = {i.name: torch.from_numpy(numpy_helper.to_array(i).copy()) for i in graph.initializer}
    prefix = "members.%d." % member if any(n.startswith("members.") for n in weights) else ""
    with open(os.path.join(os.path.dirname(path), "classes.txt")) as f:
        known = f.read().split()
    # The conv layers with a bias are the members' conv stacks, member after member (the feature
    # map's conv has none).
    layers = [m for m in model.convs if isinstance(m, nn.Conv2d)]
    norms = [m for m in model.convs if isinstance(m, nn.BatchNorm2d)]
    convs = [n for n in graph.node if n.op_type == "Conv" and len(n.input) == 3]
    convs = convs[member * len(layers):(member + 1) * len(layers)]
    if [tuple(weights[n.input[1]].shape) for n in convs] != [tuple(m.weight.shape) for m in layers]:
        raise SystemExit("%s: member %d's conv layers do not fit this width" % (path, member))
    with torch.no_grad():
        for node, layer in zip(convs, layers):
            layer.weight.copy_(weights[node.input[1]])
            layer.bias.copy_(weights[node.input[2]])
        for norm in norms:
            norm.reset_parameters()
            norm.eps = 0.0
        model.from_crop.weight.copy_(weights[prefix + "from_crop.weight"])
        model.from_crop.bias.copy_(weights[prefix + "from_crop.bias"])
        model.from_features.weight.copy_(weights[prefix + "from_features.weight"])
        head_weight, head_bias = weights[prefix + "head.2.weight"], weights[prefix + "head.2.bias"]
        for row, name in enumerate(known):
            if name in classes:
                model.head[2].weight[classes.index(name)] = head_weight[row]
                model.head[2].bias[classes.index(name)] = head_bias[row]
    return [c for c in classes if c not in known]


def freeze_norms(model):
    """Keeps the norm layers as they are (statistics and all): the weights loaded from an export
    already hold the normalisation."""
    for m in model.convs:
        if isinstance(m, nn.BatchNorm2d):
            m.eval()


def load_data(folder, shards=0, leave_out=(), only=None):
    crops, feats, names = [], [], []
    paths = sorted(glob.glob(os.path.join(folder, "shard-*.npz")))
    paths = [p for p in (paths[:shards] if shards else paths)
             if os.path.basename(p) not in leave_out and (only is None or os.path.basename(p) in only)]
    for path in paths:
        data = np.load(path)
        crops.append(data["crops"])
        feats.append(data["features"])
        names.append(data["names"])
    return np.concatenate(crops), np.concatenate(feats), np.concatenate(names)


def per_class_accuracy(model, classes, crops, feats, names):
    """Accuracy on crops of other shards: overall, per class, and the commonest confusions."""
    model.eval()
    index = {c: i for i, c in enumerate(classes)}
    known = np.array([n in index for n in names])
    crops, feats, names = crops[known], feats[known], names[known]
    targets = np.array([index[n] for n in names])
    guesses = []
    with torch.no_grad():
        for start in range(0, len(targets), 1000):
            crop = torch.from_numpy(crops[start:start + 1000].astype(np.float32) / 255.0).unsqueeze(1)
            feat = torch.from_numpy(feats[start:start + 1000]).reshape(-1, components.FEATURES, 1, 1)
            guesses.append(model(crop, feat).argmax(1).numpy())
    guesses = np.concatenate(guesses)
    right = guesses == targets
    per_class = {classes[c]: [round(float(right[targets == c].mean()), 4), int((targets == c).sum())]
                 for c in np.unique(targets)}
    confusions = {}
    for t, g in zip(targets[~right], guesses[~right]):
        key = "%s->%s" % (classes[t], classes[g])
        confusions[key] = confusions.get(key, 0) + 1
    return {"test_crops": int(len(targets)), "test_accuracy": round(float(right.mean()), 4),
            "test_accuracy_per_class": per_class,
            "test_confusions": dict(sorted(confusions.items(), key=lambda kv: -kv[1])[:60])}


def export(model, classes, folder):
    model.eval()
    os.makedirs(folder, exist_ok=True)
    crop = torch.zeros(1, 1, components.CROP, components.CROP)
    feats = torch.zeros(1, components.FEATURES, 1, 1)
    torch.onnx.export(model, (crop, feats), os.path.join(folder, "symbols.onnx"),
                      input_names=["crop", "features"], output_names=["scores"],
                      dynamic_axes={"crop": {0: "n"}, "features": {0: "n"}, "scores": {0: "n"}},
                      opset_version=11)
    with open(os.path.join(folder, "classes.txt"), "w") as f:
        f.write("\n".join(classes) + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--data", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--epochs", type=float, default=3.0)
    parser.add_argument("--batch", type=int, default=256)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--shards", type=int, default=0, help="learn from the first n shards only (0: all)")
    parser.add_argument("--no-augment", action="store_true", help="train on the crops as they are")
    parser.add_argument("--augment-weight-classes", action="store_true",
                        help="make letters with a bold twin bolder or lighter too (blurs the two)")
    parser.add_argument("--width", type=float, default=1, help="channel multiplier of the conv layers")
    parser.add_argument("--init", help="start from the weights of this work folder's checkpoint")
    parser.add_argument("--lr", type=float, default=2e-3, help="peak learning rate")
    parser.add_argument("--test-shards", nargs="*", default=[],
                        help="shard files (shard-NNN.npz) left out of training; the accuracy per "
                             "class on them goes to training.json")
    parser.add_argument("--init-onnx",
                        help="start from a member of this exported model (symbols.onnx with its "
                             "classes.txt); classes it lacks are learnt from scratch")
    parser.add_argument("--init-member", type=int, default=0, help="which member of --init-onnx")
    parser.add_argument("--stop-at", type=int, default=0,
                        help="stop after this many steps of the schedule (0: run it all)")
    args = parser.parse_args()
    torch.manual_seed(args.seed)
    torch.set_num_threads(args.threads)
    rng = np.random.default_rng(args.seed)

    crops, feats, names = load_data(args.data, args.shards, args.test_shards)
    classes = sorted(set(names.tolist()))
    index = {c: i for i, c in enumerate(classes)}
    targets = np.array([index[n] for n in names], np.int64)
    keep_weight = torch.zeros(len(classes), dtype=torch.bool)
    if not args.augment_weight_classes:
        keep_weight[[index[c] for c in weight_classes(classes)]] = True
    order = rng.permutation(len(targets))
    held = order[:2000]
    train = order[2000:]
    print("samples", len(targets), "classes", len(classes), flush=True)

    model = SymbolNet(len(classes), args.width)
    if args.init:
        start = torch.load(os.path.join(args.init, "checkpoint.pt"))
        if start["classes"] != classes or start.get("width", 1) != args.width:
            parser.error("--init: its classes or width differ from this run's")
        model.load_state_dict(start["model"])
    if args.init_onnx:
        new = from_onnx(model, classes, args.init_onnx, args.init_member)
        print("from %s member %d; new classes: %s" % (args.init_onnx, args.init_member,
                                                      " ".join(new)), flush=True)
    optimizer = torch.optim.AdamW(model.parameters(), lr=args.lr, weight_decay=1e-4)
    steps_per_epoch = len(train) // args.batch
    total_steps = int(args.epochs * steps_per_epoch)
    last_step = min(total_steps, args.stop_at) if args.stop_at else total_steps
    scheduler = torch.optim.lr_scheduler.OneCycleLR(optimizer, args.lr, total_steps=total_steps + 1)
    step = 0
    os.makedirs(args.work, exist_ok=True)
    checkpoint = os.path.join(args.work, "checkpoint.pt")
    if os.path.exists(checkpoint):
        state = torch.load(checkpoint)
        if state["classes"] == classes and state.get("width", 1) == args.width:
            model.load_state_dict(state["model"])
            optimizer.load_state_dict(state["optimizer"])
            scheduler.load_state_dict(state["scheduler"])
            step = state["step"]
            print("resumed at step", step, flush=True)

    def train_mode():
        model.train()
        if args.init_onnx:
            freeze_norms(model)

    def batch_of(ids):
        crop = torch.from_numpy(crops[ids].astype(np.float32) / 255.0).unsqueeze(1)
        feat = torch.from_numpy(feats[ids]).reshape(len(ids), components.FEATURES, 1, 1)
        return crop, feat, torch.from_numpy(targets[ids])

    def accuracy():
        model.eval()
        right = 0
        with torch.no_grad():
            for start in range(0, len(held), 1000):
                crop, feat, target = batch_of(held[start:start + 1000])
                right += (model(crop, feat).argmax(1) == target).sum().item()
        train_mode()
        return right / len(held)

    started = time.time()
    train_mode()
    while step < last_step:
        # The permutation depends only on the epoch, so a resumed run sees the same batches.
        # An epoch is a whole number of batches; the remainder of the permutation is left out.
        epoch = step // steps_per_epoch
        perm = np.random.default_rng(args.seed + epoch).permutation(train)
        position = (step % steps_per_epoch) * args.batch
        while position + args.batch <= len(train) and step < last_step:
            crop, feat, target = batch_of(perm[position:position + args.batch])
            if not args.no_augment:
                crop = augment(crop, torch.Generator().manual_seed(args.seed * 100003 + step),
                               keep_weight[target])
            loss = F.cross_entropy(model(crop, feat), target, label_smoothing=0.05)
            optimizer.zero_grad()
            loss.backward()
            optimizer.step()
            scheduler.step()
            step += 1
            position += args.batch
            if step % 100 == 0 or step == last_step or step in (5, 20, 50):
                print("step %d/%d loss %.3f held-out accuracy %.4f (%.0f s)" % (
                    step, total_steps, loss.item(), accuracy(), time.time() - started), flush=True)
                torch.save({"model": model.state_dict(), "optimizer": optimizer.state_dict(),
                            "scheduler": scheduler.state_dict(), "step": step,
                            "classes": classes, "width": args.width}, checkpoint)
                export(model, classes, args.out)
                train_mode()
    final = accuracy()
    export(model, classes, args.out)
    report = {"samples": int(len(targets)), "classes": len(classes), "steps": step,
              "held_out_accuracy": final,
              "crops_per_class": {c: int(n) for c, n in zip(classes, np.bincount(targets, minlength=len(classes)))}}
    if args.test_shards:
        report["test_shards"] = args.test_shards
        report.update(per_class_accuracy(model, classes, *load_data(args.data, 0, (), args.test_shards)))
    with open(os.path.join(args.out, "training.json"), "w") as f:
        json.dump(report, f, indent=1)
    print("done, held-out accuracy %.4f" % final, flush=True)


if __name__ == "__main__":
    main()
