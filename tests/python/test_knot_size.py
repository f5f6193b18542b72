"""knot_size: the knot types of knot_type, and each frame's knotted core.

The checks before the batch are those of knot_type; test_knot_type.py runs
its tables of them over both functions.
"""
from pathlib import Path

import numpy as np
import pytest

import morvane
from support import xyz_file
from test_knot_type import T_2_11, T_2_11_POLYNOMIAL, circle, frames_of, mixed_frames, torus_knot, trefoil

DATA = Path(__file__).resolve().parents[1] / "data"
THREE_KZN = DATA / "3kzn_A.xyz"
NO_CORE = [-1, -1, 0]


@pytest.fixture(autouse=True)
def plain_table(monkeypatch, tmp_path):
    monkeypatch.delenv("QUINDAR_ALEXANDER_TABLE", raising=False)
    monkeypatch.setenv("HOME", str(tmp_path / "home"))


def protein():
    return morvane.read_xyz(str(THREE_KZN))[0]


def check_core(core, n, chain_type):
    assert type(core) is list and len(core) == 3
    assert all(type(value) is int for value in core)
    start, end, size = core
    assert 0 <= start < n and 0 <= end < n
    if start <= end:
        assert size == end - start + 1
    else:
        # Only a ring's core may run over index 0.
        assert chain_type == "ring"
        assert size == end - start + 1 + n


def test_result_is_a_tuple_of_two_lists():
    result = morvane.knot_size(frames_of(trefoil(200), circle(200)))
    assert type(result) is tuple and len(result) == 2
    types, cores = result
    assert type(types) is list and type(cores) is list
    assert types == ["3_1", "1"]
    assert all(type(item) is str for item in types)
    check_core(cores[0], 200, "ring")
    assert cores[1] == NO_CORE


@pytest.mark.parametrize("threads", [None, 1, 3])
def test_no_frames_give_two_empty_lists(threads):
    assert morvane.knot_size(np.zeros((0, 9, 3)), threads=threads) == ([], [])
    assert morvane.knot_size(np.zeros((0, 0, 3)), "open", threads) == ([], [])


@pytest.mark.parametrize("chain_type", ["ring", "open"])
def test_unknot_has_no_core(chain_type):
    assert morvane.knot_size(circle(100), chain_type) == (["1"], [NO_CORE])
    assert morvane.knot_size(np.zeros((2, 3)), chain_type) == (["1"], [NO_CORE])
    assert morvane.knot_size(np.zeros((0, 3)), chain_type) == (["1"], [NO_CORE])


def test_polynomial_missing_from_the_table_has_no_core():
    assert morvane.knot_size(T_2_11) == ([T_2_11_POLYNOMIAL], [NO_CORE])


def test_table_name_without_underscore_has_no_core(monkeypatch, tmp_path):
    table = tmp_path / "table.txt"
    table.write_text("trefoil\t-1+t-t^2\n")
    monkeypatch.setenv("QUINDAR_ALEXANDER_TABLE", str(table))
    assert morvane.knot_size(trefoil(200)) == (["trefoil"], [NO_CORE])


def test_table_name_with_underscore_is_searched_for(monkeypatch, tmp_path):
    table = tmp_path / "table.txt"
    table.write_text(f"11_1\t{T_2_11_POLYNOMIAL}\n")
    monkeypatch.setenv("QUINDAR_ALEXANDER_TABLE", str(table))
    types, cores = morvane.knot_size(T_2_11)
    assert types == ["11_1"]
    check_core(cores[0], len(T_2_11), "ring")


@pytest.mark.parametrize("chain_type", ["ring", "open"])
def test_types_equal_those_of_knot_type(chain_type):
    frames = mixed_frames()
    types, cores = morvane.knot_size(frames, chain_type)
    assert types == morvane.knot_type(frames, chain_type)
    assert len(cores) == len(frames)
    for name, core, frame in zip(types, cores, frames):
        if "_" not in name:
            assert core == NO_CORE, name
        else:
            check_core(core, len(frame), chain_type)


