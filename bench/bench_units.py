"""Cost of knot_type in other units, and of the cases users wait for most:
a smooth 100,000-point trefoil at scales 0.001, 1 and 1000 (every decision is
exact, so the cost must not follow the units), smooth 1,000-point knots and
10,000-point random-walk rings. One thread; least and median of repeated
calls, in one run, so that the ratios are taken under the same load.

    python bench/bench_units.py [--repeat 5]
"""
import argparse
import statistics
import time

import numpy as np

import morvane
from common import trefoil


def figure_eight(points):
    u = 2 * np.pi * np.arange(points) / points
    return np.stack([(2 + np.cos(2 * u)) * np.cos(3 * u), (2 + np.cos(2 * u)) * np.sin(3 * u), np.sin(4 * u)], axis=1)


def torus_2_5(points):
    u = 2 * np.pi * np.arange(points) / points
    r = 2 + np.cos(5 * u)
    return np.stack([r * np.cos(2 * u), r * np.sin(2 * u), np.sin(5 * u)], axis=1)


def gauss_ring(points, seed):
    rng = np.random.default_rng(seed)
    walk = np.cumsum(rng.normal(size=(points, 3)), axis=0)
    return walk - (np.arange(1, points + 1)[:, None] / points) * walk[-1]


def times(function, repeat):
    result = []
    for _ in range(repeat):
        start = time.perf_counter()
        function()
        result.append(time.perf_counter() - start)
    return min(result), statistics.median(result)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=5)
    options = parser.parse_args()
    cases = []
    big = trefoil(100_000)
    for scale in (0.001, 1.0, 1000.0):
        cases.append((f"trefoil 100000 x{scale:g}", big * scale, max(2, options.repeat // 2)))
    for name, curve in (("trefoil", trefoil), ("figure-eight", figure_eight), ("torus(2,5)", torus_2_5)):
        cases.append((f"{name} 1000", curve(1000), options.repeat * 20))
    for seed in (1, 2, 3):
        cases.append((f"gauss ring 10000 seed {seed}", gauss_ring(10_000, seed), options.repeat))
    for name, chain, repeat in cases:
        types = morvane.knot_type(chain, "ring", threads=1)
        least, median = times(lambda: morvane.knot_type(chain, "ring", threads=1), repeat)
        print(f"{name:30s} {types[0][:24]:24s} least {least * 1e3:10.3f} ms  median {median * 1e3:10.3f} ms", flush=True)


if __name__ == "__main__":
    main()
