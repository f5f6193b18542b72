"""The analysis of a chain does not depend on the units of its coordinates,
and the reduction removes what nothing touches and keeps what a strand does.
"""
from pathlib import Path

import numpy as np
import pytest

import morvane

DATA = Path(__file__).resolve().parents[1] / "data"


def sampled(x, y, z, points, start=0.0):
    u = start + 2.0 * np.pi * np.arange(points) / points
    return np.column_stack([x(u), y(u), z(u)])


def trefoil(points, start=np.pi):
    # From the tip of a lobe by default, so that an open chain's ends lie
    # outside the knot.
    return sampled(lambda u: np.sin(u) + 2 * np.sin(2 * u), lambda u: np.cos(u) - 2 * np.cos(2 * u),
                   lambda u: -np.sin(3 * u), points, start)


def figure_eight(points):
    return sampled(lambda u: (2 + np.cos(2 * u)) * np.cos(3 * u), lambda u: (2 + np.cos(2 * u)) * np.sin(3 * u),
                   lambda u: np.sin(4 * u), points)


def torus_2_5(points):
    return sampled(lambda u: (2 + np.cos(5 * u)) * np.cos(2 * u), lambda u: (2 + np.cos(5 * u)) * np.sin(2 * u),
                   lambda u: np.sin(5 * u), points)


def ca_trace(name):
    frame = morvane.read_pdb(str(DATA / name), "ca")[0]
    return frame[~np.isnan(frame).any(axis=1)]  # the padding of shorter frames


KNOTS = {
    "trefoil": (lambda: trefoil(200), "3_1"),
    "figure_eight": (lambda: figure_eight(120), "4_1"),
    "torus_2_5": (lambda: torus_2_5(150), "5_1"),
    "4ypz_ca": (lambda: ca_trace("4ypz_A.pdb"), "3_1"),
}
CASES = [(name, chain_type) for name in KNOTS for chain_type in ["ring", "open"]]
DECIMAL_SCALES = [10.0**k for k in range(-12, 13)]


def rows_of(result, points):
    # The reduction returns input points unchanged: find each one's row.
    lookup = {row.tobytes(): index for index, row in enumerate(points)}
    return [lookup[row.tobytes()] for row in result]


@pytest.mark.parametrize("name, chain_type", CASES)
def test_knot_type_does_not_depend_on_the_units(name, chain_type):
    make, knot = KNOTS[name]
    points = make()
    scales = DECIMAL_SCALES + [2.0**500, 2.0**-500]
    types = morvane.knot_type(np.stack([points * scale for scale in scales]), chain_type)
    assert dict(zip(scales, types)) == {scale: knot for scale in scales}


@pytest.mark.parametrize("name, chain_type", CASES)
def test_knot_size_does_not_depend_on_the_units(name, chain_type):
    make, knot = KNOTS[name]
    points = make()
    # A power of two keeps every significand: the same core, point for point.
    exact = [1.0, 2.0**-40, 2.0**-3, 2.0**12, 2.0**500, 2.0**-500]
    # Other factors round the coordinates anew, and a window's type can turn
    # on that rounding at the ends of the search: the core stays in place
    # within a few points (on a symmetric curve, possibly at a copy of it).
    decimal = [1e-10, 1e-3, 1e4]
    types, cores = morvane.knot_size(np.stack([points * scale for scale in exact + decimal]), chain_type)
    assert types == [knot] * len(types)
    assert cores[0][2] > 0
    assert cores[: len(exact)] == [cores[0]] * len(exact)
    for core in cores[len(exact):]:
        assert abs(core[2] - cores[0][2]) <= 5, core


@pytest.mark.parametrize("name, chain_type", CASES)
def test_kmt_keeps_the_same_rows_at_every_power_of_two(name, chain_type):
    points = KNOTS[name][0]()
    expected = rows_of(morvane.kmt(points, chain_type), points)
    for k in range(-40, 41):
        scaled = np.ldexp(points, k)
        result = morvane.kmt(scaled, chain_type)
        # The points come back exactly as given, in the scaled units.
        assert rows_of(result, scaled) == expected, k


@pytest.mark.parametrize("chain_type", ["ring", "open"])
@pytest.mark.parametrize("points", range(2000, 5001, 250))
def test_smooth_trefoil_reduces_to_a_few_sticks(points, chain_type):
    # Neighbouring segments of a smooth curve lie almost in the plane of a
    # vertex's triangle, beside it: they do not block its removal.
    result = morvane.kmt(trefoil(points), chain_type)
    assert 6 <= len(result) <= 20
    assert morvane.knot_type(result, chain_type) == ["3_1"]


@pytest.mark.parametrize("chain_type", ["ring", "open"])
def test_flat_circle_reduces(chain_type):
    u = 2.0 * np.pi * np.arange(1000) / 1000
    circle = np.column_stack([np.cos(u), np.sin(u), np.zeros_like(u)])
    assert len(morvane.kmt(circle, chain_type)) <= 4
