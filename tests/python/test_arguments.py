"""Argument extraction and parameter conversions, shared by every module function.

Extraction and the conversion of the non-input parameters come before any
other work of a function, so a call whose input_data is unusable shows
whether the conversion accepted its value (it then fails with RuntimeError
about the input, never with TypeError).
"""
import numpy as np
import pytest

import morvane

POINTS = np.zeros((3, 3))


def call(function_name, *args, **kwargs):
    return getattr(morvane, function_name)(*args, **kwargs)


EXTRACTION_ERRORS = [
    ("kmt", (), {}, "kmt() missing 1 required positional argument: 'input_data'"),
    ("kmt", (), {"chain_type": "open"}, "kmt() missing 1 required positional argument: 'input_data'"),
    ("write_xyz", (), {},
     "write_xyz() missing 2 required positional arguments: 'filename' and 'input_data'"),
    ("write_xyz", (), {"append": True},
     "write_xyz() missing 2 required positional arguments: 'filename' and 'input_data'"),
    ("write_xyz", (), {"input_data": POINTS},
     "write_xyz() missing 1 required positional argument: 'filename'"),
    ("write_xyz", ("out.xyz",), {}, "write_xyz() missing 1 required positional argument: 'input_data'"),
    ("read_xyz", (), {}, "read_xyz() missing 1 required positional argument: 'filename'"),
    ("read_pdb", (), {"atom_filter": "ca"}, "read_pdb() missing 1 required positional argument: 'filename'"),
    ("knot_type", (), {}, "knot_type() missing 1 required positional argument: 'input_data'"),
    ("knot_size", (), {"threads": 1}, "knot_size() missing 1 required positional argument: 'input_data'"),
    ("read_xyz", ("a.xyz", "b"), {}, "read_xyz() takes 1 positional arguments but 2 were given"),
    ("read_pdb", ("a", "b", "c"), {}, "read_pdb() takes from 1 to 2 positional arguments but 3 were given"),
    ("kmt", (POINTS, "ring", 3), {}, "kmt() takes from 1 to 2 positional arguments but 3 were given"),
    ("write_xyz", ("a", POINTS, False, 4), {},
     "write_xyz() takes from 2 to 3 positional arguments but 4 were given"),
    ("knot_type", (POINTS, "ring", None, 4), {},
     "knot_type() takes from 1 to 3 positional arguments but 4 were given"),
    # Too many positional arguments: nothing else is examined.
    ("kmt", (POINTS, "ring", 3), {"foo": 1}, "kmt() takes from 1 to 2 positional arguments but 3 were given"),
    ("kmt", (POINTS,), {"foo": 1}, "kmt() got an unexpected keyword argument 'foo'"),
    ("kmt", (POINTS,), {"input_data": POINTS}, "kmt() got multiple values for argument 'input_data'"),
    ("knot_size", (POINTS, "ring"), {"chain_type": "open"},
     "knot_size() got multiple values for argument 'chain_type'"),
    # Keywords are examined in order and the first error stops extraction,
    # before the check for missing arguments.
    ("kmt", (), {"foo": 1, "bar": 2}, "kmt() got an unexpected keyword argument 'foo'"),
    ("kmt", (POINTS,), {"input_data": POINTS, "foo": 1}, "kmt() got multiple values for argument 'input_data'"),
    ("kmt", (POINTS,), {"foo": 1, "input_data": POINTS}, "kmt() got an unexpected keyword argument 'foo'"),
    ("write_xyz", (), {"append": True, "bogus": 1}, "write_xyz() got an unexpected keyword argument 'bogus'"),
    # Names compare exactly: case, prefixes and non-ASCII look-alikes differ.
    ("kmt", (POINTS,), {"Chain_type": "ring"}, "kmt() got an unexpected keyword argument 'Chain_type'"),
    ("kmt", (POINTS,), {"chain": "ring"}, "kmt() got an unexpected keyword argument 'chain'"),
    ("kmt", (POINTS,), {"chain_typé": "ring"}, "kmt() got an unexpected keyword argument 'chain_typé'"),
    ("kmt", (POINTS,), {"\udc80": 1}, "kmt() got an unexpected keyword argument '\udc80'"),
    ("read_xyz", (), {"threads": 1}, "read_xyz() got an unexpected keyword argument 'threads'"),
]


@pytest.mark.parametrize("function_name, args, kwargs, message", EXTRACTION_ERRORS)
def test_extraction_errors(function_name, args, kwargs, message):
    with pytest.raises(TypeError) as caught:
        call(function_name, *args, **kwargs)
    assert type(caught.value) is TypeError
    assert str(caught.value) == message


def test_every_parameter_may_be_given_by_keyword():
    result = morvane.kmt(chain_type="open", input_data=np.array([[0.0, 0, 0], [1, 2, 3], [4, 5, 7]]))
    assert result.tolist() == [[0.0, 0, 0], [4, 5, 7]]


class Text(str):
    pass


class Outer:
    class Inner:
        pass


TEXT_TYPE_ERRORS = [
    (None, "NoneType"),
    (1, "int"),
    (b"ring", "bytes"),
    (bytearray(b"ring"), "bytearray"),
    (["ring"], "list"),
    (Outer.Inner(), "Outer.Inner"),
]


