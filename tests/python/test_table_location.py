"""Which knot table knot_type and knot_size use: QUINDAR_ALEXANDER_TABLE, or
else the per-user file under HOME, or else the built-in table alone."""
import os

import pytest

import morvane
from test_knot_type import T_2_11, T_2_11_POLYNOMIAL, trefoil

VARIABLE = "QUINDAR_ALEXANDER_TABLE"
PER_USER = os.path.join(".local", "share", "velkora", "table_knot_Alexander_polynomial.txt")
USER_ROW = f"user_11\t{T_2_11_POLYNOMIAL}\n"
NAMED_ROW = f"named_11\t{T_2_11_POLYNOMIAL}\n"
TREFOIL = trefoil(200)


@pytest.fixture
def home(monkeypatch, tmp_path):
    directory = tmp_path / "home"
    directory.mkdir()
    monkeypatch.delenv(VARIABLE, raising=False)
    monkeypatch.setenv("HOME", str(directory))
    return directory


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(text.encode() if isinstance(text, str) else text)
    return path


def t_2_11_name(function_name="knot_type"):
    result = getattr(morvane, function_name)(T_2_11)
    return (result[0] if function_name == "knot_size" else result)[0]


def expect_failure(error, message):
    for function_name in ("knot_type", "knot_size"):
        with pytest.raises(error) as caught:
            getattr(morvane, function_name)(TREFOIL)
        assert type(caught.value) is error
        assert str(caught.value) == message


@pytest.mark.parametrize("function_name", ["knot_type", "knot_size"])
def test_built_in_table_when_nothing_is_chosen(home, monkeypatch, function_name):
    assert t_2_11_name(function_name) == T_2_11_POLYNOMIAL
    monkeypatch.delenv("HOME")
    assert t_2_11_name(function_name) == T_2_11_POLYNOMIAL


@pytest.mark.parametrize("function_name", ["knot_type", "knot_size"])
def test_per_user_file_extends_the_built_in_table(home, function_name):
    write(home / PER_USER, USER_ROW)
    assert t_2_11_name(function_name) == "user_11"
    assert morvane.knot_type(TREFOIL) == ["3_1"]


def test_home_ending_in_a_separator(home, monkeypatch):
    write(home / PER_USER, USER_ROW)
    monkeypatch.setenv("HOME", str(home) + os.sep)
    assert t_2_11_name() == "user_11"


def test_empty_home_is_the_current_directory(home, monkeypatch, tmp_path):
    write(tmp_path / "cwd" / PER_USER, USER_ROW)
    monkeypatch.setenv("HOME", "")
    assert t_2_11_name() == T_2_11_POLYNOMIAL
    monkeypatch.chdir(tmp_path / "cwd")
    assert t_2_11_name() == "user_11"


def test_home_that_is_not_unicode_counts_as_unset(home, monkeypatch, tmp_path):
    odd = os.fsencode(str(tmp_path)) + b"/\xff\xfe"
    write(tmp_path / os.fsdecode(b"\xff\xfe") / PER_USER, USER_ROW)
    monkeypatch.setenv("HOME", os.fsdecode(odd))
    assert os.environb[b"HOME"] == odd
    assert t_2_11_name() == T_2_11_POLYNOMIAL


def test_named_file_wins_over_the_per_user_file(home, monkeypatch, tmp_path):
    write(home / PER_USER, USER_ROW)
    named = write(tmp_path / "named.txt", NAMED_ROW)
    monkeypatch.setenv(VARIABLE, str(named))
    assert t_2_11_name() == "named_11"
    assert t_2_11_name("knot_size") == "named_11"


def test_named_relative_path_is_relative_to_the_current_directory(home, monkeypatch, tmp_path):
    write(tmp_path / "named.txt", NAMED_ROW)
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv(VARIABLE, "named.txt")
    assert t_2_11_name() == "named_11"


def test_missing_named_file_raises_even_with_a_per_user_file(home, monkeypatch, tmp_path):
    write(home / PER_USER, USER_ROW)
    missing = str(tmp_path / "missing.txt")
    monkeypatch.setenv(VARIABLE, missing)
    expect_failure(FileNotFoundError, f"Alexander table file not found: {missing}")


