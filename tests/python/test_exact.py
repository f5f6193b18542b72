"""Knot types are decided exactly: no tolerance, unit, rigid motion, linear
map or reduction order changes them, and every ring gets the Alexander
polynomial of a knot, even when its coordinates are integers or it passes
through itself.
"""
import itertools
import re
from pathlib import Path

import numpy as np
import pytest

import morvane

DATA = Path(__file__).resolve().parents[1] / "data"

FOURTEEN = np.array([[4, 20, 11], [1, 4, 11], [9, 12, 15], [17, 15, 19], [14, 5, 10], [3, 2, 11], [13, 12, 5],
                     [8, 10, 19], [11, 6, 1], [16, 0, 14], [10, 13, 13], [0, 7, 13], [1, 15, 2], [12, 3, 9]],
                    dtype=np.float64)


def trefoil(points):
    u = np.pi + 2.0 * np.pi * np.arange(points) / points
    return np.column_stack([np.sin(u) + 2 * np.sin(2 * u), np.cos(u) - 2 * np.cos(2 * u), -np.sin(3 * u)])


def rotation(rng):
    q, r = np.linalg.qr(rng.normal(size=(3, 3)))
    q = q * np.sign(np.diag(r))
    return q if np.linalg.det(q) > 0 else -q


def linear_map(condition, seed):
    rng = np.random.default_rng(seed)
    return rotation(rng) @ np.diag([1.0, condition ** -0.5, 1.0 / condition]) @ rotation(rng)


def closed_walk(points, seed):
    rng = np.random.default_rng(seed)
    walk = np.cumsum(rng.normal(size=(points, 3)), axis=0)
    return walk - (np.arange(1, points + 1)[:, None] / points) * walk[-1]


def coefficients(text):
    """The coefficients of a polynomial text such as 1-3*t+3*t^2, constant first."""
    terms = {}
    for sign, number, power in re.findall(r"([+-]?)(\d*)\*?(t(?:\^\d+)?)?", text.replace(" ", "")):
        if not number and not power:
            continue
        value = int(number) if number else 1
        exponent = 0 if not power else (int(power[2:]) if "^" in power else 1)
        terms[exponent] = terms.get(exponent, 0) + (-value if sign == "-" else value)
    top = max(terms)
    return [terms.get(k, 0) for k in range(top + 1)]


def is_knot_polynomial(text):
    """A table name, or the text of a polynomial palindromic up to sign with
    value +-1 at t = 1, as the Alexander polynomial of every knot is."""
    if re.fullmatch(r"\d+_\d+|1", text):
        return True
    if text in ("0", ""):
        return False
    c = coefficients(text)
    while c and c[0] == 0:
        c.pop(0)
    palindromic = c == c[::-1] or c == [-x for x in c[::-1]]
    return palindromic and abs(sum(c)) == 1


@pytest.mark.parametrize("text, valid", [("3_1", True), ("1", True), ("0", False), ("-1+t", False),
                                         ("-2+t", False), ("1-6*t+4*t^2", False), ("1-3*t+3*t^2", False),
                                         ("4-14*t+17*t^2-11*t^3+3*t^4", False), ("1-t+t^2", True),
                                         ("2-5*t+2*t^2", True), ("1-3*t+5*t^2-3*t^3+t^4", True)])
def test_the_polynomial_check_itself(text, valid):
    assert is_knot_polynomial(text) == valid


# ------------------------------------------------------------------ rings

def reduced_walk(seed):
    return morvane.kmt(closed_walk(60, seed), "ring")


def flattened_trefoil():
    return (trefoil(120) * [1.0, 1.0, 1e-5]) @ rotation(np.random.default_rng(3)).T


def flattened_3ulk():
    frame = morvane.read_pdb(str(DATA / "3ulk_A.pdb"), "ca")[0]
    frame = frame[~np.isnan(frame).any(axis=1)]
    return (frame - frame.mean(axis=0)) * [1.0, 1.0, 0.01]


