"""knot_type on compact rings: hundreds of crossings after KMT reduction.

A random walk kept inside a small ball keeps about half of its points through
KMT reduction and projects with hundreds of crossings; the Alexander
polynomial is small, but the elimination that computes it is not. These rings
must come out exactly, the same on every pool, and never as an internal fault.
"""
import re

import numpy as np
import pytest

import morvane

TABLE_NAME = re.compile(r"^(1|\d+_\d+)$")
TERM = re.compile(r"^([+-]?)(\d*)(\*?)(t?)(?:\^(\d+))?$")


def compact_ring(points, seed, radius=3.0):
    """Unit Gaussian steps from the origin; a step that would leave the ball is drawn again."""
    rng = np.random.default_rng(seed)
    ring = [np.zeros(3)]
    while len(ring) < points:
        step = ring[-1] + rng.standard_normal(3)
        if np.linalg.norm(step) <= radius:
            ring.append(step)
    return np.array(ring)


def parse_terms(text):
    """The coefficients of a polynomial in the table notation, as Python integers."""
    coefficients = {}
    for term in re.findall(r"[+-]?[^+-]+", text):
        sign, digits, star, t, power = TERM.match(term).groups()
        value = int(digits) if digits else 1
        assert bool(star) == (bool(digits) and bool(t)), term
        exponent = int(power) if power else (1 if t else 0)
        assert exponent not in coefficients, text
        coefficients[exponent] = -value if sign == "-" else value
    degree = max(coefficients)
    return [coefficients.get(k, 0) for k in range(degree + 1)]


def knot_type_or_fail(data, threads):
    try:
        return morvane.knot_type(data, "ring", threads)
    except BaseException as error:  # the fault exception is no Exception
        pytest.fail(f"knot_type raised {type(error).__name__}: {error}")


def check_alexander_text(text):
    """A knot's normalised Alexander polynomial: symmetric, and +-1 at t = 1."""
    if TABLE_NAME.match(text):
        return
    coefficients = parse_terms(text)
    assert coefficients[0] != 0 and coefficients[-1] > 0
    assert coefficients == coefficients[::-1], text
    assert abs(sum(coefficients)) == 1, text


@pytest.mark.parametrize("points", [150, 200])
@pytest.mark.parametrize("seed", [1, 2, 3, 4])
def test_compact_ring_is_typed_exactly_on_every_pool(points, seed):
    ring = compact_ring(points, seed)
    results = {threads: knot_type_or_fail(ring, threads) for threads in (None, 1, 3)}
    assert results[1] == results[None] == results[3]
    (text,) = results[1]
    check_alexander_text(text)


def test_compact_rings_in_one_batch_match_one_by_one():
    frames = np.stack([compact_ring(200, seed) for seed in range(5, 11)])
    alone = [knot_type_or_fail(frame, 1)[0] for frame in frames]
    for threads in (None, 1, 3):
        assert knot_type_or_fail(frames, threads) == alone
    for text in alone:
        check_alexander_text(text)

