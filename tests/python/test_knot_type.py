"""knot_type: the order of its checks, the worker pool, and the types it gives.

The check order and the pool rules are shared with knot_size, so the tables
here run over both functions.
"""
import json
import os
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time
from pathlib import Path

import numpy as np
import pytest

import morvane
from support import call_through_fifo, random_walk, xyz_text

DATA = Path(__file__).resolve().parents[1] / "data"
THREE_KZN = DATA / "3kzn_A.xyz"

CHAIN_TYPE_MESSAGE = "Invalid chain_type. Expected 'ring' or 'open'."
NO_INPUT = "Expected input to be XYZ filename or NumPy array with shape (N, 3) / (F, N, 3)."
WRONG_SHAPE = "Expected array with shape (N, 3) or (F, N, 3)."
FUNCTIONS = ["knot_type", "knot_size"]


def trefoil(points, noise=0.0, seed=0):
    t = np.linspace(0.0, 2.0 * np.pi, points, endpoint=False)
    curve = np.stack([np.sin(t) + 2 * np.sin(2 * t), np.cos(t) - 2 * np.cos(2 * t), -np.sin(3 * t)], axis=1)
    return curve + np.random.default_rng(seed).normal(scale=noise, size=curve.shape)


def torus_knot(p, q, points):
    phi = np.linspace(0.0, 2.0 * np.pi, points, endpoint=False)
    r = np.cos(q * phi) + 2
    return np.stack([r * np.cos(p * phi), r * np.sin(p * phi), -np.sin(q * phi)], axis=1)


def circle(points):
    t = np.linspace(0.0, 2.0 * np.pi, points, endpoint=False)
    return np.stack([np.cos(t), np.sin(t), 0.1 * np.sin(3 * t)], axis=1)


# T(2, 11) has eleven crossings, more than any knot of the built-in table.
T_2_11 = torus_knot(2, 11, 400)
T_2_11_POLYNOMIAL = "1-t+t^2-t^3+t^4-t^5+t^6-t^7+t^8-t^9+t^10"
TREFOIL = trefoil(120)


def types_of(function_name, *args, **kwargs):
    result = getattr(morvane, function_name)(*args, **kwargs)
    return result[0] if function_name == "knot_size" else result


@pytest.fixture(autouse=True)
def plain_table(monkeypatch, tmp_path):
    # Only the built-in table, whatever the environment of the test run.
    monkeypatch.delenv("QUINDAR_ALEXANDER_TABLE", raising=False)
    monkeypatch.setenv("HOME", str(tmp_path / "home"))


@pytest.fixture
def missing_table(monkeypatch, tmp_path):
    path = str(tmp_path / "no-such-table.txt")
    monkeypatch.setenv("QUINDAR_ALEXANDER_TABLE", path)
    return path


def frames_of(*chains):
    # Every row of a frame is a point, so the chains must be of one length.
    return np.stack(chains)


@pytest.mark.parametrize("function_name", FUNCTIONS)
@pytest.mark.parametrize("args, kwargs, error, message", [
    # Extraction comes first, chain_type before threads.
    ((42,), {"chain_type": None, "threads": 0}, TypeError,
     "argument 'chain_type': 'NoneType' object cannot be cast as 'str'"),
    ((42,), {"chain_type": b"ring", "threads": -1}, TypeError,
     "argument 'chain_type': 'bytes' object cannot be cast as 'str'"),
    # Then a thread count of 0, before anything is done with the input.
    ((42,), {"threads": 0}, ValueError, "threads must be >= 1"),
    ((TREFOIL,), {"chain_type": "spiral", "threads": 0}, ValueError, "threads must be >= 1"),
    ((TREFOIL,), {"threads": False}, ValueError, "threads must be >= 1"),
    ((TREFOIL,), {"threads": np.uint8(0)}, ValueError, "threads must be >= 1"),
    # Then the input.
    ((42,), {"chain_type": "Ring"}, RuntimeError, NO_INPUT),
    ((np.zeros((4, 2)),), {"chain_type": "x"}, RuntimeError, WRONG_SHAPE),
    ((np.zeros((2, 4, 2)),), {"chain_type": "x", "threads": 2}, RuntimeError, WRONG_SHAPE),
    # The value of chain_type last: exact, case-sensitive, untrimmed.
    ((TREFOIL,), {"chain_type": "Ring"}, RuntimeError, CHAIN_TYPE_MESSAGE),
    ((TREFOIL,), {"chain_type": "RING"}, RuntimeError, CHAIN_TYPE_MESSAGE),
    ((TREFOIL,), {"chain_type": "ring "}, RuntimeError, CHAIN_TYPE_MESSAGE),
    ((TREFOIL,), {"chain_type": " open"}, RuntimeError, CHAIN_TYPE_MESSAGE),
    ((TREFOIL,), {"chain_type": ""}, RuntimeError, CHAIN_TYPE_MESSAGE),
    ((TREFOIL, "closed"), {"threads": 3}, RuntimeError, CHAIN_TYPE_MESSAGE),
    ((np.zeros((0, 5, 3)),), {"chain_type": "ring\0"}, RuntimeError, CHAIN_TYPE_MESSAGE),
])
def test_checks_come_in_order(function_name, args, kwargs, error, message):
    with pytest.raises(error) as caught:
        getattr(morvane, function_name)(*args, **kwargs)
    assert type(caught.value) is error
    assert str(caught.value) == message