@pytest.mark.parametrize("chain_type", ["ring", "open"])
def test_results_do_not_depend_on_the_pool(chain_type):
    frames = frames_of(*[trefoil(150, noise=0.05, seed=s) for s in range(6)],
                       torus_knot(2, 5, 150), circle(150))
    expected = morvane.knot_size(frames, chain_type)
    if chain_type == "ring":
        assert expected[0] == ["3_1"] * 6 + ["5_1", "1"]
    for threads in [1, 8]:
        assert morvane.knot_size(frames, chain_type, threads) == expected, threads


@pytest.mark.parametrize("chain_type", ["ring", "open"])
def test_real_protein_core(chain_type):
    chain = protein()
    types, cores = morvane.knot_size(chain, chain_type)
    assert types == ["3_1"]
    check_core(cores[0], len(chain), chain_type)
    # A deep trefoil: a fraction of the chain, well away from both ends.
    start, end, size = cores[0]
    assert start < end and 20 < size < len(chain) // 2
    assert morvane.knot_size(str(THREE_KZN), chain_type) == (types, cores)


@pytest.mark.parametrize("chain_type", ["ring", "open"])
def test_core_counts_the_input_points(chain_type):
    # Midpoints change neither the curve nor its reduced form, so a core
    # counted in reduced points would keep its size.
    chain = protein()
    doubled = np.empty((2 * len(chain) - 1, 3))
    doubled[0::2] = chain
    doubled[1::2] = (chain[:-1] + chain[1:]) / 2
    size = morvane.knot_size(chain, chain_type)[1][0][2]
    types, cores = morvane.knot_size(doubled, chain_type)
    assert types == ["3_1"]
    check_core(cores[0], len(doubled), chain_type)
    assert cores[0][2] > 1.5 * size


def test_ring_core_running_over_index_zero():
    chain = protein()
    n = len(chain)
    start, end, size = morvane.knot_size(chain)[1][0]
    assert start <= end
    # Rolled so that the middle of the core becomes index 0.
    shift = (start + end) // 2
    types, cores = morvane.knot_size(np.roll(chain, -shift, axis=0))
    assert types == ["3_1"]
    rolled_start, rolled_end, rolled_size = cores[0]
    assert rolled_start > rolled_end
    assert rolled_size == rolled_end - rolled_start + 1 + n
    check_core(cores[0], n, "ring")
    # The same stretch of the protein, seen from another starting point.
    assert abs(rolled_size - size) <= size // 4


def test_synthetic_ring_core_running_over_index_zero():
    chain = trefoil(300, noise=0.05)
    wrapped = []
    for shift in range(0, 300, 25):
        types, cores = morvane.knot_size(np.roll(chain, -shift, axis=0))
        assert types == ["3_1"]
        check_core(cores[0], 300, "ring")
        wrapped.append(cores[0][0] > cores[0][1])
    assert any(wrapped)


# ---------------------------------------------------------------- padded arrays

def open_trefoil(points):
    """A trefoil cut open away from its crossings: knotted as an open chain too."""
    u = np.linspace(np.pi, 3 * np.pi, points + 10, endpoint=False)
    curve = np.stack([np.sin(u) + 2 * np.sin(2 * u), np.cos(u) - 2 * np.cos(2 * u), -np.sin(3 * u)], axis=1)
    return curve[5:-5]


NAN_ROW = [np.nan, np.nan, np.nan]

# Frames shorter than the 140 points of the frame that follows them in the
# file, so that read_xyz pads them. Rows of NaN that are not at the end of a
# frame, and rows with only some NaN, are points of the file.
SHORT_FRAMES = {
    "closed trefoil": trefoil(100),
    "open trefoil": open_trefoil(100),
    "trefoil arc": trefoil(120)[10:110],
    "empty": np.zeros((0, 3)),
    "nan row inside": np.insert(trefoil(100), 50, NAN_ROW, axis=0),
    "last row partly nan": np.vstack([trefoil(100), [[np.nan, np.nan, 0.0]]]),
    "nan rows then a partly nan row": np.vstack([trefoil(100), [NAN_ROW, NAN_ROW, [np.nan, 1.0, np.nan]]]),
}


