#!/usr/bin/env bash
# Configure and build the module with CMake into build/ (or $QUORVAL_BUILD_DIR)
# for PYTHON (default: pyenv's 3.9.18). Extra arguments go to the configure step,
# e.g. tools/build.sh -DQUORVAL_SANITIZE=ON. Prints the tool output only on failure.
set -euo pipefail
# shellcheck source=tools/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake -S "$ROOT" -B "$QUORVAL_BUILD_DIR" -DPython3_EXECUTABLE="$PYTHON" "$@" &&
       cmake --build "$QUORVAL_BUILD_DIR" -j"$(nproc)"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "build: failed (see above)" >&2
  exit 1
fi