@pytest.mark.parametrize("function_name", FUNCTIONS)
@pytest.mark.parametrize("threads", [-1, 2**64])
def test_thread_count_out_of_range_is_the_interpreters_overflow(function_name, threads):
    with pytest.raises(OverflowError):
        getattr(morvane, function_name)(42, "spiral", threads)


@pytest.mark.parametrize("function_name", FUNCTIONS)
def test_missing_input_file_comes_before_the_chain_type(function_name, tmp_path):
    missing = str(tmp_path / "missing.xyz")
    with pytest.raises(FileNotFoundError) as caught:
        getattr(morvane, function_name)(missing, "Ring")
    assert str(caught.value) == f"Cannot open file: {missing}"




@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="needs FIFOs")
@pytest.mark.parametrize("function_name", FUNCTIONS)
def test_fifo_fed_by_a_thread_of_the_same_process(function_name, tmp_path):
    text = xyz_text(TREFOIL.tolist(), circle(120).tolist())
    regular = tmp_path / "frames.xyz"
    regular.write_text(text)
    expected = getattr(morvane, function_name)(str(regular))
    assert types_of(function_name, str(regular)) == ["3_1", "1"]
    # The child inherits the environment of this test: the built-in table.
    fifo = str(tmp_path / "fifo.xyz")
    got = call_through_fifo(fifo, text, f"morvane.{function_name}(path)")
    assert got == json.loads(json.dumps(expected))


@pytest.mark.parametrize("function_name", FUNCTIONS)
def test_table_comes_after_the_input_and_before_the_chain_type(function_name, missing_table):
    with pytest.raises(RuntimeError) as caught:
        getattr(morvane, function_name)(42, "Ring")
    assert str(caught.value) == NO_INPUT
    with pytest.raises(FileNotFoundError) as caught:
        getattr(morvane, function_name)(TREFOIL, "Ring")
    assert str(caught.value) == f"Alexander table file not found: {missing_table}"


@pytest.mark.parametrize("function_name", FUNCTIONS)
def test_threads_zero_comes_before_the_table(function_name, missing_table):
    with pytest.raises(ValueError, match="^threads must be >= 1$"):
        getattr(morvane, function_name)(TREFOIL, threads=0)


@pytest.mark.parametrize("function_name", FUNCTIONS)
@pytest.mark.parametrize("threads", [None, 1, 3])
def test_no_frames_still_load_the_table(function_name, threads, missing_table):
    with pytest.raises(FileNotFoundError) as caught:
        getattr(morvane, function_name)(np.zeros((0, 7, 3)), threads=threads)
    assert str(caught.value) == f"Alexander table file not found: {missing_table}"


@pytest.mark.parametrize("threads", [None, 1, 3])
def test_no_frames_give_an_empty_list(threads):
    assert morvane.knot_type(np.zeros((0, 7, 3)), threads=threads) == []
    assert morvane.knot_type(np.zeros((0, 0, 3)), "open", threads) == []


