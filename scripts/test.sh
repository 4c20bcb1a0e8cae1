#!/usr/bin/env bash
# Builds and runs the whole test suite twice: a normal build, and one with
# AddressSanitizer and UndefinedBehaviorSanitizer; then the library's thread
# test and the test of the zlib check beside the decoder under
# ThreadSanitizer; then a bounded fuzz run of about two minutes in
# all (scripts/fuzz.sh bounded). Warnings are errors
# here. Prints one total per suite and the output of any failed test; the
# full build and test logs stay in each build folder. Exits non-zero on any
# failure. Environment: JOBS (parallel build and test jobs, default nproc).
set -euo pipefail
cd "$(dirname "$0")/.."
# Everything the suite and the fuzz run need, in one apt-get run.
scripts/setup.sh --fuzz groff-base man-db parallel rsync openssh-server pkg-config \
  python3-dev pybind11-dev python3-pytest python3-pip python3-setuptools python3-distributed python3-jsonschema jq
jobs=${JOBS:-$(nproc)}
export JOBS=$jobs CHUNKMEND_WERROR=ON
failed=0
scripts/check_layers.sh

# The compiler's messages from the first error on.
show_build_errors() { # log
  awk '/error|Error/ { found = 1 } found' "$1" | head -n 60 >&2
}

# The output of each failed test, as ctest --output-on-failure logged it: from
# its result line to the next test's, without the start lines of tests that
# run beside it.
show_failures() { # log
  awk '/^ *[0-9]+\/[0-9]+ Test +#/ { show = /\*\*\*/ && !/\*\*\*Skipped/ }
       /^[0-9]+% tests passed/ { show = 0 }
       show && !/^ *Start +[0-9]+: /' "$1" | head -n 150 >&2
  sed -n '/^The following tests FAILED:/,$p' "$1" >&2
}

run_suite() { # name build-dir cmake-args...
  local name=$1 dir=$2
  shift 2
  mkdir -p "$dir"
  local build_log=$dir/test-build.log test_log=$dir/test-ctest.log
  if ! { cmake -S . -B "$dir" -DCHUNKMEND_WERROR=ON "$@" && cmake --build "$dir" -j"$jobs"; } \
       >"$build_log" 2>&1; then
    show_build_errors "$build_log"
    echo "$name: build failed (log: $build_log)" >&2
    exit 1
  fi
  local status=0
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 900 >"$test_log" 2>&1 || status=$?
  local total skipped seconds
  total=$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\)$/\2 tests, \1 failed/p' "$test_log")
  skipped=$(grep -c '(Skipped)$' "$test_log" || true)
  seconds=$(sed -n 's/^Total Test time (real) = *\([0-9.]*\) sec$/\1/p' "$test_log")
  if [ "$status" -ne 0 ]; then
    show_failures "$test_log"
    failed=1
  fi
  echo "$name: ${total:-no test total}, $skipped skipped, ${seconds:-?} s (log: $test_log)"
}

run_suite "normal suite" build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "sanitizer suite" build-sanitize -DCMAKE_BUILD_TYPE=Debug -DCHUNKMEND_SANITIZE=ON
# The library's thread test and the check beside the decoder under
# ThreadSanitizer: only those tests are built.
run_tsan() {
  local dir=build-tsan log=build-tsan/test-build.log
  mkdir -p "$dir"
  if ! { cmake -S . -B "$dir" -DCHUNKMEND_WERROR=ON -DCHUNKMEND_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
         cmake --build "$dir" -j"$jobs" --target library_threads_test threads_test; } >"$log" 2>&1; then
    show_build_errors "$log"
    echo "thread sanitizer: build failed (log: $log)" >&2
    exit 1
  fi
  local name test
  for test in library/library_threads_test chunkmend/threads/threads_test; do
    name=${test##*/}
    if TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$dir/tests/$test" >"$dir/$name.log" 2>&1; then
      echo "thread sanitizer: $name passed (log: $dir/$name.log)"
    else
      tail -n 80 "$dir/$name.log" >&2
      echo "thread sanitizer: $name failed (log: $dir/$name.log)" >&2
      failed=1
    fi
  done
}
run_tsan
scripts/fuzz.sh bounded || failed=1
if [ "$failed" -ne 0 ]; then
  echo "some tests failed" >&2
  exit 1
fi
echo "all tests passed"
