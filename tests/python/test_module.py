import importlib
import inspect
import json
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import morvane

FUNCTION_NAMES = ["read_xyz", "read_pdb", "write_xyz", "knot_type", "knot_size", "kmt"]
PROSE = (
    "Read XYZ file into a NumPy array with shape `(frames, atoms, 3)`.\n\n"
    "If frames have different atom counts, shorter frames are padded with `NaN`."
).replace("XYZ", "{format}")

DOCUMENTATION = [
    ("read_xyz", "(filename)", PROSE.format(format="XYZ")),
    ("read_pdb", '(filename, atom_filter="all")', PROSE.format(format="PDB")),
    ("write_xyz", "(filename, input_data, append=False)", None),
    ("knot_type", '(input_data, chain_type="ring", threads=None)', None),
    ("knot_size", '(input_data, chain_type="ring", threads=None)', None),
    ("kmt", '(input_data, chain_type="ring")', None),
]


def test_all_lists_the_functions_in_order():
    assert morvane.__all__ == FUNCTION_NAMES
    assert type(morvane.__all__) is list


def test_module_carries_nothing_but_the_functions():
    own = [name for name in vars(morvane) if not (name.startswith("__") and name.endswith("__"))]
    assert sorted(own) == sorted(FUNCTION_NAMES)
    assert morvane.__doc__ == ""


@pytest.mark.parametrize("name, signature, doc", DOCUMENTATION)
def test_function_records(name, signature, doc):
    function = getattr(morvane, name)
    assert function.__name__ == name
    assert function.__module__ == "morvane"
    assert function.__self__ is morvane
    assert function.__text_signature__ == signature
    assert function.__doc__ == doc
    assert str(inspect.signature(function)) == signature.replace('"', "'")


def test_reimport_yields_the_same_module_without_initialising_again():
    functions = [getattr(morvane, name) for name in FUNCTION_NAMES]
    assert importlib.import_module("morvane") is morvane
    del sys.modules["morvane"]
    try:
        again = importlib.import_module("morvane")
    finally:
        sys.modules["morvane"] = morvane
    assert again is morvane
    # A second init_module would have appended the names once more and
    # replaced the function objects.
    assert morvane.__all__ == FUNCTION_NAMES
    assert [getattr(morvane, name) for name in FUNCTION_NAMES] == functions


def test_import_into_a_sub_interpreter_fails():
    testcapi = pytest.importorskip("_testcapi")
    if not hasattr(testcapi, "run_in_subinterp"):
        pytest.skip("no legacy sub-interpreters here")
    read_end, write_end = os.pipe()
    code = textwrap.dedent(f"""
        import os
        try:
            import morvane
            report = "imported"
        except BaseException as error:
            report = type(error).__name__ + ": " + str(error)
        os.write({write_end}, report.encode())
    """)
    try:
        testcapi.run_in_subinterp(code)
    finally:
        os.close(write_end)
    with os.fdopen(read_end, "rb") as pipe:
        report = pipe.read().decode()
    assert report == "ImportError: morvane does not support sub-interpreters"
    # The main interpreter's module is unaffected.
    assert morvane.kmt(np.zeros((1, 3))).shape == (1, 3)


def run_python(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, timeout=120)


def test_internal_fault_reaches_the_caller_as_a_base_exception():
    # NumPy made unimportable: fetching the array interface is a fault. Once
    # NumPy is back, the next call fetches it again and works.
    result = run_python("""
        import json, sys
        sys.modules["numpy"] = None
        import morvane
        try:
            morvane.kmt([[0.0, 0.0, 0.0]])
        except Exception:
            outcome = "caught as Exception"
        except BaseException as error:
            outcome = {"bases": [base.__name__ for base in type(error).__bases__],
                       "message": str(error)}
        del sys.modules["numpy"]
        import numpy
        outcome["after"] = list(morvane.kmt(numpy.zeros((2, 3))).shape)
        print(json.dumps(outcome))
    """)
    assert result.returncode == 0, result.stderr
    outcome = json.loads(result.stdout)
    assert outcome["bases"] == ["BaseException"]
    assert outcome["message"].startswith("NumPy's array interface could not be fetched: ")
    assert outcome["after"] == [2, 3]
    assert "morvane: internal fault in kmt(): NumPy's array interface could not be fetched" in result.stderr


def test_concurrent_first_imports_create_one_module():
    result = run_python("""
        import threading
        modules = []
        def worker():
            import morvane
            modules.append(morvane)
        threads = [threading.Thread(target=worker) for _ in range(8)]
        for thread in threads: thread.start()
        for thread in threads: thread.join()
        assert len(modules) == 8 and all(module is modules[0] for module in modules)
        assert modules[0].__all__ == ["read_xyz", "read_pdb", "write_xyz", "knot_type", "knot_size", "kmt"]
    """)
    assert result.returncode == 0, result.stderr
