import os
import sys
import threading

import numpy as np
import pytest

import morvane
from support import random_walk, xyz_file

SHAPE_MESSAGE = "kmt expects a NumPy array with shape (N, 3)."
ROWS_MESSAGE = "Expected array with shape (N, 3) or (F, N, 3)."
CHAIN_TYPE_MESSAGE = "Invalid chain_type. Expected 'ring' or 'open'."

# A trefoil knot sampled as a ring of 60 points.
_t = np.linspace(0.0, 2.0 * np.pi, 60, endpoint=False)
TREFOIL = np.stack([np.sin(_t) + 2 * np.sin(2 * _t), np.cos(_t) - 2 * np.cos(2 * _t), -np.sin(3 * _t)], axis=1)


def is_subsequence(result, points):
    # Rows compare by their bits, so that NaN rows match themselves.
    rows = iter(row.tobytes() for row in points)
    return all(any(row.tobytes() == candidate for candidate in rows) for row in result)


def check_result(result, points):
    assert type(result) is np.ndarray
    assert result.dtype == np.float64
    assert result.ndim == 2 and result.shape[1] == 3
    assert result.flags.c_contiguous and result.flags.writeable
    assert not np.shares_memory(result, points)
    assert is_subsequence(result, points)


@pytest.mark.parametrize("chain_type", ["ring", "open"])
@pytest.mark.parametrize("count", [0, 1, 2])
def test_short_chains_come_back_unchanged_as_new_arrays(count, chain_type):
    points = random_walk(count, seed=count)
    result = morvane.kmt(points, chain_type)
    check_result(result, points)
    assert result.shape == (count, 3)
    assert np.array_equal(result, points)


@pytest.mark.parametrize("chain_type, kept", [("open", [0, 2]), ("ring", [1, 2])])
def test_three_points(chain_type, kept):
    points = np.array([[0.0, 0, 0], [1, 2, 3], [4, 5, 7]])
    assert np.array_equal(morvane.kmt(points, chain_type=chain_type), points[kept])


def test_ring_is_the_default():
    points = random_walk(40, seed=1)
    assert np.array_equal(morvane.kmt(points), morvane.kmt(points, "ring"))


@pytest.mark.parametrize("chain_type, count", [("ring", 2), ("open", 2)])
def test_collinear_points_reduce_to_two(chain_type, count):
    points = np.outer(np.arange(7.0), [1.0, 2.0, 3.0])
    result = morvane.kmt(points, chain_type)
    assert result.shape == (count, 3)
    if chain_type == "open":
        assert np.array_equal(result, points[[0, -1]])


def test_planar_square_ring_reduces():
    # Within the plane nothing crosses a corner's triangle: point 0 goes,
    # then point 1 of the three left, which has no segment to test.
    square = np.array([[0.0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]])
    assert np.array_equal(morvane.kmt(square, "ring"), square[[2, 3]])


def test_planar_crossing_strands_keep_their_points():
    # Each triangle is crossed within the plane by another segment.
    star = np.array([[0.0, 0, 0], [4, 1, 0], [1, 3, 0], [2, -1, 0], [3, 3, 0]])
    assert np.array_equal(morvane.kmt(star, "open"), star)


def test_a_knotted_ring_keeps_its_crossings():
    result = morvane.kmt(TREFOIL, "ring")
    check_result(result, TREFOIL)
    # The reduction keeps the knot, and a trefoil needs at least six sticks.
    assert 6 <= len(result) < len(TREFOIL)


@pytest.mark.parametrize("chain_type", ["ring", "open"])
def test_reduction_is_a_subsequence_of_the_input(chain_type):
    points = random_walk(300, seed=7)
    original = points.copy()
    result = morvane.kmt(points, chain_type)
    check_result(result, points)
    assert len(result) < len(points)
    assert np.array_equal(points, original)
    if chain_type == "open":
        assert np.array_equal(result[[0, -1]], points[[0, -1]])


def every_second_row(points):
    doubled = np.empty((2 * len(points), 3))
    doubled[::2] = points
    doubled[1::2] = np.nan
    return doubled[::2]


def transposed(points):
    return np.ascontiguousarray(points.T).T


def fortran(points):
    return np.asfortranarray(points)


def reversed_twice(points):
    # A negatively strided view that shows the rows in their original order.
    return np.ascontiguousarray(points[::-1])[::-1]


def read_only(points):
    copy = points.copy()
    copy.flags.writeable = False
    return copy


def packed_record_field(points):
    # Row stride 25 bytes: not a multiple of the element size, and unaligned.
    records = np.zeros(len(points), dtype=np.dtype([("xyz", "<f8", 3), ("tag", "i1")], align=False))
    records["xyz"] = points
    return records["xyz"]