RINGS = {
    "reduced_walk_14": lambda: reduced_walk(14),
    "reduced_walk_23": lambda: reduced_walk(23),
    "reduced_walk_51": lambda: reduced_walk(51),
    "reduced_walk_86": lambda: reduced_walk(86),
    "flattened_trefoil": flattened_trefoil,
    "flattened_3ulk": flattened_3ulk,
    "trefoil_120": lambda: trefoil(120),
}


def transforms():
    rng = np.random.default_rng(7)
    out = {"identity": lambda x: x,
           "reversed": lambda x: x[::-1],
           "shifted": lambda x: np.roll(x, 5, axis=0),
           "mirrored": lambda x: x * [1.0, 1.0, -1.0]}
    for k in range(3):
        r = rotation(rng)
        out[f"rotated_{k}"] = lambda x, r=r: x @ r.T
    out["translated"] = lambda x: x + [1e3, -2e3, 5e2]
    for k in range(-12, 13):
        out[f"scaled_1e{k}"] = lambda x, k=k: x * 10.0 ** k
    for f in np.round(np.arange(0.010, 0.0505, 0.001), 3):
        out[f"scaled_{f:.3f}"] = lambda x, f=f: x * f
    for condition in (1e3, 1e5):
        for seed in range(3):
            m = linear_map(condition, seed)
            out[f"linear_{condition:g}_{seed}"] = lambda x, m=m: x @ m.T
    return out


TRANSFORMS = transforms()


@pytest.mark.parametrize("name", sorted(RINGS))
def test_ring_types_survive_every_motion_scale_and_linear_map(name):
    chain = RINGS[name]()
    want = morvane.knot_type(chain, "ring")[0]
    assert want != "1" and is_knot_polynomial(want)
    names = sorted(TRANSFORMS)
    frames = np.stack([TRANSFORMS[t](chain) for t in names])
    got = morvane.knot_type(frames, "ring")
    wrong = {t: g for t, g in zip(names, got) if g != want}
    assert not wrong, f"{name}: {want} as given, but {wrong}"


def test_far_outlier_does_not_switch_the_geometry_off():
    chain = trefoil(120)
    chain[30] = [1e100, 1e100, 1e100]
    want = morvane.knot_type(chain, "ring")[0]
    assert is_knot_polynomial(want)
    for scale in (2.0 ** -300, 2.0 ** -1000, 2.0 ** 300):
        assert morvane.knot_type(chain * scale, "ring") == [want]


@pytest.mark.parametrize("name", ["trefoil_120", "reduced_walk_14", "reduced_walk_51"])
def test_kmt_keeps_the_same_points_at_every_power_of_two(name):
    chain = RINGS[name]()
    want = morvane.kmt(chain, "ring")
    for k in (-1000, -300, -40, 40, 300):
        assert np.array_equal(morvane.kmt(chain * 2.0 ** k, "ring"), want * 2.0 ** k)


# ------------------------------------------------------------ open chains

def open_walk(points, seed):
    return np.cumsum(np.random.default_rng(seed).normal(size=(points, 3)), axis=0)


def torus_cut(k):
    """A noisy torus knot of 60-200 points, cut open at a random point and
    shortened by a few points: an open chain knotted near its ends."""
    g = np.random.default_rng(5)
    for _ in range(k + 1):
        p, q = [(2, 3), (2, 5), (3, 4), (2, 7)][_ % 4]
        n = int(g.integers(60, 200))
        cut = int(g.integers(0, n))
        u = g.uniform(0, 2 * np.pi) + 2 * np.pi * np.arange(n) / n
        r = 2 + np.cos(q * u)
        curve = np.column_stack([r * np.cos(p * u), r * np.sin(p * u), np.sin(q * u)])
        chain = np.roll(curve, -cut, axis=0)[: n - int(g.integers(3, 15))]
        chain = chain + g.normal(scale=0.05, size=chain.shape)
    return chain


