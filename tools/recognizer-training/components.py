"""Picture -> ink map -> connected components -> classifier inputs.

This mirrors recognizer/builtin/inkmap.cpp and symbolclassifier.cpp step for step, so that the
classifier sees in training exactly what the engine feeds it.
"""

import cv2
import numpy as np

CROP = 32
MIN_AREA = 3
FEATURES = 3
# Formulas whose symbols are shorter than this (in median) are enlarged first, so that thin
# strokes do not break apart when thresholded.
SMALL_HEIGHT = 16
TARGET_HEIGHT = 24
MAX_PIXELS = 4_000_000
WEAK_SHARE = 0.6


def median_level(gray):
    """The grey level that half of the pixels reach."""
    counts = np.cumsum(np.bincount(gray.ravel(), minlength=256))
    return int(np.searchsorted(counts, (gray.size + 1) // 2))


def ink_map(gray):
    """Ink 0-255 (255 = full ink) from a grey picture of either polarity."""
    ink = gray if median_level(gray) < 128 else 255 - gray
    background = median_level(ink)
    top = int(ink.max())
    if top - background < 40:
        return None
    stretched = (ink.astype(np.float32) - background) * (255.0 / (top - background))
    return np.clip(np.rint(stretched), 0, 255).astype(np.uint8)


def binarize(ink):
    """Ink above Otsu's threshold, with the fainter ink (WEAK_SHARE of it) that links it up: thin
    strokes of small print stay whole."""
    threshold, _ = cv2.threshold(ink, 0, 255, cv2.THRESH_BINARY | cv2.THRESH_OTSU)
    threshold = min(max(threshold, 50), 160)
    strong = ink > threshold
    weak = (ink > threshold * WEAK_SHARE).astype(np.uint8)
    count, labels = cv2.connectedComponents(weak, connectivity=8)
    keep = np.zeros(count, bool)
    keep[np.unique(labels[strong])] = True
    keep[0] = False
    return keep[labels].astype(np.uint8)


def components(ink):
    """Connected components: (labels, list of (label, x, y, w, h, area))."""
    count, labels, stats, _ = cv2.connectedComponentsWithStats(binarize(ink), connectivity=8)
    kept = []
    for index in range(1, count):
        x, y, w, h, area = (int(v) for v in stats[index])
        if area >= MIN_AREA:
            kept.append((index, x, y, w, h, area))
    return labels, kept


def enlargement(ink, kept):
    """The factor to scale a small formula's ink map by (1 when it is large enough)."""
    reference = reference_height(kept)
    if not kept or reference >= SMALL_HEIGHT:
        return 1.0
    factor = min(TARGET_HEIGHT / reference, 4.0)
    factor = min(factor, (MAX_PIXELS / max(1, ink.size)) ** 0.5)
    return max(factor, 1.0)


def segment(gray):
    """Ink map and components of a grey picture: (ink, labels, kept, factor) or None if flat."""
    ink = ink_map(gray)
    if ink is None:
        return None
    labels, kept = components(ink)
    factor = enlargement(ink, kept)
    if factor > 1.0:
        size = (int(round(ink.shape[1] * factor)), int(round(ink.shape[0] * factor)))
        ink = cv2.resize(ink, size, interpolation=cv2.INTER_CUBIC)
        labels, kept = components(ink)
    return ink, labels, kept, factor


def reference_height(kept):
    heights = sorted(h for _, _, _, _, h, _ in kept)
    return max(float(heights[len(heights) // 2]), 1.0) if heights else 1.0


def crop(ink, labels, component):
    """The component's ink, alone, centred in a square and scaled to CROP x CROP (float 0-1)."""
    index, x, y, w, h, _ = component
    patch = ink[y:y + h, x:x + w].copy()
    patch[labels[y:y + h, x:x + w] != index] = 0
    side = max(w, h)
    square = np.zeros((side, side), np.uint8)
    square[(side - h) // 2:(side - h) // 2 + h, (side - w) // 2:(side - w) // 2 + w] = patch
    interpolation = cv2.INTER_AREA if side > CROP else cv2.INTER_LINEAR
    return cv2.resize(square, (CROP, CROP), interpolation=interpolation).astype(np.float32) / 255.0


def features(component, reference):
    _, _, _, w, h, _ = component
    values = [np.log(h / w), np.log(h / reference), np.log(w / reference)]
    return np.clip(np.array(values, np.float32), -3.0, 3.0)
