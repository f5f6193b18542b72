import morvane


def test_import():
    assert morvane.__name__ == "morvane"
