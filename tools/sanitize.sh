#!/usr/bin/env bash
# Build the module with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ and run the whole test suite against it. Extra arguments go to
# pytest (without a test path among them, the whole of tests/ runs), e.g.
#   tools/sanitize.sh -q -k date
# Fails when pytest fails or when any sanitizer report was written, by the test
# process or by any interpreter that a test starts.
set -euo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=tools/common.sh
source "$here/common.sh"

"$here/deps.sh"
QUORVAL_BUILD_DIR=$ROOT/build-asan "$here/build.sh" -DQUORVAL_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
export QUORVAL_BUILD_DIR=$ROOT/build-asan

# The interpreter itself is not instrumented, so the sanitizer runtimes must be
# loaded before anything else: ASan has to see every malloc from the start.
asan=$(g++ -print-file-name=libasan.so)
ubsan=$(g++ -print-file-name=libubsan.so)
for lib in "$asan" "$ubsan"; do
  if [[ ! -e $lib ]]; then
    echo "sanitize: no $(basename "$lib") for g++ (install g++'s libasan/libubsan)" >&2
    exit 1
  fi
done

reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT

# Every report goes to a file under $reports (one per process, pid appended),
# so a report from a child interpreter counts even when its test only looks at
# its output. The first report ends the process with a distinctive status.
# detect_leaks=0: the interpreter does not free everything at exit, which
# LeakSanitizer would report from every process; the reference tests check for
# leaks of the module instead.
export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:exitcode=86:abort_on_error=0:print_stacktrace=1:strict_init_order=1:detect_stack_use_after_return=1:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:exitcode=87:print_stacktrace=1:report_error_type=1:log_path=$reports/ubsan"
# The interpreter allocates objects with malloc, where ASan sees them, instead
# of its own pools.
export PYTHONMALLOC=malloc

pytest_targets "$@"

status=0
PYTHONPATH=/usr/lib/python3/dist-packages${PYTHONPATH:+:$PYTHONPATH} \
  LD_PRELOAD="$asan:$ubsan${LD_PRELOAD:+:$LD_PRELOAD}" \
  "$PYTHON" -m pytest "${targets[@]}" "$@" || status=$?

shopt -s nullglob
found=("$reports"/*)
if ((${#found[@]})); then
  echo "sanitize: ${#found[@]} sanitizer report(s):" >&2
  for report in "${found[@]}"; do
    echo "--- $(basename "$report")" >&2
    cat "$report" >&2
  done
  ((status)) || status=1
fi
if ((status)); then
  echo "sanitize: failed (status $status)" >&2
else
  echo "sanitize: passed, no sanitizer reports"
fi
exit "$status"
