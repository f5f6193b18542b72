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


def xyz_file(path, *chains):
    """Writes the chains (arrays of points, any lengths) as the frames of an
    XYZ file, as xyz_text gives them, and returns the file's name."""
    path.write_text(xyz_text(*(chain.tolist() for chain in chains)))
    return str(path)