@pytest.mark.parametrize("function_name", FUNCTIONS)
def test_malformed_table_file_is_a_runtime_error(function_name, monkeypatch, tmp_path):
    table = tmp_path / "table.txt"
    table.write_text("3_1\t-1+t-t^2\n\nx\n")
    monkeypatch.setenv("QUINDAR_ALEXANDER_TABLE", str(table))
    with pytest.raises(RuntimeError) as caught:
        getattr(morvane, function_name)(TREFOIL, "Ring")
    assert str(caught.value) == "failed to parse data: line 3: expected 'knot_name polynomial', got 'x'"


def test_result_is_a_new_list_of_str():
    result = morvane.knot_type(frames_of(TREFOIL, circle(120)))
    assert type(result) is list
    assert result == ["3_1", "1"]
    assert all(type(item) is str for item in result)
    assert morvane.knot_type(frames_of(TREFOIL, circle(120))) is not result


def test_two_dimensional_array_is_one_frame():
    assert morvane.knot_type(TREFOIL) == ["3_1"]
    assert morvane.knot_type(TREFOIL, chain_type="ring", threads=None) == ["3_1"]
    assert morvane.knot_type(input_data=TREFOIL, threads=2, chain_type="ring") == ["3_1"]


@pytest.mark.parametrize("chain_type", ["ring", "open"])
@pytest.mark.parametrize("points", [0, 1, 2])
def test_frames_of_fewer_than_three_points_are_unknots(chain_type, points):
    assert morvane.knot_type(np.arange(points * 3, dtype=float).reshape(points, 3), chain_type) == ["1"]


def test_known_knots():
    frames = frames_of(trefoil(300), torus_knot(2, 5, 300), torus_knot(3, 4, 300), circle(300))
    assert morvane.knot_type(frames) == ["3_1", "5_1", "8_19", "1"]


def even_parameters(points):
    # u = 2 pi k / n, as written: the samplings whose symmetry puts crossings
    # on vertices and vertices on strands.
    return 2 * np.pi * np.arange(points) / points


def even_torus_knot(p, q):
    def curve(u):
        r = np.cos(q * u) + 2
        return np.stack([r * np.cos(p * u), r * np.sin(p * u), -np.sin(q * u)], axis=1)
    return curve


def even_figure_eight(u):
    return np.stack([(2 + np.cos(2 * u)) * np.cos(3 * u), (2 + np.cos(2 * u)) * np.sin(3 * u), np.sin(4 * u)],
                    axis=1)


def coefficients(polynomial_text):
    """Coefficients in ascending powers of a polynomial in the table's notation."""
    powers = {}
    for term in re.findall(r"[+-]?[^+-]+", polynomial_text):
        if "t" not in term:
            powers[0] = int(term)
            continue
        factor, _, power = term.partition("t")
        factor = factor.rstrip("*")
        powers[int(power.lstrip("^") or 1)] = int(factor + "1" if factor in ("", "+", "-") else factor)
    return [powers.get(k, 0) for k in range(max(powers) + 1)]


def palindromic_up_to_sign(polynomial_text):
    c = coefficients(polynomial_text)
    return c == c[::-1] or c == [-x for x in c[::-1]]


@pytest.mark.parametrize("text, palindromic", [
    ("1", True), ("1-t+t^2", True), ("-1+2*t", False), ("-2+t", False), ("1-3*t+3*t^2", False),
    ("1-t+t^2-t^4+t^5", False), ("-1+t^2", True), (T_2_11_POLYNOMIAL, True), ("12-236*t+12*t^2", True),
])
def test_palindrome_check(text, palindromic):
    assert palindromic_up_to_sign(text) is palindromic


