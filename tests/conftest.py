"""Shared test set-up: where the built module, the stand-in base classes and the
test doubles live, and a way to run code in a fresh interpreter.

A single-phase extension module is initialised once per process (again only after
a failed import), so every scenario that needs other base classes, a failing
import, a second initialisation or a package context runs in a new interpreter.
"""
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = pathlib.Path(os.environ.get("QUORVAL_BUILD_DIR", ROOT / "build")).resolve()
STANDIN = ROOT / "standin"
DOUBLES = ROOT / "tests" / "doubles"

# In this process: the built module on the ordinary stand-in base classes.
for _path in (STANDIN, BUILD):
    if str(_path) not in sys.path:
        sys.path.insert(0, str(_path))


def run_fresh(code, *paths, check=True, env=None):
    """Run `code` in a new interpreter and return its CompletedProcess.

    The module path is: the build folder, then each of `paths` (a folder name
    under tests/doubles, or an absolute path), then the stand-in base classes,
    so that a double's `qez_fields` shadows the stand-in. With `check`, a
    non-zero exit fails the test and shows the child's stderr.
    """
    search = [str(BUILD)]
    search += [str(p if os.path.isabs(str(p)) else DOUBLES / p) for p in paths]
    search.append(str(STANDIN))
    child_env = dict(os.environ)
    child_env["PYTHONPATH"] = os.pathsep.join(search)
    if env:
        child_env.update(env)
    proc = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        env=child_env,
        capture_output=True,
        text=True,
        timeout=120,
    )
    if check and proc.returncode != 0:
        pytest.fail(
            f"child interpreter exited {proc.returncode}\n--- stdout\n{proc.stdout}"
            f"\n--- stderr\n{proc.stderr}"
        )
    return proc


@pytest.fixture
def fresh():
    """The `run_fresh` function, for tests that need a new interpreter."""
    return run_fresh
