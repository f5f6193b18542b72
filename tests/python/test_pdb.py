import math
import os
import socket
from pathlib import Path

import numpy as np
import pytest

import morvane
from support import call_through_fifo

DATA_DIR = Path(__file__).resolve().parents[1] / "data"
NO_RECORDS = "No ATOM/HETATM records found in PDB file."
BAD_FILTER = "Invalid atom_filter. Expected 'all' or 'ca'."


def pdb_line(record="ATOM", name=" CA ", x="0.000", y="0.000", z="0.000", *,
             serial=1, residue="ALA", chain="A", seq=1, element="C", end="\n"):
    """One record in the format's fixed columns: name 13-16, x 31-38, y 39-46, z 47-54."""
    if not isinstance(x, str):
        x, y, z = (f"{v:.3f}" for v in (x, y, z))
    line = (f"{record:<6}{serial:>5} {name:<4} {residue:>3} {chain}{seq:>4}    "
            f"{x:>8}{y:>8}{z:>8}{1.0:>6.2f}{0.0:>6.2f}          {element:>2}")
    assert len(line) == 78
    return line + end


def atom(x, y=0.0, z=0.0, name=" CA ", record="ATOM"):
    return pdb_line(record, name, x, y, z)


@pytest.fixture
def pdb(tmp_path):
    """Writes the text (or bytes) to a file and returns its name."""
    count = 0

    def write(content):
        nonlocal count
        count += 1
        path = tmp_path / f"case{count}.pdb"
        if isinstance(content, str):
            content = content.encode()
        path.write_bytes(content)
        return str(path)

    return write


def read(path, *args, **kwargs):
    result = morvane.read_pdb(path, *args, **kwargs)
    assert isinstance(result, np.ndarray)
    assert result.dtype == np.float64
    assert result.ndim == 3 and result.shape[2] == 3
    assert result.flags.c_contiguous and result.flags.writeable
    return result


def xs(result):
    """The x coordinates of each frame, padding dropped, as plain lists."""
    return [[float(v) for v in frame[:, 0] if not math.isnan(v)] for frame in result]


def raises(cls, message, path, *args):
    with pytest.raises(cls) as info:
        morvane.read_pdb(path, *args)
    assert type(info.value) is cls
    assert str(info.value) == message


def test_reads_fixed_columns(pdb):
    path = pdb("HEADER    TEST\n" + pdb_line(x="-11.104", y="6.134", z="1e2")
               + atom(1.5, -2.25, 3.0, name=" N  ") + "END\n")
    result = read(path)
    assert result.shape == (1, 2, 3)
    np.testing.assert_array_equal(result[0], [[-11.104, 6.134, 100.0], [1.5, -2.25, 3.0]])


@pytest.mark.parametrize("text, expected", [
    pytest.param(atom(1) + atom(2) + atom(3), [[1, 2, 3]], id="no-model"),
    pytest.param(atom(1) + "MODEL        1\n" + atom(2) + "ENDMDL\n" + "MODEL        2\n" + atom(3) + "ENDMDL\n",
                 [[1, 2], [3]], id="leading-atoms-then-models"),
    pytest.param("MODEL        1\n" + atom(1) + "MODEL        2\n" + atom(2) + "MODEL        1\n" + atom(3),
                 [[1, 3], [2]], id="repeated-number-merges"),
    pytest.param("MODEL        0\n" + atom(1) + "MODEL        1\n" + atom(2), [[1, 2]], id="zero-is-one"),
    pytest.param("MODEL +002\n" + atom(1), [[], [1]], id="plus-and-zeros"),
    pytest.param("MODEL\n" + atom(1) + "MODEL\n" + atom(2), [[1], [2]], id="no-number-appends"),
    pytest.param("MODEL 1\n" + atom(1) + "MODEL x1\n" + atom(2) + "MODEL 1x\n" + atom(3)
                 + "MODEL -1\n" + atom(4) + "MODEL 18446744073709551616\n" + atom(5),
                 [[1], [2], [3], [4], [5]], id="junk-number-appends"),
    pytest.param("MODEL        2 and more text 7\n" + atom(1), [[], [1]], id="first-token-only"),
    pytest.param("MODEL 1\n" + atom(1) + "TER\n" + "ENDMDL\n" + atom(2) + "END\n", [[1, 2]], id="endmdl-ter-ignored"),
    pytest.param(atom(1) + atom(2, record="atom") + atom(3, record="Hetatm") + "model 4\n"
                 + atom(4, record="ATOMX") + atom(5, record="HETATM") + atom(6, record="HETAT"),
                 [[1, 4, 5]], id="record-names"),
    pytest.param(pdb_line(x="1.5", y="2", z="3", end="\r\n") + "MODEL 2\r\n" + pdb_line(x="4", y="5", z="6", end="\r\n"),
                 [[1.5], [4]], id="crlf"),
])
def test_frames(pdb, text, expected):
    assert xs(read(pdb(text))) == expected


