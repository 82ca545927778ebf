"""Fits the weights of the engine's reading confidence (recognizer/builtin/readingconfidence.cpp) on a
tuning set, never on the benchmark's own pictures:

    /usr/bin/python3 bench/recognition/render_heldout.py --out /tmp/tuning --seed 777001
    build/bench/recognition/bench_recognition --data /tmp/tuning --features /tmp/tuning-features.tsv
    /usr/bin/python3 bench/recognition/fit_confidence.py /tmp/tuning-features.tsv

A logistic regression of "the reading is exactly right" on the features, with a little L2 weight
decay. The threshold is the highest one that flags at most --right-flagged of the right readings;
the constant is then shifted so that this threshold falls on 0.5 (Recognition::doubtfulBelow).
Prints the weights as the C++ initializer to paste.
"""

import argparse
import math

import numpy as np


def fit(x, y, decay):
    mean = x[:, 1:].mean(axis=0)
    scale = x[:, 1:].std(axis=0)
    scale[scale == 0] = 1
    z = np.hstack([x[:, :1], (x[:, 1:] - mean) / scale])
    w = np.zeros(z.shape[1])
    for _ in range(100):  # Newton's method
        p = 1 / (1 + np.exp(-z @ w))
        gradient = z.T @ (p - y) + decay * np.r_[0, w[1:]]
        hessian = (z * (p * (1 - p))[:, None]).T @ z + decay * np.diag(np.r_[0, np.ones(len(w) - 1)])
        step = np.linalg.solve(hessian, gradient)
        w -= step
        if np.abs(step).max() < 1e-9:
            break
    # Back to the raw features: w.z = w0 + sum w_i (x_i - m_i) / s_i.
    raw = np.r_[w[0] - np.sum(w[1:] * mean / scale), w[1:] / scale]
    return raw


def split(p, y, t):
    flagged = p < t
    wrong = y == 0
    return (flagged & wrong).sum() / max(1, wrong.sum()), (flagged & ~wrong).sum() / max(1, (~wrong).sum())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("features")
    parser.add_argument("--right-flagged", type=float, default=0.10)
    parser.add_argument("--decay", type=float, default=1.0)
    args = parser.parse_args()
    with open(args.features) as f:
        names = f.readline().rstrip("\n").split("\t")[2:]
        rows = [list(map(float, line.split("\t")[1:])) for line in f if line.strip()]
    data = np.array(rows)
    y, x = data[:, 0], data[:, 1:]
    w = fit(x, y, args.decay)
    p = 1 / (1 + np.exp(-x @ w))
    best = None
    for t in np.linspace(0.01, 0.99, 981):
        wrong_flagged, right_flagged = split(p, y, t)
        if right_flagged <= args.right_flagged:
            best = (t, wrong_flagged, right_flagged)
    t, wrong_flagged, right_flagged = best
    w[0] -= math.log(t / (1 - t))
    print("readings: %d, exact: %.3f" % (len(y), y.mean()))
    print("threshold %.3f: wrong flagged %.3f, right flagged %.3f" % (t, wrong_flagged, right_flagged))
    for name, value in zip(names, w):
        print("  %-14s %+.4f" % (name, value))
    print("{" + ", ".join("%.4f" % v for v in w) + "}")


if __name__ == "__main__":
    main()