@pytest.mark.parametrize("curve, crossings, expected", [
    pytest.param(even_torus_knot(2, 3), 3, "3_1", id="T(2,3)"),
    pytest.param(even_torus_knot(2, 5), 5, "5_1", id="T(2,5)"),
    pytest.param(even_torus_knot(2, 7), 7, "7_1", id="T(2,7)"),
    pytest.param(even_torus_knot(2, 9), 9, "9_1", id="T(2,9)"),
    pytest.param(even_torus_knot(2, 11), 11, T_2_11_POLYNOMIAL, id="T(2,11)"),
    pytest.param(even_torus_knot(3, 4), 8, "8_19", id="T(3,4)"),
    pytest.param(even_figure_eight, 4, "4_1", id="figure-eight"),
])
def test_even_samplings_of_symmetric_curves(curve, crossings, expected):
    # Every sample count from ten per crossing on, forward, reversed and
    # with the axes turned either way; the frames of one count in one call.
    wrong = []
    impossible = []
    for points in range(10 * crossings, 401):
        forward = curve(even_parameters(points))
        variants = {"forward": forward, "reversed": forward[::-1], "yzx": forward[:, [1, 2, 0]],
                    "zxy": forward[:, [2, 0, 1]]}
        types = morvane.knot_type(np.stack(list(variants.values())))
        for variant, knot in zip(variants, types):
            if knot != expected:
                wrong.append(f"{points} {variant}: {knot}")
            if "_" not in knot and not palindromic_up_to_sign(knot):
                impossible.append(f"{points} {variant}: {knot}")
    # A polynomial that is not palindromic up to sign belongs to no knot.
    assert (wrong, impossible) == ([], [])


def test_polynomial_missing_from_the_table_becomes_the_type():
    assert morvane.knot_type(T_2_11) == [T_2_11_POLYNOMIAL]
    assert morvane.knot_type(frames_of(trefoil(400), T_2_11)) == ["3_1", T_2_11_POLYNOMIAL]


def test_table_file_names_the_polynomial(monkeypatch, tmp_path):
    table = tmp_path / "table.txt"
    table.write_text(f"11_torus\t{T_2_11_POLYNOMIAL}\ntrefoil -1+t-t^2\n")
    monkeypatch.setenv("QUINDAR_ALEXANDER_TABLE", str(table))
    # A name without crossings and index sorts before "3_1".
    assert morvane.knot_type(frames_of(T_2_11, trefoil(400))) == ["11_torus", "trefoil"]


@pytest.mark.parametrize("chain_type", ["ring", "open"])
def test_real_protein_chain(chain_type):
    assert morvane.knot_type(str(THREE_KZN), chain_type) == ["3_1"]
    assert morvane.knot_type(morvane.read_xyz(str(THREE_KZN))[0], chain_type) == ["3_1"]


def mixed_frames():
    chains = [trefoil(150, noise=0.05, seed=s) for s in range(12)]
    chains += [random_walk(150, seed=s) for s in range(24)]
    chains += [torus_knot(2, 5, 150), torus_knot(2, 11, 150), circle(150), np.zeros((150, 3))]
    return frames_of(*chains)


def test_ring_types_of_the_mixed_frames():
    types = morvane.knot_type(mixed_frames())
    assert types[:12] == ["3_1"] * 12
    assert types[36:] == ["5_1", T_2_11_POLYNOMIAL, "1", "1"]


@pytest.mark.parametrize("chain_type", ["ring", "open"])
def test_results_do_not_depend_on_the_pool(chain_type):
    frames = mixed_frames()
    expected = morvane.knot_type(frames, chain_type)
    assert len(expected) == len(frames)
    for threads in [1, 2, 8, 64]:
        assert morvane.knot_type(frames, chain_type, threads) == expected, threads
    # The frames one by one give the same types.
    assert [morvane.knot_type(frame, chain_type)[0] for frame in frames] == expected


def test_more_threads_than_frames():
    assert morvane.knot_type(frames_of(TREFOIL, circle(120)), threads=500) == ["3_1", "1"]


def test_several_interpreter_threads_at_once():
    frames = mixed_frames()
    expected = morvane.knot_type(frames)
    results = {}

    def work(index):
        threads = None if index % 2 == 0 else 1 + index % 3
        results[index] = [morvane.knot_type(frames, threads=threads) for _ in range(3)]

    workers = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    assert sorted(results) == list(range(8))
    for index, lists in results.items():
        assert lists == [expected] * 3, index


