"""Inputs shared by several test files."""
import numpy as np


def random_walk(points, seed):
    return np.cumsum(np.random.default_rng(seed).normal(size=(points, 3)), axis=0)


def xyz_text(*frames):
    """The text the writer produces for frames of points given as tuples."""
    out = []
    for frame in frames:
        out.append(f"{len(frame)}\n\n")
        for x, y, z in frame:
            out.append(f"1\t{x:10.5f}\t{y:10.5f}\t{z:10.5f}\n")
    return "".join(out)
