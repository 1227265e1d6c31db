#!/usr/bin/env bash
# Install what the build, the demo and the tests need, when it is missing.
# Idempotent and quiet: prints nothing when everything is there.
# Then checks that the interpreter (PYTHON, else pyenv's 3.9.18) is a CPython 3.9.
set -euo pipefail
# shellcheck source=tools/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

PACKAGES=(cmake g++ python3-pytest python3-exceptiongroup python3-tomli python3-wheel-whl)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}" >&2
  SUDO=()
  if [[ $(id -u) -ne 0 ]]; then SUDO=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  apt_install() {
    "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  }
  # Fetch the package lists once: up front when there are none, else only if
  # the install fails with the lists at hand.
  if ! compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null; then
    "${SUDO[@]}" apt-get update -qq >/dev/null
    apt_install
  elif ! apt_install; then
    "${SUDO[@]}" apt-get update -qq >/dev/null
    apt_install
  fi
fi

if ! "$PYTHON" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 9))' 2>/dev/null; then
  echo "deps: no CPython 3.9 at '$PYTHON'." >&2
  echo "deps: install it with 'pyenv install 3.9.18', or set PYTHON=/path/to/python3.9." >&2
  exit 1
fi