@pytest.mark.parametrize("function_name, frame_count", [("knot_type", 1024), ("knot_size", 8)])
def test_interpreter_lock_is_released_during_the_batch(function_name, frame_count):
    # While one thread is inside the call, another must be able to run
    # Python code; with the lock held it could not run at all.
    frames = np.repeat(trefoil(300, noise=0.05)[np.newaxis], frame_count, axis=0)
    done = threading.Event()
    ticks = 0

    def call():
        try:
            getattr(morvane, function_name)(frames, threads=1)
        finally:
            done.set()

    worker = threading.Thread(target=call)
    start = time.monotonic()
    worker.start()
    while not done.is_set():
        ticks += 1
        time.sleep(0.001)
    elapsed = time.monotonic() - start
    worker.join()
    if elapsed < 0.05:
        pytest.skip("the batch ended too quickly to observe")
    assert ticks >= 5


@pytest.mark.filterwarnings("ignore::DeprecationWarning")
@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
@pytest.mark.parametrize("function_name", FUNCTIONS)
def test_forked_child_uses_the_default_pool(function_name):
    frames = frames_of(TREFOIL, circle(120), trefoil(120, noise=0.05))
    expected = types_of(function_name, frames)
    assert expected == ["3_1", "1", "3_1"]
    pid = os.fork()
    if pid == 0:
        status = 1
        try:
            ok = types_of(function_name, frames) == expected
            ok = ok and types_of(function_name, frames, threads=2) == expected
            status = 0 if ok else 1
        except BaseException:
            status = 2
        finally:
            os._exit(status)
    deadline = time.monotonic() + 60
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            break
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            pytest.fail("the forked child did not finish")
        time.sleep(0.01)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0
    # The parent's default pool still serves the parent.
    assert types_of(function_name, frames) == expected


POOL_FAILURE_SCRIPT = textwrap.dedent("""
    import resource, sys
    import numpy as np
    import morvane
    morvane.knot_type(np.zeros((0, 3, 3)), threads=1)
    with open("/proc/self/statm") as statm:
        pages = int(statm.read().split()[0])
    limit = pages * resource.getpagesize() + (256 << 20)
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    try:
        getattr(morvane, sys.argv[1])(np.zeros((0, 3, 3)), threads=int(sys.argv[2]))
    except RuntimeError as error:
        print(type(error).__name__ + ": " + str(error))
    else:
        print("built")
""")


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="needs Linux limits")
@pytest.mark.parametrize("function_name", FUNCTIONS)
@pytest.mark.parametrize("threads", [5000, 2**64 - 1])
def test_pool_that_cannot_be_built_is_a_runtime_error(function_name, threads, tmp_path):
    # With little address space left, thousands of thread stacks cannot be
    # mapped; a pool is built even for no frames, and a huge count is capped
    # rather than refused.
    env = dict(os.environ, HOME=str(tmp_path))
    env.pop("QUINDAR_ALEXANDER_TABLE", None)
    completed = subprocess.run([sys.executable, "-c", POOL_FAILURE_SCRIPT, function_name, str(threads)],
                               capture_output=True, text=True, timeout=120, env=env)
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout == "RuntimeError: Resource temporarily unavailable (os error 11)\n"


DEFAULT_POOL_SCRIPT = textwrap.dedent("""
    import os
    import numpy as np
    import morvane
    before = len(os.listdir("/proc/self/task"))
    morvane.knot_type(np.zeros((4, 5, 3)))
    morvane.knot_size(np.zeros((4, 5, 3)))
    print(len(os.listdir("/proc/self/task")) - before)
""")


PROCESSORS = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="needs /proc")
@pytest.mark.parametrize("setting, workers", [("3", 3), ("1", 1), (None, PROCESSORS), ("0", PROCESSORS)])
def test_default_pool_is_made_once_and_sized_by_its_variable(setting, workers, tmp_path):
    env = dict(os.environ, HOME=str(tmp_path))
    env.pop("QUINDAR_ALEXANDER_TABLE", None)
    env.pop("MORVANE_NUM_THREADS", None)
    if setting is not None:
        env["MORVANE_NUM_THREADS"] = setting
    completed = subprocess.run([sys.executable, "-c", DEFAULT_POOL_SCRIPT],
                               capture_output=True, text=True, timeout=120, env=env)
    assert completed.returncode == 0, completed.stderr
    assert int(completed.stdout) == workers