def unaligned(points):
    raw = np.zeros(points.size * 8 + 1, dtype=np.uint8)
    view = raw[1:].view(np.float64).reshape(points.shape)
    view[...] = points
    return view


def column_slice(points):
    wide = np.full((len(points), 5), np.nan)
    wide[:, 1:4] = points
    return wide[:, 1:4]


class Subclass(np.ndarray):
    pass


def subclass(points):
    return points.copy().view(Subclass)


def native_byte_order_dtype(points):
    return points.astype(np.dtype("=f8"))


LAYOUTS = [every_second_row, transposed, fortran, reversed_twice, read_only, packed_record_field,
           unaligned, column_slice, subclass, native_byte_order_dtype]


@pytest.mark.parametrize("chain_type", ["ring", "open"])
@pytest.mark.parametrize("layout", LAYOUTS, ids=lambda layout: layout.__name__)
def test_any_layout_reads_like_its_contiguous_copy(layout, chain_type):
    points = random_walk(120, seed=3)
    view = layout(points)
    assert np.array_equal(view, points)
    before = np.array(view, copy=True)
    result = morvane.kmt(view, chain_type)
    assert type(result) is np.ndarray
    assert np.array_equal(result, morvane.kmt(points, chain_type))
    assert np.array_equal(view, before)
    assert not np.shares_memory(result, view)


def test_negative_strides_are_read_as_presented():
    points = random_walk(50, seed=5)
    assert np.array_equal(morvane.kmt(points[::-1], "open"), morvane.kmt(points[::-1].copy(), "open"))


def test_result_owns_its_buffer():
    result = morvane.kmt(random_walk(30, seed=2), "open")
    base = result.base
    assert base is not None and not isinstance(base, np.ndarray)
    result[0, 0] = 123.0
    assert result[0, 0] == 123.0
    del result
    assert morvane.kmt(np.zeros((0, 3))).shape == (0, 3)


def test_empty_chain():
    result = morvane.kmt(np.zeros((0, 3)), "open")
    assert result.shape == (0, 3) and result.dtype == np.float64


def test_nan_coordinates_do_not_fault():
    points = random_walk(20, seed=4)
    points[5, 1] = np.nan
    result = morvane.kmt(points, "ring")
    check_result(result, points)


NAN_ROW = [np.nan, np.nan, np.nan]


def with_padding(points, rows):
    """The points followed by `rows` rows of NaN, as a shorter frame of a
    padded array holds them."""
    return np.vstack([points, np.full((rows, 3), np.nan)])


# Rows of NaN at the end of a frame are padding; a NaN row before the last
# point, and a last row with only some NaN, are points of the chain.
CHAINS = {
    "trefoil": TREFOIL,
    "random walk": random_walk(120, seed=9),
    "nan row inside": np.insert(random_walk(40, seed=10), 20, NAN_ROW, axis=0),
    "last row partly nan": np.vstack([random_walk(40, seed=11), [[np.nan, np.nan, 0.0]]]),
}


@pytest.mark.parametrize("chain_type", ["ring", "open"])
@pytest.mark.parametrize("rows", [0, 1, 3])
@pytest.mark.parametrize("name", CHAINS)
def test_padding_is_neither_reduced_nor_returned(name, rows, chain_type):
    chain = CHAINS[name]
    points = with_padding(chain, rows)
    result = morvane.kmt(points, chain_type)
    check_result(result, points)
    assert np.array_equal(result, morvane.kmt(chain, chain_type), equal_nan=True)


@pytest.mark.parametrize("chain_type", ["ring", "open"])
def test_nan_row_inside_stays_a_point(chain_type):
    # A NaN point blocks every removal next to it, so the hole is still in
    # the reduced chain; only the rows after the last point are padding.
    chain = CHAINS["nan row inside"]
    result = morvane.kmt(with_padding(chain, 2), chain_type)
    assert np.isnan(result).all(axis=1).sum() == 1


@pytest.mark.parametrize("chain_type", ["ring", "open"])
@pytest.mark.parametrize("rows", [1, 4])
def test_chain_of_padding_alone_is_empty(rows, chain_type):
    result = morvane.kmt(np.full((rows, 3), np.nan), chain_type)
    assert result.shape == (0, 3) and result.dtype == np.float64


@pytest.mark.parametrize("chain_type", ["ring", "open"])
def test_frames_of_a_padded_file_array_reduce_like_their_chains(tmp_path, chain_type):
    # Five decimals, as the file holds them, so that read_xyz gives back
    # these very numbers.
    chains = [np.round(TREFOIL, 5), np.round(random_walk(90, seed=12), 5)]
    padded = morvane.read_xyz(xyz_file(tmp_path / "frames.xyz", *chains))
    assert padded.shape == (2, 90, 3)
    for frame, chain in zip(padded, chains):
        assert np.array_equal(morvane.kmt(frame, chain_type), morvane.kmt(chain, chain_type))