def test_model_three_first_leaves_two_nan_frames(pdb):
    result = read(pdb("MODEL        3\n" + atom(1, 2, 3) + atom(4, 5, 6)))
    assert result.shape == (3, 2, 3)
    assert np.isnan(result[:2]).all()
    np.testing.assert_array_equal(result[2], [[1, 2, 3], [4, 5, 6]])


def test_shorter_frames_padded_with_nan(pdb):
    result = read(pdb("MODEL 1\n" + atom(1) + atom(2) + atom(3) + "MODEL 2\n" + atom(4) + "MODEL 3\n"))
    assert result.shape == (3, 3, 3)
    np.testing.assert_array_equal(result[0, :, 0], [1, 2, 3])
    assert result[1, 0, 0] == 4
    assert np.isnan(result[1, 1:]).all()
    assert np.isnan(result[2]).all()


@pytest.mark.parametrize("text, expected", [
    pytest.param(atom(1, record="HETATM") + atom(2, name=" CB ", record="HETATM"), [[1]], id="hetatm"),
    pytest.param(pdb_line(name="CA", x="1") + pdb_line(name="  CA", x="2") + pdb_line(name=" CA ", x="3"),
                 [[1, 2, 3]], id="blanks-around-ca"),
    pytest.param(pdb_line(name=" CB ", x="junk", y="", z="") + pdb_line(name=" ca ", x="x", y="y", z="z")
                 + pdb_line(name=" C A", x="?") + "ATOM      1 CA\n" + "ATOM\n" + atom(7),
                 [[7]], id="dropped-without-reading-coordinates"),
    pytest.param(atom(1, name=" CB ") + "MODEL 2\n" + atom(2), [[], [2]], id="dropped-record-makes-frame-zero"),
    pytest.param("MODEL 1\n" + atom(1) + "MODEL 2\n" + atom(2, name=" N  "), [[1], []], id="model-without-ca"),
])
def test_ca_filter(pdb, text, expected):
    assert xs(read(pdb(text), "ca")) == expected


@pytest.mark.parametrize("spelling", ["all", "ALL", "All", "aLl"])
def test_all_filter_spellings(pdb, spelling):
    path = pdb(atom(1, name=" N  ") + atom(2))
    assert xs(read(path, spelling)) == [[1, 2]]
    assert xs(read(path, atom_filter=spelling)) == [[1, 2]]


@pytest.mark.parametrize("spelling", ["ca", "CA", "Ca", "cA"])
def test_ca_filter_spellings(pdb, spelling):
    assert xs(read(pdb(atom(1, name=" N  ") + atom(2)), spelling)) == [[2]]


def test_default_filter_is_all(pdb):
    assert xs(read(pdb(atom(1, name=" N  ") + atom(2)))) == [[1, 2]]
    assert xs(morvane.read_pdb(filename=pdb(atom(1, name=" O  ")))) == [[1]]


@pytest.mark.parametrize("spelling", ["all ", " ca", "c", "", "xyz", "alla", "c\u0430", "ALL\u00a0"])
def test_bad_filter(pdb, spelling):
    raises(ValueError, BAD_FILTER, pdb(atom(1)), spelling)