@pytest.mark.parametrize("chain_type", ["ring", "open"])
@pytest.mark.parametrize("name", SHORT_FRAMES)
def test_padded_array_gives_the_results_of_its_file(tmp_path, name, chain_type):
    short = SHORT_FRAMES[name]
    path = xyz_file(tmp_path / "frames.xyz", short, circle(140))
    padded = morvane.read_xyz(path)
    assert padded.shape == (2, 140, 3)
    expected = morvane.knot_size(path, chain_type)
    assert morvane.knot_size(padded, chain_type) == expected
    assert morvane.knot_type(padded, chain_type) == expected[0]
    # A frame taken alone from the padded array is padded too.
    assert morvane.knot_size(padded[0], chain_type) == ([expected[0][0]], [expected[1][0]])
    assert morvane.knot_type(padded[0], chain_type) == [expected[0][0]]
    assert expected[0][1] == "1"


@pytest.mark.parametrize("chain_type", ["ring", "open"])
def test_core_of_a_padded_frame_lies_inside_the_frame(tmp_path, chain_type):
    chains = [open_trefoil(100), circle(140), open_trefoil(120)]
    padded = morvane.read_xyz(xyz_file(tmp_path / "frames.xyz", *chains))
    types, cores = morvane.knot_size(padded, chain_type)
    assert types == ["3_1", "1", "3_1"]
    for name, core, chain in zip(types, cores, chains):
        if "_" in name:
            check_core(core, len(chain), chain_type)
        else:
            assert core == NO_CORE


def padded_frames(chains, rows):
    """The chains as the frames of an array of `rows` rows, shorter frames
    padded with rows of NaN."""
    frames = np.full((len(chains), rows, 3), np.nan)
    for frame, chain in zip(frames, chains):
        frame[:len(chain)] = chain
    return frames


def readme_trefoil():
    u = np.linspace(np.pi, 3 * np.pi, 120, endpoint=False)
    return np.stack([np.sin(u) + 2 * np.sin(2 * u), np.cos(u) - 2 * np.cos(2 * u), -np.sin(3 * u)], axis=1)


# Frames, the rows of the array that holds them, and their types as rings and
# as open chains (None where a NaN point, not the padding, decides them).
# Points with five decimals, as write_xyz writes them, so that the file holds
# the very points of the array and only its padding lines tell it apart.
WRITTEN_FRAMES = {
    "one padding row": ([readme_trefoil(), circle(121)], 121, ["3_1", "1"]),
    "many padding rows": ([readme_trefoil(), circle(240)], 240, ["3_1", "1"]),
    "padded after the longest frame too": ([circle(130), readme_trefoil()], 200, ["1", "3_1"]),
    "open trefoil": ([open_trefoil(100), circle(150)], 150, ["3_1", "1"]),
    "nan row inside": ([np.insert(readme_trefoil(), 60, NAN_ROW, axis=0), circle(200)], 200, None),
    "last row partly nan": ([np.vstack([readme_trefoil(), [[np.nan, np.nan, 0.0]]]), circle(200)], 200, None),
    "empty frame": ([np.zeros((0, 3)), readme_trefoil()], 120, ["1", "3_1"]),
}


@pytest.mark.parametrize("chain_type", ["ring", "open"])
@pytest.mark.parametrize("name", WRITTEN_FRAMES)
def test_file_written_from_a_padded_array_gives_the_results_of_the_array(tmp_path, name, chain_type):
    chains, rows, types = WRITTEN_FRAMES[name]
    array = padded_frames([np.round(chain, 5) for chain in chains], rows)
    path = str(tmp_path / "written.xyz")
    morvane.write_xyz(path, array)
    # The file holds the padding as lines of NaN.
    assert morvane.read_xyz(path).shape == array.shape
    expected = morvane.knot_size(array, chain_type)
    if types is not None:
        assert expected[0] == types
    assert morvane.knot_size(path, chain_type) == expected
    assert morvane.knot_type(path, chain_type) == expected[0]
    for knot, core, chain in zip(*expected, chains):
        if "_" in knot:
            check_core(core, len(chain), chain_type)
