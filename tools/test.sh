#!/usr/bin/env bash
# Set up what is missing, build the module, and run the tests with pytest under
# CPython 3.9 (Debian's pytest). Extra arguments go to pytest; without a test
# path among them, the whole of tests/ runs. Example:
#   tools/test.sh -q -k date
set -euo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=tools/common.sh
source "$here/common.sh"

"$here/deps.sh"
"$here/build.sh"

# Run tests/ unless the caller named a test path (file, folder or node id).
pytest_targets "$@"

export PYTHONPATH=/usr/lib/python3/dist-packages${PYTHONPATH:+:$PYTHONPATH}
exec "$PYTHON" -m pytest "${targets[@]}" "$@"
