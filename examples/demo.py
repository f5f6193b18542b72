"""A short tour of morvane: name the knots of a few curves and of a protein."""
import pathlib
import tempfile

import numpy as np

import morvane

HERE = pathlib.Path(__file__).resolve().parent


def sample(curve, n=120):
    # Starting at u = pi puts the ends of the open chains at the curve's outer
    # rim, where closing them far away crosses no strand.
    u = np.linspace(np.pi, 3.0 * np.pi, n, endpoint=False)
    return np.ascontiguousarray(np.column_stack(curve(u)), dtype=np.float64)


curves = {
    "trefoil": sample(lambda u: (np.sin(u) + 2 * np.sin(2 * u), np.cos(u) - 2 * np.cos(2 * u), -np.sin(3 * u))),
    "figure-eight": sample(lambda u: ((2 + np.cos(2 * u)) * np.cos(3 * u), (2 + np.cos(2 * u)) * np.sin(3 * u), np.sin(4 * u))),
    "circle": sample(lambda u: (np.cos(u), np.sin(u), 0.1 * np.sin(2 * u))),
}

print("Knot types of sampled curves")
for name, points in curves.items():
    reduced = morvane.kmt(points, "ring")
    ring = morvane.knot_type(points, "ring")[0]
    open_chain = morvane.knot_type(points[5:-5], "open")[0]
    print(f"  {name:13s} {len(points)} points, {len(reduced):3d} after KMT: ring {ring:4s} open chain {open_chain}")

with tempfile.TemporaryDirectory() as tmp:
    path = str(pathlib.Path(tmp) / "curves.xyz")
    morvane.write_xyz(path, np.stack(list(curves.values())))
    frames = morvane.read_xyz(path)
    print(f"\nXYZ file with {frames.shape[0]} frames read back as an array of shape {frames.shape}")
    print("  knot types straight from the file:", morvane.knot_type(path))

pdb = HERE / "data" / "4ypz_A_ca.pdb"
ca = morvane.read_pdb(str(pdb), "ca")
print(f"\nProtein 4YPZ chain A: {ca.shape[1]} CA atoms")
types, cores = morvane.knot_size(ca[0], "open")
start, end, size = cores[0]
print(f"  knot type as an open chain: {types[0]}; knotted core: atoms {start} to {end} ({size} atoms)")