@pytest.mark.parametrize("spelling", ["all", "xyz"])
def test_missing_file_comes_before_the_filter(tmp_path, spelling):
    missing = str(tmp_path / "missing.pdb")
    raises(FileNotFoundError, f"Cannot open file: {missing}", missing, spelling)


def test_missing_file_name_unchanged(tmp_path):
    raises(FileNotFoundError, "Cannot open file: no/such/../file.pdb", "no/such/../file.pdb")
    dangling = tmp_path / "dangling.pdb"
    dangling.symlink_to(tmp_path / "nowhere.pdb")
    raises(FileNotFoundError, f"Cannot open file: {dangling}", str(dangling))


def test_name_with_nul_names_no_file(pdb):
    # The part before the NUL names a readable file; it must not be read.
    path = pdb(atom(1))
    with pytest.raises(FileNotFoundError) as info:
        morvane.read_pdb(path + "\0.pdb")
    assert str(info.value).startswith(f"Cannot open file: {path}")
    raises(FileNotFoundError, "Cannot open file: ", "")


def test_name_with_nul_in_the_message(pdb):
    path = pdb(atom(1))
    raises(FileNotFoundError, f"Cannot open file: {path}\0.pdb", path + "\0.pdb")


def test_symbolic_link_is_followed(pdb, tmp_path):
    link = tmp_path / "link.pdb"
    link.symlink_to(pdb(atom(5)))
    assert xs(read(str(link))) == [[5]]


def test_str_subclass_file_name(pdb):
    class Name(str):
        pass

    assert xs(read(Name(pdb(atom(3))), Name("CA"))) == [[3]]


def test_directory_exists_but_cannot_be_read(tmp_path):
    raises(RuntimeError, "Is a directory (os error 21)", str(tmp_path))


def test_socket_exists_but_cannot_be_opened(tmp_path):
    path = tmp_path / "socket.pdb"
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as server:
        server.bind(str(path))
        raises(RuntimeError, "No such device or address (os error 6)", str(path))


@pytest.mark.skipif(hasattr(os, "geteuid") and os.geteuid() == 0, reason="permissions do not bind root")
def test_unreadable_file(pdb):
    path = pdb(atom(1))
    os.chmod(path, 0)
    raises(RuntimeError, "Permission denied (os error 13)", path)




@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="needs FIFOs")
def test_fifo_fed_by_a_thread_of_the_same_process(tmp_path):
    got = call_through_fifo(tmp_path / "fifo.pdb", atom(-11.104, 6.134, 1.5), 'morvane.read_pdb(path, "ca")')
    assert got == ["float64", [1, 1, 3], [[[-11.104, 6.134, 1.5]]]]


