"""The conversion of input_data into frames (file names, (F, N, 3) and (N, 3)
float64 arrays), seen through write_xyz, which writes back every frame it got."""
import pathlib

import numpy as np
import pytest

import morvane
from support import xyz_text

NO_INPUT = "Expected input to be XYZ filename or NumPy array with shape (N, 3) / (F, N, 3)."
WRONG_SHAPE = "Expected array with shape (N, 3) or (F, N, 3)."


class NameStr(str):
    pass


class ArraySubclass(np.ndarray):
    pass


@pytest.fixture
def written(tmp_path):
    """The text that write_xyz produces for an input."""
    out = tmp_path / "out.xyz"

    def write(input_data):
        morvane.write_xyz(str(out), input_data)
        return out.read_text()

    return write


def sample(shape):
    return np.arange(np.prod(shape), dtype=np.float64).reshape(shape) * 0.25 - 3.0


def test_two_dimensional_array_is_one_frame(written):
    data = sample((4, 3))
    assert written(data) == xyz_text(data.tolist())


def test_three_dimensional_array_keeps_frame_and_point_order(written):
    data = sample((3, 2, 3))
    assert written(data) == xyz_text(*data.tolist())


@pytest.mark.parametrize("shape, text", [
    ((0, 5, 3), ""),
    ((4, 0, 3), "0\n\n" * 4),
    ((0, 3), "0\n\n"),
    ((0, 0, 3), ""),
])
def test_empty_shapes(written, shape, text):
    assert written(np.zeros(shape)) == text


def views():
    base3 = sample((4, 6, 3))
    base2 = sample((8, 3))
    readonly = sample((5, 3))
    readonly.flags.writeable = False
    unaligned_bytes = np.zeros(5 * 3 * 8 + 1, dtype=np.uint8)[1:]
    unaligned = unaligned_bytes.view(np.float64).reshape(5, 3)
    unaligned[...] = sample((5, 3))
    packed = np.zeros(6, dtype=[("tag", "u1"), ("xyz", "<f8", (3,))])
    packed["xyz"] = sample((6, 3))
    return {
        "every second row": base2[::2],
        "reversed rows": base2[::-1],
        "transposed (3, N)": sample((3, 7)).T,
        "fortran order": np.asfortranarray(base2),
        "read-only": readonly,
        "unaligned": unaligned,
        "record field": packed["xyz"],
        "strided frames": base3[::2, 1::2],
        "frames transposed": np.transpose(sample((6, 3, 4)), (2, 0, 1)),
        "reversed frames": base3[::-1, ::-1],
        "broadcast": np.broadcast_to(np.array([1.0, 2.0, 3.0]), (2, 4, 3)),
        "subclass": sample((2, 3, 3)).view(ArraySubclass),
        "subclass rows": base2.view(ArraySubclass)[1::3],
    }


@pytest.mark.parametrize("name", list(views()))
def test_views_read_like_their_contiguous_copy(written, name):
    view = views()[name]
    before = np.array(view, copy=True)
    got = written(view)
    assert got == written(np.ascontiguousarray(before))
    np.testing.assert_array_equal(np.asarray(view), before)


def test_str_subclass_names_a_file(tmp_path, written):
    source = tmp_path / "in.xyz"
    source.write_text("2\n\n1 1 2 3\n1 4 5 6\n")
    assert written(NameStr(str(source))) == xyz_text([(1, 2, 3), (4, 5, 6)])


def test_str_naming_a_missing_file(tmp_path, written):
    missing = str(tmp_path / "missing.xyz")
    with pytest.raises(FileNotFoundError) as caught:
        written(missing)
    assert str(caught.value) == f"Cannot open file: {missing}"


@pytest.mark.parametrize("input_data", [
    pytest.param(lambda d: str(d / "in.xyz").encode(), id="bytes"),
    pytest.param(lambda d: d / "in.xyz", id="path"),
    pytest.param(lambda d: str(d / "in\udc80.xyz"), id="lone surrogate"),
    pytest.param(lambda d: np.zeros((4, 3), dtype=np.float32), id="float32"),
    pytest.param(lambda d: np.zeros((4, 3), dtype=np.int64), id="int64"),
    pytest.param(lambda d: np.zeros((4, 3), dtype=object), id="object"),
    pytest.param(lambda d: np.zeros((4, 3), dtype=np.complex128), id="complex"),
    pytest.param(lambda d: np.zeros(4), id="(4,)"),
    pytest.param(lambda d: np.zeros((1, 2, 4, 3)), id="four dimensions"),
    pytest.param(lambda d: np.float64(1.0), id="scalar"),
    pytest.param(lambda d: [[0.0, 0.0, 0.0], [1.0, 1.0, 1.0]], id="nested list"),
    pytest.param(lambda d: ((0.0, 0.0, 0.0),), id="tuple"),
    pytest.param(lambda d: None, id="None"),
    pytest.param(lambda d: memoryview(np.zeros((4, 3))), id="memoryview"),
])
def test_refused_inputs(tmp_path, written, input_data):
    # A file that the refused names would reach if they were taken as names.
    (tmp_path / "in.xyz").write_text("0\n\n")
    with pytest.raises(RuntimeError) as caught:
        written(input_data(tmp_path))
    assert str(caught.value) == NO_INPUT


@pytest.mark.parametrize("shape", [(2, 4, 2), (4, 2), (3, 4), (2, 3, 0), (0, 4)])
def test_wrong_last_dimension(written, shape):
    with pytest.raises(RuntimeError) as caught:
        written(np.zeros(shape))
    assert str(caught.value) == WRONG_SHAPE


def test_values_copied_unchecked(written):
    data = np.array([[np.nan, np.inf, -np.inf], [-0.0, 1e300, -1e-300]])
    assert written(data) == (
        "2\n\n"
        "1\t       NaN\t       inf\t      -inf\n"
        f"1\t  -0.00000\t{1e300:.5f}\t  -0.00000\n")


@pytest.mark.parametrize("shape", [(10**5, 10**5, 3), (10**11, 3)])
def test_broadcast_view_beyond_memory_raises_memory_error(tmp_path, shape):
    # A zero-stride view holds three numbers but stands for hundreds of
    # gigabytes of points: copying it must fail cleanly, not exhaust memory.
    huge = np.broadcast_to(np.zeros(3), shape)
    out = tmp_path / "never.xyz"
    with pytest.raises(MemoryError):
        morvane.write_xyz(str(out), huge)
    assert not out.exists()
