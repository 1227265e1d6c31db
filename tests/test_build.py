"""The built shared object: its file name and its dynamic symbol table."""
import subprocess

import pytest

from conftest import BUILD

SONAME = "quorval.cpython-39-x86_64-linux-gnu.so"


@pytest.fixture(scope="module")
def shared_object():
    path = BUILD / SONAME
    assert path.is_file(), f"no {SONAME} in {BUILD}"
    return path


def test_file_name_is_the_cpython_39_extension_name(shared_object):
    # Nothing else in the build folder looks like the module.
    assert sorted(p.name for p in BUILD.glob("quorval*.so")) == [SONAME]
    import quorval

    assert quorval.__file__ == str(shared_object)


def test_exports_only_the_init_function(shared_object):
    out = subprocess.run(
        ["nm", "-D", "--defined-only", str(shared_object)],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    symbols = [line.split() for line in out.splitlines() if line.strip()]
    # Each line: address, type, name. The init function is code (T).
    assert [(kind, name) for _addr, kind, name in symbols] == [("T", "PyInit_quorval")]