@pytest.mark.parametrize("value, type_name", TEXT_TYPE_ERRORS)
@pytest.mark.parametrize("function_name, args, parameter", [
    ("kmt", (POINTS,), "chain_type"),
    ("knot_type", (POINTS,), "chain_type"),
    ("knot_size", (POINTS,), "chain_type"),
    ("read_xyz", (), "filename"),
    ("read_pdb", (), "filename"),
    ("read_pdb", ("x.pdb",), "atom_filter"),
    ("write_xyz", (), "filename"),
])
def test_text_parameter_rejects_other_types(function_name, args, parameter, value, type_name):
    kwargs = {parameter: value}
    if function_name == "write_xyz":
        kwargs["input_data"] = POINTS
    with pytest.raises(TypeError) as caught:
        call(function_name, *args, **kwargs)
    assert type(caught.value) is TypeError
    assert str(caught.value) == f"argument '{parameter}': '{type_name}' object cannot be cast as 'str'"


@pytest.mark.parametrize("function_name, args, parameter", [
    ("kmt", (POINTS,), "chain_type"),
    ("read_xyz", (), "filename"),
    ("read_pdb", ("x.pdb",), "atom_filter"),
])
def test_text_that_cannot_be_encoded_raises_the_interpreters_error(function_name, args, parameter):
    with pytest.raises(UnicodeEncodeError) as caught:
        call(function_name, *args, **{parameter: "ring\udc80"})
    assert not str(caught.value).startswith("argument")


def test_text_parameter_accepts_a_str_subclass():
    points = np.array([[0.0, 0, 0], [1, 2, 3], [4, 5, 7]])
    assert morvane.kmt(points, Text("open")).tolist() == [[0.0, 0, 0], [4, 5, 7]]


class FakeNumpyBool:
    """Looks like a NumPy boolean scalar to the flag conversion."""

    def __init__(self, result):
        self.result = result

    def __bool__(self):
        if isinstance(self.result, BaseException):
            raise self.result
        return self.result


FakeNumpyBool.__module__ = "numpy"
FakeNumpyBool.__name__ = FakeNumpyBool.__qualname__ = "bool_"


@pytest.mark.parametrize("value, type_name", [
    (1, "int"),
    (0, "int"),
    (None, "NoneType"),
    ("True", "str"),
    (1.0, "float"),
    (np.int64(1), "int64"),
    (np.array(True), "ndarray"),
    (FakeNumpyBool(1), "bool_"),  # __bool__ must give True or False itself
])
def test_flag_rejects_everything_but_bools(value, type_name):
    with pytest.raises(TypeError) as caught:
        morvane.write_xyz("out.xyz", POINTS, value)
    assert type(caught.value) is TypeError
    assert str(caught.value) == f"argument 'append': '{type_name}' object cannot be cast as 'bool'"


@pytest.mark.parametrize("value", [True, False, np.True_, np.False_, FakeNumpyBool(True)])
def test_flag_accepts_bools_and_numpy_bool_scalars(value):
    # The unusable input_data is what fails, after append was accepted.
    with pytest.raises(RuntimeError):
        morvane.write_xyz("out.xyz", 42, append=value)


def test_flag_errors_from_bool_method():
    with pytest.raises(ValueError, match="^no truth$"):
        morvane.write_xyz("out.xyz", POINTS, FakeNumpyBool(ValueError("no truth")))
    with pytest.raises(TypeError) as caught:
        morvane.write_xyz("out.xyz", POINTS, FakeNumpyBool(TypeError("no truth")))
    assert str(caught.value) == "argument 'append': no truth"


class Index:
    def __init__(self, result):
        self.result = result

    def __index__(self):
        if isinstance(self.result, BaseException):
            raise self.result
        return self.result


class IntSubclass(int):
    pass


class TypeErrorSubclass(TypeError):
    pass


@pytest.mark.parametrize("function_name", ["knot_type", "knot_size"])
@pytest.mark.parametrize("value", [
    1, True, False, 2**64 - 1, np.int64(4), np.uint8(2), IntSubclass(3), Index(2), None,
])
def test_count_accepts_integers_and_index_objects(function_name, value):
    # False is 0, which the function itself rejects later, with ValueError.
    with pytest.raises((RuntimeError, ValueError)):
        call(function_name, 42, threads=value)


@pytest.mark.parametrize("value", [-1, 2**64, -(2**70), np.int64(-1), Index(-1)])
def test_count_out_of_range_raises_overflow_unprefixed(value):
    with pytest.raises(OverflowError) as caught:
        morvane.knot_type(POINTS, threads=value)
    assert not str(caught.value).startswith("argument")


@pytest.mark.parametrize("value, message", [
    (2.0, "argument 'threads': 'float' object cannot be interpreted as an integer"),
    ("2", "argument 'threads': 'str' object cannot be interpreted as an integer"),
    (np.float64(2.0), "argument 'threads': 'numpy.float64' object cannot be interpreted as an integer"),
    (Index(TypeError("custom")), "argument 'threads': custom"),
])
def test_count_type_errors_are_prefixed(value, message):
    with pytest.raises(TypeError) as caught:
        morvane.knot_size(POINTS, threads=value)
    assert type(caught.value) is TypeError
    assert str(caught.value) == message


def test_prefixed_error_keeps_the_cause():
    cause = KeyError("root")
    error = TypeError("custom")
    error.__cause__ = cause
    with pytest.raises(TypeError) as caught:
        morvane.knot_type(POINTS, threads=Index(error))
    assert str(caught.value) == "argument 'threads': custom"
    assert caught.value.__cause__ is cause


@pytest.mark.parametrize("error", [ValueError("bad"), TypeErrorSubclass("bad"), ZeroDivisionError("bad")])
def test_other_errors_of_a_conversion_pass_unchanged(error):
    with pytest.raises(type(error)) as caught:
        morvane.knot_type(POINTS, threads=Index(error))
    assert caught.value is error


def test_chain_type_is_converted_before_threads():
    with pytest.raises(TypeError, match="^argument 'chain_type': "):
        morvane.knot_type(POINTS, chain_type=1, threads=2.0)
