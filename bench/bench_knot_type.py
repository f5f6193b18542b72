"""Throughput of knot_type over frames on 1, 2, 4 and all workers, and the
time per frame of knot_size on knotted chains.

    python bench/bench_knot_type.py [--frames 512] [--repeat 5]

Frames are independent, so on an otherwise idle machine the speed-up over one
worker should stay at or above 0.8 times the worker count, up to the number of
cores. Each figure is the best of --repeat runs.
"""
import argparse
import os

import numpy as np

import morvane
from common import best_time


def noisy_trefoil(points, rng, noise=0.02):
    # Sampled from the trefoil's outermost point, so that an open chain's
    # free ends lie outside the knot.
    t = np.pi + np.linspace(0.0, 2.0 * np.pi, points, endpoint=False)
    curve = np.stack([np.sin(t) + 2 * np.sin(2 * t), np.cos(t) - 2 * np.cos(2 * t), -np.sin(3 * t)], axis=1)
    return curve + rng.normal(scale=noise, size=curve.shape)


def random_walk(points, rng):
    return np.cumsum(rng.normal(size=(points, 3)), axis=0)


def processors():
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1


def throughput(name, frames, chain_type, repeat):
    cores = processors()
    counts = sorted({1, 2, 4, cores} & set(range(1, cores + 1)) | {cores})
    types = morvane.knot_type(frames, chain_type)
    unknots = types.count("1")
    named = sum(1 for kind in types if "_" in kind)
    print(f"\n{name}: {len(frames)} frames of {frames.shape[1]} points as {chain_type}: "
          f"{unknots} unknots, {named} named knots, {len(types) - unknots - named} not in the table")
    print(f"  {'threads':>8} {'frames/s':>10} {'speed-up':>9} {'per worker':>11}")
    base = None
    for threads in counts:
        seconds = best_time(lambda: morvane.knot_type(frames, chain_type, threads), repeat)
        rate = len(frames) / seconds
        base = base or rate
        print(f"  {threads:>8} {rate:>10.0f} {rate / base:>9.2f} {rate / base / threads:>11.2f}")
    seconds = best_time(lambda: morvane.knot_type(frames, chain_type), repeat)
    rate = len(frames) / seconds
    print(f"  {'default':>8} {rate:>10.0f} {rate / base:>9.2f}")


def core_search(points, chain_type, frame_count, repeat):
    rng = np.random.default_rng(points)
    frames = np.stack([noisy_trefoil(points, rng) for _ in range(frame_count)])
    types, cores = morvane.knot_size(frames, chain_type)
    assert types == morvane.knot_type(frames, chain_type)
    knotted = sum(1 for name in types if "_" in name)
    sizes = [size for _, _, size in cores if size > 0]
    one = best_time(lambda: morvane.knot_size(frames, chain_type, 1), repeat)
    every = best_time(lambda: morvane.knot_size(frames, chain_type), repeat)
    type_only = best_time(lambda: morvane.knot_type(frames, chain_type, 1), repeat)
    mean_size = f"{np.mean(sizes):.0f}" if sizes else "-"
    print(f"  {points:>6} {chain_type:>5} {knotted:>4}/{frame_count:<4} {mean_size:>9} "
          f"{1e3 * type_only / frame_count:>10.2f} {1e3 * one / frame_count:>10.2f} "
          f"{1e3 * every / frame_count:>10.2f} {one / type_only:>7.0f}x")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=512)
    parser.add_argument("--repeat", type=int, default=5)
    arguments = parser.parse_args()

    print(f"{processors()} logical processors available; default pool sized by "
          f"MORVANE_NUM_THREADS={os.environ.get('MORVANE_NUM_THREADS', '(unset)')}")
    rng = np.random.default_rng(2024)
    knotted = np.stack([noisy_trefoil(300, rng) for _ in range(arguments.frames)])
    walks = np.stack([random_walk(300, rng) for _ in range(arguments.frames)])
    throughput("knotted ring", knotted, "ring", arguments.repeat)
    throughput("random open chain", walks, "open", arguments.repeat)

    frame_count = 32
    print(f"\nknot_size on noisy trefoils, {frame_count} frames each; ms per frame")
    print(f"  {'points':>6} {'chain':>5} {'knotted':>9} {'core size':>9} {'knot_type':>10} "
          f"{'1 worker':>10} {'all':>10} {'cost':>8}")
    for points in (100, 500):
        for chain_type in ("ring", "open"):
            core_search(points, chain_type, frame_count, max(1, arguments.repeat // 2))


if __name__ == "__main__":
    main()
