"""What the benchmark scripts share: the smooth trefoil they sample and the
best-of-n timer."""
import time

import numpy as np


def trefoil(points):
    """The trefoil (sin u + 2 sin 2u, cos u - 2 cos 2u, -sin 3u) at points even steps of u from 0."""
    u = 2 * np.pi * np.arange(points) / points
    return np.stack([np.sin(u) + 2 * np.sin(2 * u), np.cos(u) - 2 * np.cos(2 * u), -np.sin(3 * u)], axis=1)


def best_time(function, repeat):
    """The shortest wall time of repeat calls of function."""
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        function()
        best = min(best, time.perf_counter() - start)
    return best
