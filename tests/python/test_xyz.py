"""read_xyz and write_xyz: XYZ files in and out, their failures and file handling."""
import os
import pathlib
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import morvane
from support import call_through_fifo, xyz_text

QUIET_NAN_BITS = 0x7FF8000000000000
NO_INPUT = "Expected input to be XYZ filename or NumPy array with shape (N, 3) / (F, N, 3)."


def write_text(path, text):
    pathlib.Path(path).write_bytes(text.encode() if isinstance(text, str) else text)


def read_text(path):
    return pathlib.Path(path).read_bytes().decode()


# ---------------------------------------------------------------- read_xyz

def test_read_pads_shorter_frames_with_quiet_nan(tmp_path):
    path = tmp_path / "two.xyz"
    write_text(path, "3\nfirst\n1 0 0 0\n1 1 0 0\n1 2 0 0\n"
                     "5\nsecond\n" + "".join(f"C {i} {i + 0.5} -{i}\n" for i in range(5)))
    result = morvane.read_xyz(str(path))
    assert result.shape == (2, 5, 3)
    assert result.dtype == np.float64
    assert result.flags.c_contiguous and result.flags.writeable
    np.testing.assert_array_equal(result[0, :3], [[0, 0, 0], [1, 0, 0], [2, 0, 0]])
    np.testing.assert_array_equal(result[1], [[i, i + 0.5, -i] for i in range(5)])
    padding = result[0, 3:].view(np.uint64)
    assert (padding == QUIET_NAN_BITS).all()


@pytest.mark.parametrize("text, shape", [
    ("", (0, 0, 3)),
    ("\n \n\r\n\t\n", (0, 0, 3)),
    ("0\n\n", (1, 0, 3)),
    ("0\n\n\n\n0\ncomment\n", (2, 0, 3)),
])
def test_read_shapes(tmp_path, text, shape):
    path = tmp_path / "frames.xyz"
    write_text(path, text)
    assert morvane.read_xyz(str(path)).shape == shape


def test_read_empty_frame_is_all_nan(tmp_path):
    path = tmp_path / "frames.xyz"
    write_text(path, "0\n\n2\n\n1 1 2 3\n1 4 5 6")
    result = morvane.read_xyz(str(path))
    assert (result[0].view(np.uint64) == QUIET_NAN_BITS).all()
    np.testing.assert_array_equal(result[1], [[1, 2, 3], [4, 5, 6]])


def test_read_number_forms(tmp_path):
    path = tmp_path / "forms.xyz"
    write_text(path, "+3 \r\n\r\nX nan INF -Infinity extra\r\n1\u00a05.\u00a0.5\u00a01e3\n1 -0 1E-400 -1e400")
    result = morvane.read_xyz(str(path))
    assert result.shape == (1, 3, 3)
    assert np.isnan(result[0, 0, 0])
    assert result[0, 0, 1] == np.inf and result[0, 0, 2] == -np.inf
    np.testing.assert_array_equal(result[0, 1], [5.0, 0.5, 1000.0])
    assert np.signbit(result[0, 2, 0]) and result[0, 2, 0] == 0
    assert result[0, 2, 1] == 0 and result[0, 2, 2] == -np.inf


@pytest.mark.parametrize("name", ["missing.xyz", "no/such/dir/missing.xyz", "nul\0name.xyz"])
def test_read_missing_file(tmp_path, monkeypatch, name):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(FileNotFoundError) as caught:
        morvane.read_xyz(name)
    assert str(caught.value) == f"Cannot open file: {name}"


def test_read_directory(tmp_path):
    with pytest.raises(RuntimeError) as caught:
        morvane.read_xyz(str(tmp_path))
    assert str(caught.value) == "I/O error: Is a directory (os error 21)"


