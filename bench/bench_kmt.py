"""KMT on smooth trefoils: points kept and time per call, and the time of
knot_size on a smooth trefoil.

    python bench/bench_kmt.py [--repeat 3] [--core-points 3000 10000]

A smooth curve loses all but a few points: its neighbouring segments lie
almost in the plane of a vertex's triangle, beside it, and block nothing.
The reduction still tests every other segment for each removed vertex, so a
pass costs time in the square of the point count.
"""
import argparse
import time

import morvane
from common import best_time, trefoil


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--core-points", type=int, nargs="*", default=[3000])
    arguments = parser.parse_args()

    print("kmt of a smooth trefoil: points kept and ms per call")
    print(f"  {'points':>6} {'ring':>5} {'ms':>8} {'open':>5} {'ms':>8}")
    for points in (1000, 2000, 3000, 4000, 5000, 7500, 10000):
        curve = trefoil(points)
        row = [f"  {points:>6}"]
        for chain_type in ("ring", "open"):
            kept = len(morvane.kmt(curve, chain_type))
            seconds = best_time(lambda: morvane.kmt(curve, chain_type), arguments.repeat)
            row.append(f"{kept:>5} {1e3 * seconds:>8.1f}")
        print(" ".join(row))

    print("\nknot_size of a smooth trefoil on one worker, s")
    for points in arguments.core_points:
        curve = trefoil(points)
        for chain_type in ("ring", "open"):
            start = time.perf_counter()
            types, cores = morvane.knot_size(curve, chain_type, threads=1)
            print(f"  {points:>6} {chain_type:>5} {types[0]:>5} core {cores[0]} {time.perf_counter() - start:8.2f}")


if __name__ == "__main__":
    main()