@pytest.mark.parametrize("text, message", [
    pytest.param("", NO_RECORDS, id="empty"),
    pytest.param("\n\n", NO_RECORDS, id="blank-lines"),
    pytest.param("MODEL 1\nENDMDL\nMODEL 2\nTER\nENDMDL\nEND\n", NO_RECORDS, id="only-other-records"),
    pytest.param(atom(1, record="atom"), NO_RECORDS, id="lower-case-only"),
    pytest.param("HEADER\n\n" + atom(1) + "REMARK\n\n" + pdb_line(x="1", y="x", z="2"),
                 "Invalid y at PDB line 6: invalid float literal", id="line-numbers"),
    pytest.param(pdb_line(x="", y="junk", z=""), "Invalid x at PDB line 1: cannot parse float from empty string",
                 id="blank-x-first"),
    pytest.param(pdb_line(x="1", y="2", z="3z"), "Invalid z at PDB line 1: invalid float literal", id="junk-z"),
    pytest.param(pdb_line(x="1", y="1 2", z="3"), "Invalid y at PDB line 1: invalid float literal", id="inner-blank"),
    pytest.param(pdb_line(x="0x10", y="2", z="3"), "Invalid x at PDB line 1: invalid float literal", id="hex"),
    pytest.param(pdb_line("HETATM", x="1", y="2", z=""), "Invalid z at PDB line 1: cannot parse float from empty string",
                 id="blank-hetatm"),
    pytest.param(pdb_line("ATOMX", x="1", y="", z="3"), "Invalid y at PDB line 1: cannot parse float from empty string",
                 id="atomx"),
    pytest.param("ATOM      1  N   ALA A   1      11.104   6.134\n",
                 "Invalid z at PDB line 1: cannot parse float from empty string", id="short-line"),
    # z would need bytes 46..54; the line ends at byte 53 with its line feed.
    pytest.param("ATOM      1  N   ALA A   1      11.104   6.134  -6.5\n",
                 "Invalid z at PDB line 1: cannot parse float from empty string", id="field-partly-there"),
    pytest.param("ATOM\n", "Invalid x at PDB line 1: cannot parse float from empty string", id="bare-record"),
    pytest.param(atom(1) + "REMARK caf\xe9\n".encode("latin-1").decode("utf-8", "surrogateescape"),
                 "stream did not contain valid UTF-8", id="invalid-utf8"),
    pytest.param(atom(1) + "MODEL 18446744073709551615\n",
                 "Invalid MODEL number at PDB line 2: 18446744073709551615 exceeds the limit of 1000000",
                 id="huge-model-number"),
    pytest.param("REMARK\nMODEL +1000001 junk\n" + atom(1),
                 "Invalid MODEL number at PDB line 2: 1000001 exceeds the limit of 1000000", id="above-limit"),
])
def test_failures(pdb, text, message):
    raises(RuntimeError, message, pdb(text.encode("utf-8", "surrogateescape")))


def test_ca_filter_reads_short_ca_line_and_fails(pdb):
    raises(RuntimeError, "Invalid y at PDB line 2: cannot parse float from empty string",
           pdb(atom(1) + "ATOM      2  CA  ALA A   2      11.104\n"), "ca")


def test_no_ca_atoms(pdb):
    raises(RuntimeError, NO_RECORDS, pdb(atom(1, name=" N  ") + atom(2, name=" CB ")), "ca")


def test_invalid_utf8_anywhere_fails_even_after_the_atoms(pdb):
    raises(RuntimeError, "stream did not contain valid UTF-8", pdb(atom(1).encode() + b"END\n\xc3"), "ca")


def test_model_number_at_the_limit(pdb):
    result = read(pdb("MODEL 1000000\n" + atom(1)))
    assert result.shape == (1_000_000, 1, 3)
    assert result[-1, 0, 0] == 1
    assert np.isnan(result[:-1]).all()


def test_padding_beyond_memory_raises_memory_error(pdb):
    # A small file: 2,000 atoms, then a model number that pads every earlier
    # frame to that length, some 48 GB of NaN. It must end in MemoryError,
    # not in the system killing the process.
    text = "".join(atom(i % 100) for i in range(2000)) + "MODEL 1000000\n"
    with pytest.raises(MemoryError):
        morvane.read_pdb(pdb(text))


@pytest.mark.parametrize("field, check", [
    ("nan", math.isnan), ("NaN", math.isnan), ("-nan", math.isnan),
    ("inf", lambda v: v == math.inf), ("-INF", lambda v: v == -math.inf), ("Infinity", lambda v: v == math.inf),
    ("1e400", lambda v: v == math.inf), ("-1e400", lambda v: v == -math.inf),
    ("1e-400", lambda v: v == 0 and math.copysign(1, v) == 1),
    ("-1e-400", lambda v: v == 0 and math.copysign(1, v) == -1),
    ("+.5", lambda v: v == 0.5), ("5.", lambda v: v == 5.0), ("1E+2", lambda v: v == 100.0),
])
def test_special_coordinate_values(pdb, field, check):
    result = read(pdb(pdb_line(x="1", y=field, z="2")))
    assert result.shape == (1, 1, 3)
    assert check(result[0, 0, 1])
    assert result[0, 0, 0] == 1 and result[0, 0, 2] == 2


