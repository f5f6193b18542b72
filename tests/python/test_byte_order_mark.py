"""A UTF-8 byte-order mark at the very start of a file that the module reads
(an XYZ file, a PDB file, a knot table file) is skipped; anywhere else its
bytes are text, read as any other text."""
import math

import pytest

import morvane
from support import xyz_text
from test_knot_type import T_2_11, T_2_11_POLYNOMIAL, frames_of, trefoil
from test_pdb import atom

MARK = "\ufeff"
BAD_COUNT = "failed to parse data: invalid point count: invalid digit found in string"
TABLE = f"torus\t{T_2_11_POLYNOMIAL}\ntrefoil -1+t-t^2\n"
# T(2, 11) and a trefoil, of one length so that they form one array.
CHAINS = frames_of(T_2_11, trefoil(400))


def plain(array):
    """The frames as lists, NaN as None, so that results compare with ==."""
    return [[[None if math.isnan(v) else v for v in row] for row in frame] for frame in array.tolist()]


def outcome(read):
    try:
        return read()
    except RuntimeError as error:
        return ("RuntimeError", str(error))


def read_xyz(path, monkeypatch):
    return outcome(lambda: plain(morvane.read_xyz(path)))


def read_pdb_all(path, monkeypatch):
    return outcome(lambda: plain(morvane.read_pdb(path)))


def read_pdb_ca(path, monkeypatch):
    return outcome(lambda: plain(morvane.read_pdb(path, "ca")))


def read_table(path, monkeypatch):
    """The names that the table file gives T(2, 11) and a trefoil."""
    monkeypatch.setenv("QUINDAR_ALEXANDER_TABLE", path)
    return outcome(lambda: morvane.knot_type(CHAINS))


@pytest.fixture(autouse=True)
def no_per_user_table(monkeypatch, tmp_path):
    monkeypatch.delenv("QUINDAR_ALEXANDER_TABLE", raising=False)
    monkeypatch.setenv("HOME", str(tmp_path / "home"))


def write(path, text):
    path.write_bytes(text.encode())
    return str(path)


@pytest.mark.parametrize("reader, text, expected", [
    pytest.param(read_xyz, xyz_text([(1, 2, 3), (4, 5, 6)], [(7, 8, 9)]),
                 [[[1, 2, 3], [4, 5, 6]], [[7, 8, 9], [None] * 3]], id="xyz"),
    pytest.param(read_xyz, "\n\n2\n\n1 1 2 3\n1 4 5 6\n", [[[1, 2, 3], [4, 5, 6]]], id="xyz-blank-lines-first"),
    pytest.param(read_pdb_all, atom(1, 2, 3, name=" N  ") + atom(4, 5, 6) + "MODEL 2\n" + atom(7, 8, 9),
                 [[[1, 2, 3], [4, 5, 6]], [[7, 8, 9], [None] * 3]], id="pdb-first-atom"),
    pytest.param(read_pdb_ca, atom(1, 2, 3) + atom(4, 5, 6, name=" CB ") + atom(7, 8, 9),
                 [[[1, 2, 3], [7, 8, 9]]], id="pdb-first-atom-ca"),
    pytest.param(read_pdb_all, "MODEL 2\n" + atom(1, 2, 3), [[[None] * 3], [[1, 2, 3]]], id="pdb-first-model"),
    pytest.param(read_table, TABLE, ["torus", "trefoil"], id="table"),
    pytest.param(read_table, "\n" + TABLE, ["torus", "trefoil"], id="table-blank-line-first"),
])
def test_mark_at_the_start_is_skipped(tmp_path, monkeypatch, reader, text, expected):
    without = reader(write(tmp_path / "without.txt", text), monkeypatch)
    with_mark = reader(write(tmp_path / "with.txt", MARK + text), monkeypatch)
    assert without == expected
    assert with_mark == expected


@pytest.mark.parametrize("reader, text, expected", [
    pytest.param(read_xyz, "1\n\n1 0 0 0\n" + MARK + "1\n\n1 0 0 0\n", ("RuntimeError", BAD_COUNT),
                 id="xyz-second-frame"),
    pytest.param(read_xyz, "\n" + MARK + "1\n\n1 0 0 0\n", ("RuntimeError", BAD_COUNT), id="xyz-after-blank-line"),
    pytest.param(read_xyz, MARK * 2 + "1\n\n1 0 0 0\n", ("RuntimeError", BAD_COUNT), id="xyz-second-mark"),
    # The mark stands where the record name should: not an atom record.
    pytest.param(read_pdb_all, atom(1) + MARK + atom(2) + atom(3), [[[1, 0, 0], [3, 0, 0]]], id="pdb-second-line"),
    pytest.param(read_pdb_all, MARK * 2 + atom(1) + atom(2), [[[2, 0, 0]]], id="pdb-second-mark"),
    pytest.param(read_pdb_all, MARK * 2 + atom(1),
                 ("RuntimeError", "No ATOM/HETATM records found in PDB file."), id="pdb-nothing-left"),
    # The mark is no white space: it becomes part of the name.
    pytest.param(read_table, "trefoil -1+t-t^2\n" + MARK + f"torus\t{T_2_11_POLYNOMIAL}\n",
                 [MARK + "torus", "trefoil"], id="table-second-line"),
    pytest.param(read_table, MARK * 2 + TABLE, [MARK + "torus", "trefoil"], id="table-second-mark"),
])
def test_mark_elsewhere_is_text(tmp_path, monkeypatch, reader, text, expected):
    assert reader(write(tmp_path / "file.txt", text), monkeypatch) == expected


@pytest.mark.parametrize("function_name", ["knot_type", "knot_size"])
def test_marked_xyz_file_as_knot_input(tmp_path, function_name):
    text = xyz_text(trefoil(120).tolist())
    without = getattr(morvane, function_name)(write(tmp_path / "without.xyz", text))
    with_mark = getattr(morvane, function_name)(write(tmp_path / "with.xyz", MARK + text))
    assert with_mark == without
