#!/usr/bin/env bash
# Set up what is missing, build the module, and run examples/demo.py with the
# built module and the stand-in base classes.
set -euo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=tools/common.sh
source "$here/common.sh"

"$here/deps.sh"
"$here/build.sh"
PYTHONPATH="$QUORVAL_BUILD_DIR:$ROOT/standin" "$PYTHON" "$ROOT/examples/demo.py"
