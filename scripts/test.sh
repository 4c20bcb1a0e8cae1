#!/usr/bin/env bash
# Builds and runs the whole test suite twice: a normal build, and one with
# AddressSanitizer and UndefinedBehaviorSanitizer; then a bounded fuzz run of
# about a minute per target (scripts/fuzz.sh bounded). Exits non-zero on any
# failure.
set -euo pipefail
cd "$(dirname "$0")/.."
# Everything the suite and the fuzz run need, in one apt-get run.
scripts/setup.sh groff-base man-db clang libclang-rt-14-dev parallel
jobs=$(nproc)
scripts/check_layers.sh

run_suite() { # build-dir cmake-args...
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 900
}

run_suite build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DCHUNKMEND_SANITIZE=ON
scripts/fuzz.sh bounded
echo "all tests passed"
