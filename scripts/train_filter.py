#!/usr/bin/python3
"""Fits the trained luma filter of the high-fidelity method and writes its
weights (engine/src/stages/trainedfilter_weights.inc).

Run through scripts/train_filter.sh, which fetches the photographs and
builds the engine without the filter: the filters learn to take that
engine's output to the original photographs. Each photograph is reduced by
a whole factor (which leaves none of its own JPEG artifacts), saved by
libjpeg (through Pillow) at each trained quality with 4:2:0 chroma, and
restored from its pixels with automatic strength.

The classes and the neighbourhood must stay those of
engine/src/stages/trainedfilter.cpp; the constants below are written into
the weights file, which the engine reads them from.
"""
import argparse
import io
import math
import sys

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view
from PIL import Image

RADIUS = 2            # the filter's neighbourhood: (2 RADIUS + 1)^2 pixels
TENSOR_RADIUS = 2     # the structure tensor's window
ANGLES = 8            # octants of the doubled angle
STRENGTH_EDGES = (2.0, 8.0)
COHERENCE_EDGE = 0.5
QUALITIES = (10, 20, 30, 40, 50, 60, 70, 80, 90, 95)
RIDGE = 1e4           # regularisation of each class's least squares
LONGEST = 1024        # photographs are reduced to at most this many pixels across


def box(x, r):
    k = 2 * r + 1
    p = np.pad(x, r, mode='edge')
    c = np.pad(p.cumsum(0).cumsum(1), ((1, 0), (1, 0)))
    return c[k:, k:] - c[:-k, k:] - c[k:, :-k] + c[:-k, :-k]


def classes(x):
    """Each pixel's class, as the engine finds it: the octant of the doubled
    angle of the luma's main direction, its strength against two edges,
    whether the direction is clear, and the distance from the block's edges
    across and down (the photographs are saved with the grid at 0, 0)."""
    p = np.pad(x, 1, mode='edge')
    gx = (p[1:-1, 2:] - p[1:-1, :-2]) / 2
    gy = (p[2:, 1:-1] - p[:-2, 1:-1]) / 2
    area = (2 * TENSOR_RADIUS + 1) ** 2
    a, b, d = (box(v, TENSOR_RADIUS) / area for v in (gx * gx, gx * gy, gy * gy))
    u, v = a - d, 2 * b
    disc = np.sqrt(0.25 * u * u + b * b)
    half = 0.5 * (a + d)
    l1, l2 = half + disc, np.maximum(half - disc, 0)
    lower = v < 0
    u1, v1 = np.where(lower, -u, u), np.where(lower, -v, v)
    left = u1 < 0
    u2, v2 = np.where(left, v1, u1), np.where(left, -u1, v1)
    octant = 4 * lower + 2 * left + (v2 >= u2)
    strength = (l1 >= STRENGTH_EDGES[0] ** 2).astype(int) + (l1 >= STRENGTH_EDGES[1] ** 2)
    clear = (1 + COHERENCE_EDGE) ** 2 / (1 - COHERENCE_EDGE) ** 2
    coherent = (l1 > clear * l2).astype(int)
    h, w = x.shape
    yy, xx = np.mgrid[0:h, 0:w]
    bx, by = xx % 8, yy % 8
    px, py = np.minimum(bx, 7 - bx), np.minimum(by, 7 - by)
    return ((((octant * 3 + strength) * 2 + coherent) * 4 + px) * 4 + py).ravel()


CLASSES = ANGLES * 3 * 2 * 16
SIDE = 2 * RADIUS + 1
TAPS = SIDE * SIDE


def features(x):
    """Each pixel's neighbourhood less the pixel, row by row."""
    p = np.pad(x, RADIUS, mode='edge')
    return sliding_window_view(p, (SIDE, SIDE)).reshape(-1, SIDE * SIDE) - x.reshape(-1, 1)


def literal(v):
    """A C++ float literal."""
    t = '%.6g' % v
    return (t if any(c in t for c in '.e') else t + '.0') + 'f'


def luma(rgb):
    """JPEG's Y."""
    r, g, b = (rgb[..., c].astype(np.float64) for c in range(3))
    return 0.299 * r + 0.587 * g + 0.114 * b


class Fit:
    """Each class's normal equations."""

    def __init__(self, taps):
        self.normal = np.zeros((CLASSES, taps, taps))
        self.right = np.zeros((CLASSES, taps))

    def add(self, order, present, starts, ends, f, r):
        f, r = f[order], r[order]
        for k, s, e in zip(present, starts, ends):
            self.normal[k] += f[s:e].T @ f[s:e]
            self.right[k] += f[s:e].T @ r[s:e]

    def solve(self):
        taps = self.right.shape[1]
        return np.linalg.solve(self.normal + RIDGE * np.eye(taps)[None], self.right[..., None])[..., 0]


def reduced(path):
    im = Image.open(path).convert('RGB')
    im = im.reduce(math.ceil(max(im.size) / LONGEST))
    w, h = im.size
    return im.crop((0, 0, w // 16 * 16, h // 16 * 16))


def table_mean(jpeg):
    steps = np.array(Image.open(io.BytesIO(jpeg)).quantization[0], dtype=np.float64)
    return float(np.exp(np.mean(np.log(np.maximum(steps, 1)))))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--out', required=True)
    ap.add_argument('photos', nargs='+')
    args = ap.parse_args()
    import korvanemosvel4 as km

    photos = [reduced(p) for p in args.photos]
    means, banks = [], []
    for q in QUALITIES:
        fit = Fit(TAPS)
        mean = None
        for photo in photos:
            b = io.BytesIO()
            photo.save(b, 'JPEG', quality=q)
            mean = table_mean(b.getvalue())
            decoded = np.ascontiguousarray(np.asarray(Image.open(io.BytesIO(b.getvalue())).convert('RGB')))
            got = luma(km.clean(decoded))
            c = classes(got)
            order = np.argsort(c, kind='stable')
            present, starts = np.unique(c[order], return_index=True)
            ends = np.append(starts[1:], len(c))
            fit.add(order, present, starts, ends, features(got), (luma(np.asarray(photo)) - got).ravel())
        banks.append(fit.solve())
        means.append(mean)
        print(f'quality {q}: table mean {mean:.3f}', file=sys.stderr, flush=True)

    order = np.argsort(means)
    with open(args.out, 'w') as out:
        out.write('// Generated by scripts/train_filter.py from %d photographs; do not edit.\n' % len(photos))
        out.write('constexpr int kRadius = %d;\n' % RADIUS)
        out.write('constexpr int kTensorRadius = %d;\n' % TENSOR_RADIUS)
        out.write('constexpr int kAngles = %d;\n' % ANGLES)
        out.write('constexpr float kStrengthEdges[2] = {%s, %s};\n' % tuple(map(literal, STRENGTH_EDGES)))
        out.write('constexpr float kCoherenceEdge = %s;\n' % literal(COHERENCE_EDGE))
        out.write('constexpr int kBanks = %d;\n' % len(means))
        out.write('// The geometric mean of each bank\'s luma steps (qualities %s).\n'
                  % ', '.join(str(QUALITIES[i]) for i in order))
        out.write('constexpr float kBankMean[kBanks] = {%s};\n' % ', '.join(literal(means[i]) for i in order))
        out.write('constexpr float kWeights[kBanks][%d][%d] = {\n' % (CLASSES, TAPS))
        for i in order:
            out.write('{\n')
            for row in banks[i]:
                out.write('{' + ','.join('%.5g' % v for v in row) + '},\n')
            out.write('},\n')
        out.write('};\n')

if __name__ == '__main__':
    main()