@pytest.mark.parametrize("input_data", [
    [[0.0, 0.0, 0.0], [1.0, 1.0, 1.0]],
    ((0.0, 0.0, 0.0),),
    np.zeros((2, 2, 3)),
    np.zeros((4, 3), dtype=np.float32),
    np.zeros((4, 3), dtype=np.int64),
    np.zeros((4, 3), dtype=object),
    np.zeros((4, 3), dtype=np.complex128),
    np.zeros((4, 3), dtype=">f8"),
    np.zeros(3),
    np.float64(1.0),
    "chain.xyz",
    None,
], ids=lambda value: type(value).__name__ + str(getattr(value, "shape", "")) + str(getattr(value, "dtype", "")))
def test_input_that_is_not_a_two_dimensional_float64_array(input_data):
    with pytest.raises(RuntimeError) as caught:
        morvane.kmt(input_data)
    assert str(caught.value) == SHAPE_MESSAGE


@pytest.mark.parametrize("shape", [(4, 2), (4, 4), (0, 0), (3, 0), (1, 1)])
def test_rows_must_have_three_coordinates(shape):
    with pytest.raises(RuntimeError) as caught:
        morvane.kmt(np.zeros(shape), "x")
    assert str(caught.value) == ROWS_MESSAGE


@pytest.mark.parametrize("chain_type", ["Ring", "OPEN", "ring ", " open", "", "ring\0", "closed", "rin"])
def test_invalid_chain_type_value(chain_type):
    with pytest.raises(RuntimeError) as caught:
        morvane.kmt(np.zeros((4, 3)), chain_type)
    assert str(caught.value) == CHAIN_TYPE_MESSAGE


def test_chain_type_must_be_a_str_before_anything_else():
    with pytest.raises(TypeError) as caught:
        morvane.kmt([1, 2], None)
    assert str(caught.value) == "argument 'chain_type': 'NoneType' object cannot be cast as 'str'"


def test_unusable_array_is_reported_before_an_invalid_chain_type():
    with pytest.raises(RuntimeError) as caught:
        morvane.kmt(np.zeros((4, 3), dtype=np.float32), "bogus")
    assert str(caught.value) == SHAPE_MESSAGE


def test_huge_input_raises_memory_error():
    # Zero row stride: 2**40 rows over three numbers, far more than can be copied.
    huge = np.broadcast_to(np.zeros(3), (2**40, 3))
    with pytest.raises(MemoryError):
        morvane.kmt(huge)


def test_calls_from_several_threads():
    inputs = [random_walk(200, seed=seed) for seed in range(8)]
    expected = [morvane.kmt(points, "open") for points in inputs]
    results = [None] * len(inputs)

    def work(index):
        for _ in range(5):
            results[index] = morvane.kmt(inputs[index], "open")

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(inputs))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert all(np.array_equal(result, want) for result, want in zip(results, expected))


def test_references_are_released_on_every_path():
    points = random_walk(10, seed=0)
    wrong_rows = np.zeros((4, 2))
    before = sys.getrefcount(points), sys.getrefcount(wrong_rows)
    result = morvane.kmt(points, "ring")
    result = morvane.kmt(points, "open")
    with pytest.raises(RuntimeError):
        morvane.kmt(points, "bogus")
    with pytest.raises(RuntimeError):
        morvane.kmt(wrong_rows)
    assert (sys.getrefcount(points), sys.getrefcount(wrong_rows)) == before
    assert sys.getrefcount(result) == 2


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc")
def test_result_buffers_are_freed_with_their_arrays():
    # A NaN in every point leaves no triangle that can be placed: every
    # removal is refused before a segment is tested, so each result holds all
    # 24 MB and a call costs little beyond its buffers and the segment index.
    # With the NaN in the first point alone, each of the million vertices
    # would still build its plane, test its two neighbouring segments exactly
    # (the chain is flat) and walk the index down to the first segment before
    # being kept: three times as long, and none of it allocates.
    count = 1_000_000
    points = np.zeros((count, 3))
    points[:, 0] = np.arange(count)
    points[1::2, 1] = 1.0
    points[:, 2] = np.nan
    assert morvane.kmt(points, "open").shape == (count, 3)
    start = resident_bytes()
    for _ in range(40):
        result = morvane.kmt(points, "open")
        del result
    assert resident_bytes() - start < 200 * 2**20