def test_coordinates_are_the_nearest_doubles(pdb):
    fields = ["0.1", "-0.3", "123.457", "-9999.99", "1e-5", "0.0001", "-0", "2.675"]
    text = "".join(pdb_line(x=v, y=v, z=v) for v in fields)
    result = read(pdb(text))
    for row, v in zip(result[0], fields):
        assert row.tolist() == [float(v)] * 3


def test_lines_longer_than_the_read_buffer(pdb):
    remark = "REMARK " + "x" * 20000 + "\n"
    text = remark + atom(1) + remark + "MODEL 2\n" + remark + atom(2) + remark
    assert xs(read(pdb(text))) == [[1], [2]]
    raises(RuntimeError, "Invalid x at PDB line 8: cannot parse float from empty string",
           pdb(text + pdb_line(x="")))


def test_columns_count_bytes(pdb):
    # Two two-byte characters before the name: by characters the name and the
    # coordinates would sit two columns further right.
    line = "ATOM  \u00e9\u00e9 1 CA  ALA A   1      11.104   6.134  -6.504  1.00  0.00           C\n"
    assert line.encode()[12:16] == b" CA " and line.encode()[30:38] == b"  11.104"
    assert read(pdb(line), "ca").tolist() == [[[11.104, 6.134, -6.504]]]


def test_multibyte_characters_cut_by_the_columns(pdb):
    # "é" is two bytes; placed at bytes 15-16 of the name columns, or 29-30
    # at the start of x, it has a column boundary inside it.
    name_cut = "ATOM      1  CA\u00e9ALA A   1      11.104   6.134  -6.504\n"
    assert name_cut.encode()[16] == 0xA9
    raises(RuntimeError, NO_RECORDS, pdb(name_cut), "ca")
    x_cut = "ATOM      1  CA  ALA A   1   \u00e9  1.000   2.000   3.000\n"
    assert x_cut.encode()[30] == 0xA9
    raises(RuntimeError, "Invalid x at PDB line 1: cannot parse float from empty string", pdb(x_cut))


def test_unicode_white_space_in_fields_and_model_records(pdb):
    x = "\u30002.5\u00a0"  # 3 + 3 + 2 bytes
    line = "ATOM      1  CA  ALA A   1      " [:30] + x + "   1.000   2.000\n"
    text = "MODEL\u20032\u2028more\n" + line
    assert xs(read(pdb(text))) == [[], [2.5]]


def test_nothing_is_kept_between_calls(pdb):
    path = pdb("MODEL 2\n" + atom(1))
    first = read(path)
    first[...] = 0
    second = read(path)
    assert second.shape == (2, 1, 3)
    assert np.isnan(second[0]).all() and second[1, 0, 0] == 1


@pytest.mark.parametrize("call, cls, message", [
    (lambda: morvane.read_pdb(), TypeError, "read_pdb() missing 1 required positional argument: 'filename'"),
    (lambda: morvane.read_pdb("a", "all", 3), TypeError,
     "read_pdb() takes from 1 to 2 positional arguments but 3 were given"),
    (lambda: morvane.read_pdb("a", filter="ca"), TypeError, "read_pdb() got an unexpected keyword argument 'filter'"),
    (lambda: morvane.read_pdb("a", filename="a"), TypeError, "read_pdb() got multiple values for argument 'filename'"),
    (lambda: morvane.read_pdb(None), TypeError, "argument 'filename': 'NoneType' object cannot be cast as 'str'"),
    (lambda: morvane.read_pdb(Path("a.pdb")), TypeError,
     "argument 'filename': 'PosixPath' object cannot be cast as 'str'"),
    (lambda: morvane.read_pdb(b"a.pdb"), TypeError, "argument 'filename': 'bytes' object cannot be cast as 'str'"),
    (lambda: morvane.read_pdb("missing.pdb", None), TypeError,
     "argument 'atom_filter': 'NoneType' object cannot be cast as 'str'"),
    (lambda: morvane.read_pdb("missing.pdb", atom_filter=1), TypeError,
     "argument 'atom_filter': 'int' object cannot be cast as 'str'"),
])
def test_argument_errors(call, cls, message):
    with pytest.raises(cls) as info:
        call()
    assert type(info.value) is cls
    assert str(info.value) == message