@pytest.mark.parametrize("value", ["", " ", "~/named.txt", "$HOME/named.txt"])
def test_named_path_is_taken_as_written(home, monkeypatch, tmp_path, value):
    write(tmp_path / "named.txt", NAMED_ROW)
    write(home / "named.txt", NAMED_ROW)
    monkeypatch.setenv(VARIABLE, value)
    expect_failure(FileNotFoundError, f"Alexander table file not found: {value}")


def test_named_value_that_is_not_unicode_counts_as_unset(home, monkeypatch, tmp_path):
    write(tmp_path / os.fsdecode(b"named\xff.txt"), NAMED_ROW)
    monkeypatch.setenv(VARIABLE, os.fsdecode(os.fsencode(str(tmp_path)) + b"/named\xff.txt"))
    assert t_2_11_name() == T_2_11_POLYNOMIAL
    write(home / PER_USER, USER_ROW)
    assert t_2_11_name() == "user_11"


def test_named_directory_cannot_be_read(home, monkeypatch, tmp_path):
    monkeypatch.setenv(VARIABLE, str(tmp_path))
    expect_failure(RuntimeError, "I/O error: Is a directory (os error 21)")


def test_per_user_directory_cannot_be_read(home):
    (home / PER_USER).mkdir(parents=True)
    expect_failure(RuntimeError, "I/O error: Is a directory (os error 21)")


def test_file_that_is_not_utf8(home, monkeypatch, tmp_path):
    named = write(tmp_path / "named.txt", NAMED_ROW.encode() + b"bad\xff\t1\n")
    monkeypatch.setenv(VARIABLE, str(named))
    expect_failure(RuntimeError, "I/O error: stream did not contain valid UTF-8")


def test_malformed_last_line_discards_the_file(home, monkeypatch, tmp_path):
    named = write(tmp_path / "named.txt", NAMED_ROW + "\n3_1\n")
    monkeypatch.setenv(VARIABLE, str(named))
    expect_failure(RuntimeError, "failed to parse data: line 3: expected 'knot_name polynomial', got '3_1'")


def test_malformed_per_user_file_has_no_fallback(home):
    write(home / PER_USER, "broken\n")
    expect_failure(RuntimeError, "failed to parse data: line 1: expected 'knot_name polynomial', got 'broken'")


@pytest.mark.parametrize("text", ["", "\n\n", " \t\r\n\u3000\n"])
def test_empty_or_blank_file_adds_nothing(home, monkeypatch, tmp_path, text):
    named = write(tmp_path / "named.txt", text)
    monkeypatch.setenv(VARIABLE, str(named))
    assert t_2_11_name() == T_2_11_POLYNOMIAL
    assert morvane.knot_size(TREFOIL)[0] == ["3_1"]


def test_built_in_rows_repeated_in_a_file_change_nothing(home, monkeypatch, tmp_path):
    named = write(tmp_path / "named.txt", "3_1\t-1+t-t^2\n3_1 1-t+t^2\n9_2\t4-7*t+4*t^2\n")
    monkeypatch.setenv(VARIABLE, str(named))
    assert morvane.knot_type(TREFOIL) == ["3_1"]


def test_name_without_index_comes_first(home, monkeypatch, tmp_path):
    named = write(tmp_path / "named.txt", "trefoil\t1-t+t^2\n")
    monkeypatch.setenv(VARIABLE, str(named))
    assert morvane.knot_type(TREFOIL) == ["trefoil"]


def test_changes_take_effect_at_the_next_call(home, monkeypatch, tmp_path):
    assert t_2_11_name() == T_2_11_POLYNOMIAL
    write(home / PER_USER, USER_ROW)
    assert t_2_11_name() == "user_11"
    write(home / PER_USER, NAMED_ROW)
    assert t_2_11_name() == "named_11"
    named = write(tmp_path / "named.txt", "other_11\t" + T_2_11_POLYNOMIAL + "\n")
    monkeypatch.setenv(VARIABLE, str(named))
    assert t_2_11_name() == "other_11"
    monkeypatch.delenv(VARIABLE)
    assert t_2_11_name() == "named_11"