OPEN = {f"walk_78_{seed}": (lambda seed=seed: open_walk(78, seed)) for seed in range(3)}
OPEN.update({f"torus_cut_{k}": (lambda k=k: torus_cut(k)) for k in range(13)})
OPEN["trefoil_cut"] = lambda: trefoil(200)[10:-10]
OPEN["3kzn"] = lambda: morvane.read_xyz(str(DATA / "3kzn_A.xyz"))[0]


@pytest.mark.parametrize("name", sorted(OPEN))
def test_open_chain_types_survive_rotation_translation_and_scaling(name):
    chain = OPEN[name]()
    chain = chain[~np.isnan(chain).any(axis=1)]
    want = morvane.knot_type(chain, "open")[0]
    assert is_knot_polynomial(want)
    rng = np.random.default_rng(11)
    moved = [chain @ rotation(rng).T for _ in range(20)]
    moved += [chain + [40.0, -7.0, 3.0], chain * (1 + 1e-9), chain * 1e-6, chain * 1e6, chain * 0.37]
    assert morvane.knot_type(np.stack(moved), "open") == [want] * len(moved)


# ------------------------------------------------------------------- cores

@pytest.mark.parametrize("name", ["trefoil_120", "reduced_walk_14", "reduced_walk_23", "reduced_walk_86"])
def test_every_ring_core_has_the_rings_type(name):
    chain = RINGS[name]()
    if name.startswith("reduced"):
        # A reduced ring is too short to hold a core of its own: refine it.
        fine = np.linspace(0, 1, 6, endpoint=False)[:, None, None]
        chain = (chain[None] * (1 - fine) + np.roll(chain, -1, axis=0)[None] * fine).transpose(1, 0, 2).reshape(-1, 3)
    types, cores = morvane.knot_size(chain, "ring")
    start, end, size = cores[0]
    assert size > 0
    stretch = chain[start:end + 1] if start <= end else np.concatenate([chain[start:], chain[:end + 1]])
    assert len(stretch) == size
    assert morvane.knot_type(stretch, "open") == types


# ---------------------------------------------- integer and singular chains

def axis_orders(chain):
    return [chain[:, list(order)] for order in itertools.permutations(range(3))]


def test_fourteen_point_integer_ring_in_every_axis_order_and_mirror():
    frames = axis_orders(FOURTEEN) + [x * [1, 1, -1] for x in axis_orders(FOURTEEN)]
    rng = np.random.default_rng(5)
    frames += [FOURTEEN @ rotation(rng).T for _ in range(4)]
    got = morvane.knot_type(np.stack(frames), "ring")
    assert got == ["6_1"] * len(frames)


def integer_rings(count):
    rng = np.random.default_rng(2)
    return [rng.integers(0, 21, size=(rng.integers(8, 21), 3)).astype(np.float64) for _ in range(count)]


def rounded_walks(count):
    rng = np.random.default_rng(3)
    return [np.round(np.cumsum(rng.normal(scale=1.5, size=(60, 3)), axis=0)) for _ in range(count)]


def lattice_walks(count):
    rng = np.random.default_rng(4)
    steps = np.concatenate([np.eye(3), -np.eye(3)])
    return [np.cumsum(steps[rng.integers(0, 6, size=80)], axis=0) for _ in range(count)]


@pytest.mark.parametrize("family", [integer_rings, rounded_walks, lattice_walks], ids=lambda f: f.__name__)
def test_integer_and_self_touching_rings_give_knot_polynomials(family):
    chains = [x for chain in family(120) for x in axis_orders(chain)]
    bad = []
    for k, chain in enumerate(chains):
        for chain_type in ("ring", "open"):
            text = morvane.knot_type(chain, chain_type)[0]
            if chain_type == "ring" and not is_knot_polynomial(text):
                bad.append((k, text))
            assert text != "0"
    assert not bad


def test_self_touching_types_are_deterministic():
    chains = rounded_walks(30)
    first = morvane.knot_type(np.stack(chains), "ring", threads=1)
    assert morvane.knot_type(np.stack(chains), "ring", threads=4) == first
    assert [morvane.knot_type(c, "ring")[0] for c in chains] == first