def test_lone_surrogate_file_name():
    with pytest.raises(UnicodeEncodeError):
        morvane.read_pdb("bad\udc80.pdb")


def test_docstring():
    assert morvane.read_pdb.__text_signature__ == '(filename, atom_filter="all")'
    assert morvane.read_pdb.__doc__ == (
        "Read PDB file into a NumPy array with shape `(frames, atoms, 3)`.\n\n"
        "If frames have different atom counts, shorter frames are padded with `NaN`.")


# Two models of a tripeptide, as a structure file of an NMR ensemble lays
# them out: header records, then each model's atoms between MODEL and ENDMDL,
# TER at the chain's end, with the second model one atom short.
RESIDUES = [("MET", 1), ("LYS", 2), ("GLY", 3)]
BACKBONE = [(" N  ", "N"), (" CA ", "C"), (" C  ", "C"), (" O  ", "O")]


def protein_models():
    models = []
    for m in range(2):
        atoms = []
        for r, (residue, seq) in enumerate(RESIDUES):
            for a, (name, element) in enumerate(BACKBONE):
                atoms.append((residue, seq, name, element,
                              (10.0 * m + 3.8 * r + 0.5 * a, -1.25 * a + m, 0.125 * r - 2.0 * m)))
        models.append(atoms)
    del models[1][-1]  # the last oxygen is missing from model 2
    return models


def protein_text():
    lines = ["HEADER    DE NOVO PROTEIN                         01-JAN-00   XXXX              \n",
             "REMARK   2 RESOLUTION. NOT APPLICABLE.                                       \n",
             "SEQRES   1 A    3  MET LYS GLY                                               \n"]
    for m, atoms in enumerate(protein_models(), start=1):
        lines.append(f"MODEL     {m:>4}                                                                  \n")
        for serial, (residue, seq, name, element, (x, y, z)) in enumerate(atoms, start=1):
            lines.append(pdb_line("ATOM", name, x, y, z, serial=serial, residue=residue, seq=seq, element=element))
        lines.append(f"TER   {len(atoms) + 1:>5}      GLY A   3                                                      \n")
        lines.append("ENDMDL                                                                          \n")
    lines.append("END                                                                             \n")
    return "".join(lines)


def test_multi_model_protein(pdb):
    path = pdb(protein_text())
    models = protein_models()
    everything = read(path)
    assert everything.shape == (2, 12, 3)
    for frame, atoms in zip(everything, models):
        expected = [[float(f"{v:.3f}") for v in xyz] for *_, xyz in atoms]
        np.testing.assert_array_equal(frame[:len(atoms)], expected)
    assert np.isnan(everything[1, 11]).all()

    ca = read(path, "ca")
    assert ca.shape == (2, 3, 3)
    for frame, atoms in zip(ca, models):
        expected = [[float(f"{v:.3f}") for v in xyz] for _, _, name, _, xyz in atoms if name == " CA "]
        np.testing.assert_array_equal(frame, expected)


REAL_FILES = [("4ypz_A.pdb", 246, 1889, "3_1"), ("3ulk_A.pdb", 500, 3880, "4_1")]


@pytest.mark.parametrize("name, ca_count, all_count, knot", REAL_FILES)
def test_real_protein_chains(name, ca_count, all_count, knot):
    path = DATA_DIR / name
    ca = read(str(path), "ca")
    assert ca.shape == (1, ca_count, 3)
    assert np.isfinite(ca).all()
    assert read(str(path)).shape == (1, all_count, 3)
    # Consecutive CA atoms of a protein lie about 3.8 angstroms apart.
    steps = np.linalg.norm(np.diff(ca[0], axis=0), axis=1)
    assert np.median(steps) == pytest.approx(3.8, abs=0.1)

    try:
        types = [morvane.knot_type(ca, chain_type) for chain_type in ("ring", "open")]
    except BaseException as error:  # a stub may raise the fault class, which is not an Exception
        if "not implemented" in str(error):
            pytest.skip("knot_type is not implemented yet")
        raise
    assert types == [[knot], [knot]]