@pytest.mark.parametrize("text, message", [
    ("0", "unexpected EOF after XYZ point count"),
    ("3\n\n1 0 0 0\n1 0 0 0\n", "unexpected EOF in XYZ data line 3"),
    ("18446744073709551615\n\n1 0 0 0\n", "unexpected EOF in XYZ data line 2"),
    ("-1\n\n", "invalid point count: invalid digit found in string"),
    ("3.0\n\n", "invalid point count: invalid digit found in string"),
    # A byte-order mark is skipped only at the very start of the file.
    ("\n\ufeff3\n\n", "invalid point count: invalid digit found in string"),
    ("18446744073709551616\n\n", "invalid point count: number too large to fit in target type"),
    ("1\n\n1 2 3\n", "line 3: expected 'type x y z', got '1 2 3'"),
    ("2\n\n1 0 0 0\n\n", "line 4: expected 'type x y z', got ''"),
    ("1\n\n1 1,5 0 0\n", "bad x at line 3: invalid float literal"),
    ("1\n\n1 0 0x1 0\n", "bad y at line 3: invalid float literal"),
    ("1\n\n1 0 0 _1\n", "bad z at line 3: invalid float literal"),
    ("1\n\n1 0 0 0\n\n2\n\n1 0 0 0\n1 a 0 0\n", "bad x at line 4: invalid float literal"),
])
def test_read_malformed(tmp_path, text, message):
    path = tmp_path / "bad.xyz"
    write_text(path, text)
    with pytest.raises(RuntimeError) as caught:
        morvane.read_xyz(str(path))
    assert str(caught.value) == "failed to parse data: " + message


def test_read_invalid_utf8(tmp_path):
    path = tmp_path / "latin1.xyz"
    write_text(path, b"1\ncaf\xe9\n1 0 0 0\n")
    with pytest.raises(RuntimeError) as caught:
        morvane.read_xyz(str(path))
    assert str(caught.value) == "I/O error: stream did not contain valid UTF-8"


@pytest.mark.parametrize("filename, type_name", [
    (None, "NoneType"), (b"a.xyz", "bytes"), (pathlib.Path("a.xyz"), "PosixPath"), (3, "int"),
])
def test_read_filename_type(filename, type_name):
    with pytest.raises(TypeError) as caught:
        morvane.read_xyz(filename)
    assert str(caught.value) == f"argument 'filename': '{type_name}' object cannot be cast as 'str'"


def test_read_filename_with_lone_surrogate():
    with pytest.raises(UnicodeEncodeError):
        morvane.read_xyz("\udc80.xyz")


def test_read_huge_padding_is_a_memory_error(tmp_path):
    # Three million empty frames and one of three million points ask for a
    # padded array beyond any address space, from a file of 33 MB.
    count = 3_000_000
    path = tmp_path / "lopsided.xyz"
    with open(path, "w") as out:
        out.write("0\n\n" * count)
        out.write(f"{count}\n\n")
        out.write("1 0 0 0\n" * count)
    with pytest.raises(MemoryError):
        morvane.read_xyz(str(path))




@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="needs FIFOs")
def test_read_fifo_fed_by_a_thread_of_the_same_process(tmp_path):
    got = call_through_fifo(tmp_path / "fifo.xyz", "1\nc\nC 1.5 -2 3e1\n", "morvane.read_xyz(path)")
    assert got == ["float64", [1, 1, 3], [[[1.5, -2.0, 30.0]]]]


