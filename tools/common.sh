# shellcheck shell=bash
# Sourced by the scripts in tools/: the repository root and the interpreter.
#
# ROOT    the repository root, whatever the caller's working directory
# PYTHON  the CPython 3.9 to build for and run with: $PYTHON when the caller set
#         it, else pyenv's 3.9.18

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export PYENV_VERSION=3.9.18

find_python() {
  if [[ -n ${PYTHON:-} ]]; then
    printf '%s\n' "$PYTHON"
  elif command -v pyenv >/dev/null 2>&1 && pyenv which python 2>/dev/null; then
    :
  else
    printf '%s\n' "${PYENV_ROOT:-$HOME/.pyenv}/versions/3.9.18/bin/python"
  fi
}

PYTHON=$(find_python)
export PYTHON

# The CMake build folder (the tests read the same variable).
QUORVAL_BUILD_DIR=${QUORVAL_BUILD_DIR:-$ROOT/build}
export QUORVAL_BUILD_DIR

# The pytest targets for the arguments "$@": tests/ unless the caller named a
# test path (file, folder or node id) among them. Sets the array `targets`.
# shellcheck disable=SC2034  # `targets` is the result, read by the caller
pytest_targets() {
  targets=("$ROOT/tests")
  local arg
  for arg in "$@"; do
    if [[ $arg != -* && -e ${arg%%::*} ]]; then
      targets=()
      return
    fi
  done
}
