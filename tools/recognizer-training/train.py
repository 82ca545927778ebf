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


def augment(crop, generator):
    """Crops drawn as other fonts might draw them: slanted, narrower or wider, bolder or lighter.
    Helps the classifier with type faces it never saw."""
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
    bolder = F.max_pool2d(crop, 3, 1, 1)
    lighter = -F.max_pool2d(-crop, 3, 1, 1)
    crop = torch.where((weight < 0.15).view(n, 1, 1, 1), bolder, crop)
    return torch.where((weight > 0.9).view(n, 1, 1, 1), lighter, crop)


def load_data(folder, shards=0):
    crops, feats, names = [], [], []
    paths = sorted(glob.glob(os.path.join(folder, "shard-*.npz")))
    for path in paths[:shards] if shards else paths:
        data = np.load(path)
        crops.append(data["crops"])
        feats.append(data["features"])
        names.append(data["names"])
    return np.concatenate(crops), np.concatenate(feats), np.concatenate(names)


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
    parser.add_argument("--width", type=float, default=1, help="channel multiplier of the conv layers")
    parser.add_argument("--init", help="start from the weights of this work folder's checkpoint")
    parser.add_argument("--lr", type=float, default=2e-3, help="peak learning rate")
    parser.add_argument("--stop-at", type=int, default=0,
                        help="stop after this many steps of the schedule (0: run it all)")
    args = parser.parse_args()
    torch.manual_seed(args.seed)
    torch.set_num_threads(args.threads)
    rng = np.random.default_rng(args.seed)

    crops, feats, names = load_data(args.data, args.shards)
    classes = sorted(set(names.tolist()))
    index = {c: i for i, c in enumerate(classes)}
    targets = np.array([index[n] for n in names], np.int64)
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
    optimizer = torch.optim.AdamW(model.parameters(), lr=args.lr, weight_decay=1e-4)
    steps_per_epoch = len(train) // args.batch
    total_steps = int(args.epochs * steps_per_epoch)
    last_step = min(total_steps, args.stop_at) if args.stop_at else total_steps
    scheduler = torch.optim.lr_scheduler.OneCycleLR(optimizer, args.lr, total_steps=total_steps + 1)
    step = 0
    checkpoint = os.path.join(args.work, "checkpoint.pt")
    if os.path.exists(checkpoint):
        state = torch.load(checkpoint)
        if state["classes"] == classes and state.get("width", 1) == args.width:
            model.load_state_dict(state["model"])
            optimizer.load_state_dict(state["optimizer"])
            scheduler.load_state_dict(state["scheduler"])
            step = state["step"]
            print("resumed at step", step, flush=True)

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
        model.train()
        return right / len(held)

    started = time.time()
    model.train()
    while step < last_step:
        # The permutation depends only on the epoch, so a resumed run sees the same batches.
        # An epoch is a whole number of batches; the remainder of the permutation is left out.
        epoch = step // steps_per_epoch
        perm = np.random.default_rng(args.seed + epoch).permutation(train)
        position = (step % steps_per_epoch) * args.batch
        while position + args.batch <= len(train) and step < last_step:
            crop, feat, target = batch_of(perm[position:position + args.batch])
            if not args.no_augment:
                crop = augment(crop, torch.Generator().manual_seed(args.seed * 100003 + step))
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
                model.train()
    final = accuracy()
    export(model, classes, args.out)
    with open(os.path.join(args.out, "training.json"), "w") as f:
        json.dump({"samples": int(len(targets)), "classes": len(classes), "steps": step,
                   "held_out_accuracy": final}, f, indent=1)
    print("done, held-out accuracy %.4f" % final, flush=True)


if __name__ == "__main__":
    main()