# Opening blocks until the reader has opened its end, so "opened" is said
# while the reader is inside the call; the frame is finished only once a
# thread of the reading process has answered. Without an answer the frame is
# left cut short, so that a reader starving that thread fails instead of
# hanging.
SLOW_WRITER_SCRIPT = textwrap.dedent("""
    import select, sys
    with open(sys.argv[1], "w") as fifo:
        fifo.write("1\\n")
        fifo.flush()
        print("opened", flush=True)
        if select.select([sys.stdin], [], [], 60)[0]:
            sys.stdin.readline()
            fifo.write("c\\nC 4 5 6\\n")
""")


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="needs FIFOs")
def test_other_threads_run_while_the_read_waits_on_a_fifo(tmp_path):
    path = tmp_path / "slow.xyz"
    os.mkfifo(path)
    # Unbuffered, so that an answer the writer no longer takes is not kept
    # to fail again when the pipe is closed.
    writer = subprocess.Popen([sys.executable, "-c", SLOW_WRITER_SCRIPT, str(path)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
    heard = []

    def answer():
        heard.append(writer.stdout.readline())
        try:
            if heard[0]:
                writer.stdin.write(b"go\n")
            else:
                # The writer died before it opened the FIFO: an end of input
                # keeps the reader from waiting for it for ever.
                open(path, "w").close()
        except OSError:
            pass

    thread = threading.Thread(target=answer, daemon=True)
    thread.start()
    try:
        result = morvane.read_xyz(str(path))
    finally:
        thread.join(timeout=60)
        writer.stdin.close()
        writer.stdout.close()
        writer.wait(timeout=60)
    assert heard == [b"opened\n"]
    assert result.shape == (1, 1, 3)
    np.testing.assert_array_equal(result, [[[4.0, 5.0, 6.0]]])


# ---------------------------------------------------------------- write_xyz

def test_write_exact_text(tmp_path):
    path = tmp_path / "out.xyz"
    data = np.array([[[1.0, -0.0, np.nan], [-np.inf, 123456.789, -2.5]],
                     [[0.015625, 0.046875, 0.000004], [-0.000004, 0.000001, -np.nan]]])
    assert morvane.write_xyz(str(path), data) is None
    assert read_text(path) == (
        "2\n\n"
        "1\t   1.00000\t  -0.00000\t       NaN\n"
        "1\t      -inf\t123456.78900\t  -2.50000\n"
        "2\n\n"
        "1\t   0.01562\t   0.04688\t   0.00000\n"
        "1\t  -0.00000\t   0.00000\t       NaN\n")


def test_write_then_read_back(tmp_path):
    path = tmp_path / "round.xyz"
    rng = np.random.default_rng(5)
    data = rng.uniform(-1000, 1000, size=(3, 1000, 3))
    morvane.write_xyz(str(path), data)
    assert path.stat().st_size > 8192 * 3
    back = morvane.read_xyz(str(path))
    np.testing.assert_allclose(back, data, rtol=0, atol=5e-6)
    np.testing.assert_array_equal(back, np.round(data, 5))


def test_write_small_values_back_as_signed_zeros(tmp_path):
    path = tmp_path / "zeros.xyz"
    morvane.write_xyz(str(path), np.array([[0.000004, -0.000004, -0.0]]))
    back = morvane.read_xyz(str(path))
    assert (back == 0).all()
    assert list(np.signbit(back[0, 0])) == [False, True, True]


def test_padding_is_not_undone(tmp_path):
    source = tmp_path / "ragged.xyz"
    write_text(source, xyz_text([(1, 2, 3)], [(4, 5, 6), (7, 8, 9)]))
    padded = morvane.read_xyz(str(source))
    target = tmp_path / "padded.xyz"
    morvane.write_xyz(str(target), padded)
    back = morvane.read_xyz(str(target))
    assert back.shape == (2, 2, 3)
    assert np.isnan(back[0, 1]).all()
    assert read_text(target).startswith("2\n\n1\t   1.00000\t   2.00000\t   3.00000\n1\t       NaN\t       NaN\t       NaN\n")


def test_write_truncates_or_appends(tmp_path):
    path = tmp_path / "out.xyz"
    write_text(path, "old contents that are much longer than the new frame\n")
    morvane.write_xyz(str(path), np.array([[1.0, 2.0, 3.0]]))
    first = xyz_text([(1, 2, 3)])
    assert read_text(path) == first
    morvane.write_xyz(str(path), np.array([[4.0, 5.0, 6.0]]), append=True)
    assert read_text(path) == first + xyz_text([(4, 5, 6)])
    morvane.write_xyz(str(path), np.array([[7.0, 8.0, 9.0]]), append=False)
    assert read_text(path) == xyz_text([(7, 8, 9)])


def test_append_to_unterminated_line_joins_it(tmp_path):
    path = tmp_path / "joined.xyz"
    write_text(path, "1\n\n1 0 0 nan")
    morvane.write_xyz(str(path), np.zeros((1, 3)), append=True)
    assert read_text(path) == "1\n\n1 0 0 nan1\n\n" + "1\t   0.00000\t   0.00000\t   0.00000\n"
    with pytest.raises(RuntimeError) as caught:
        morvane.read_xyz(str(path))
    assert str(caught.value) == "failed to parse data: bad z at line 3: invalid float literal"


def test_append_numpy_bool(tmp_path):
    path = tmp_path / "out.xyz"
    write_text(path, "0\n\n")
    morvane.write_xyz(str(path), np.zeros((0, 3)), append=np.True_)
    assert read_text(path) == "0\n\n0\n\n"
    morvane.write_xyz(str(path), np.zeros((0, 3)), append=np.False_)
    assert read_text(path) == "0\n\n"


@pytest.mark.parametrize("append", [False, True])
def test_write_no_frames(tmp_path, append):
    existing = tmp_path / "existing.xyz"
    write_text(existing, "0\n\n")
    fresh = tmp_path / "fresh.xyz"
    assert morvane.write_xyz(str(existing), np.zeros((0, 4, 3)), append=append) is None
    assert morvane.write_xyz(str(fresh), np.zeros((0, 4, 3)), append=append) is None
    assert read_text(existing) == ("0\n\n" if append else "")
    assert fresh.exists() and read_text(fresh) == ""


def test_write_one_empty_frame(tmp_path):
    path = tmp_path / "empty.xyz"
    morvane.write_xyz(str(path), np.zeros((0, 3)))
    assert read_text(path) == "0\n\n"


def test_write_full_device_fails_at_the_final_flush():
    with pytest.raises(RuntimeError) as caught:
        morvane.write_xyz("/dev/full", np.zeros((1, 3)))
    assert str(caught.value) == "I/O error: No space left on device (os error 28)"


def test_write_full_device_fails_inside_the_frames():
    with pytest.raises(RuntimeError) as caught:
        morvane.write_xyz("/dev/full", np.zeros((10, 1000, 3)), append=True)
    assert str(caught.value) == "I/O error: No space left on device (os error 28)"


@pytest.mark.parametrize("append", [False, True])
def test_same_file_in_and_out(tmp_path, append):
    path = tmp_path / "same.xyz"
    original = "2\ncomment\nC 1 2 3\nC 4 5 6\n"
    write_text(path, original)
    morvane.write_xyz(str(path), str(path), append=append)
    rewritten = xyz_text([(1, 2, 3), (4, 5, 6)])
    assert read_text(path) == (original + rewritten if append else rewritten)


@pytest.mark.parametrize("append", [False, True])
def test_failing_input_leaves_output_untouched(tmp_path, append):
    out = tmp_path / "out.xyz"
    write_text(out, "keep me")
    missing = str(tmp_path / "missing.xyz")
    with pytest.raises(FileNotFoundError) as caught:
        morvane.write_xyz(str(out), missing, append=append)
    assert str(caught.value) == f"Cannot open file: {missing}"
    assert read_text(out) == "keep me"
    bad = tmp_path / "bad.xyz"
    write_text(bad, "1\n\n1 2 3\n")
    with pytest.raises(RuntimeError):
        morvane.write_xyz(str(out), str(bad), append=append)
    assert read_text(out) == "keep me"
    with pytest.raises(RuntimeError) as caught:
        morvane.write_xyz(str(out), [[1.0, 2.0, 3.0]], append=append)
    assert str(caught.value) == NO_INPUT
    assert read_text(out) == "keep me"
    fresh = tmp_path / "fresh.xyz"
    with pytest.raises(FileNotFoundError):
        morvane.write_xyz(str(fresh), missing, append=append)
    assert not fresh.exists()


def test_append_type_checked_before_input(tmp_path):
    out = tmp_path / "out.xyz"
    with pytest.raises(TypeError) as caught:
        morvane.write_xyz(str(out), str(tmp_path / "missing.xyz"), append=1)
    assert str(caught.value) == "argument 'append': 'int' object cannot be cast as 'bool'"
    assert not out.exists()


def test_filename_type_checked_before_append(tmp_path):
    with pytest.raises(TypeError) as caught:
        morvane.write_xyz(pathlib.Path(tmp_path / "out.xyz"), np.zeros((1, 3)), append=None)
    assert str(caught.value) == "argument 'filename': 'PosixPath' object cannot be cast as 'str'"


@pytest.mark.parametrize("make_name, message", [
    (lambda d: str(d / "no" / "dir.xyz"), "No such file or directory (os error 2)"),
    (lambda d: str(d), "Is a directory (os error 21)"),
    (lambda d: str(d / "nul\0name.xyz"), "Invalid argument (os error 22)"),
])
def test_output_cannot_be_opened(tmp_path, make_name, message):
    with pytest.raises(RuntimeError) as caught:
        morvane.write_xyz(make_name(tmp_path), np.zeros((1, 3)))
    assert str(caught.value) == message
    assert sorted(os.listdir(tmp_path)) == []


def test_new_file_mode_follows_umask(tmp_path):
    path = tmp_path / "mode.xyz"
    old = os.umask(0o027)
    try:
        morvane.write_xyz(str(path), np.zeros((1, 3)))
    finally:
        os.umask(old)
    assert path.stat().st_mode & 0o777 == 0o640
