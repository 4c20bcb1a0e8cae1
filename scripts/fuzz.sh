#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# in build-fuzz/, beside the plain programs, and runs them over the seed corpus and the regression inputs.
#
#   scripts/fuzz.sh bounded          about 120 s in all, fixed seed; fails on
#                                    any finding (part of scripts/test.sh)
#   scripts/fuzz.sh long [seconds]   every target for [seconds] (default 3600)
#                                    at once on all cores; prints executions,
#                                    coverage, corpus size and findings per target
#
# The targets: chunkmend (whole programs per input, many oracles),
# chunkmend_fast (one check and repair in the process, cheap oracles, deep)
# and lenmend. New inputs go to build-fuzz/work/<target>/, findings (crash-*,
# timeout-*, oom-*, leak-*) to build-fuzz/findings/<mode>/<target>/,
# libFuzzer logs to build-fuzz/logs/. The long run goes on past a finding
# (libFuzzer's fork mode), so one run lists every finding it met. Every target uses the dictionary
# fuzz/png.dict (chunk types, zlib headers); the two chunkmend targets share
# the seeds of fuzz/corpus/chunkmend/ and the inputs of fuzz/regress/chunkmend/.
# A finding becomes a regression input: copy it to fuzz/regress/<tool>/ under
# a name that says what it broke; the replay tests then run it for good.
# Environment: FUZZ_SECONDS (bounded run time of chunkmend and lenmend,
# default 50; chunkmend_fast gets two fifths of it), FUZZ_JOBS (workers of
# the long run, default nproc: half to chunkmend_fast, a quarter to each of
# the others), FUZZ_TARGETS (the targets of a run, default all three), JOBS
# (build jobs, default nproc), CHUNKMEND_WERROR (ON: warnings are errors, as
# in scripts/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-}
case "$mode" in
  bounded|long) ;;
  *) sed -n '2,/^set /p' "$0" | grep '^#' | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
esac

scripts/setup.sh --fuzz
build=build-fuzz
mkdir -p "$build"
# Everything is built, not only the fuzz targets: the plain programs of the
# same tree must link without the fuzzer's instrumentation, and run.
if ! { CC=clang CXX=clang++ cmake -S . -B "$build" -DCHUNKMEND_FUZZ=ON -DCHUNKMEND_TESTS=OFF \
         -DCHUNKMEND_WERROR="${CHUNKMEND_WERROR:-OFF}" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build "$build" -j"${JOBS:-$(nproc)}"; } >"$build/build.log" 2>&1; then
  awk '/error|Error/ { found = 1 } found' "$build/build.log" | head -n 60 >&2
  echo "fuzz build failed (log: $build/build.log)" >&2
  exit 1
fi
if ! "$build/contrib/tools/chunkmend/chunkmend" -q examples/clean-rgb.png; then
  echo "chunkmend of the fuzz build fails on a sound file" >&2
  exit 1
fi
if ! "$build/contrib/tools/lenmend/lenmend" <examples/clean-rgb.png | cmp -s - examples/clean-rgb.png; then
  echo "lenmend of the fuzz build changes a sound file" >&2
  exit 1
fi

read -r -a targets <<<"${FUZZ_TARGETS:-chunkmend chunkmend_fast lenmend}"
# Every input becomes a few small files: on a disk they cost more than the run.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
# Ten frames of the stack kept at each allocation and release, not thirty:
# their unwinding and store cost the fast target time on every malloc, and
# ten still name the allocating call and its callers into the check (the
# stack of the faulty access itself is always whole).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:malloc_context_size=10}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# -timeout bounds every single input; -max_len keeps inputs small enough that
# each stays a unit test.
# The entropic schedule counts, per input, every feature seen fewer times
# than its threshold, by a linear search over all of them: at the default of
# 255 that search took a quarter of the fast target's time. At 32 the rarest
# features still steer it.
common=(-timeout=10 -max_len=8192 -rss_limit_mb=2048 -print_final_stats=1 -dict="$PWD/fuzz/png.dict"
  -entropic_feature_frequency_threshold=32)

tool_of() { echo "${1%_fast}"; } # the seeds and regression inputs a target uses

prepare() { # target: findings are those of this run only
  rm -rf "$build/findings/$mode/$1"
  mkdir -p "$build/work/$1" "$build/findings/$mode/$1" "$build/logs"
}

if [ "$mode" = bounded ]; then
  full=${FUZZ_SECONDS:-50}
  for t in "${targets[@]}"; do
    prepare "$t"
    # The fast target makes a hundred times the inputs per second of the
    # whole-program one: less time takes it further.
    seconds=$full
    [ "$t" = chunkmend_fast ] && seconds=$(( full * 2 / 5 > 0 ? full * 2 / 5 : 1 ))
    log=$build/logs/bounded-$t.log
    echo "fuzzing $t for ${seconds}s (log: $log)"
    if ! "$build/fuzz/fuzz_$t" "${common[@]}" -seed=1 -max_total_time="$seconds" \
         -artifact_prefix="$build/findings/$mode/$t/" \
         "$build/work/$t" "fuzz/corpus/$(tool_of "$t")" "fuzz/regress/$(tool_of "$t")" >"$log" 2>&1; then
      grep -v '^replay ' "$log" | tail -60 >&2
      echo "fuzz_$t: finding, see $build/findings/$mode/$t/" >&2
      exit 1
    fi
    grep -E '^#[0-9]+.*DONE|stat::number_of_executed_units' "$log" || true
  done
  echo "bounded fuzz run: no findings"
  exit 0
fi

seconds=${2:-3600}
jobs=${FUZZ_JOBS:-$(nproc)}
# Shares of the workers: the fast target goes deepest for each one.
share() { # target
  case "${#targets[@]}:$1" in
    1:*) echo "$jobs" ;;
    *:chunkmend_fast) echo $(( jobs / 2 > 0 ? jobs / 2 : 1 )) ;;
    *) echo $(( jobs / 4 > 0 ? jobs / 4 : 1 )) ;;
  esac
}
pids=()
for t in "${targets[@]}"; do
  prepare "$t"
  n=$(share "$t")
  tool=$(tool_of "$t")
  log=$build/logs/long-$t.log
  echo "fuzzing $t for ${seconds}s with $n workers (log: $log)"
  # Fork mode: a finding is saved and the run goes on, so that one known
  # fault does not end every worker that meets it.
  "$build/fuzz/fuzz_$t" "${common[@]}" -fork="$n" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -artifact_prefix="$build/findings/$mode/$t/" \
    "$build/work/$t" "fuzz/corpus/$tool" "fuzz/regress/$tool" >"$log" 2>&1 &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || true; done

status=0
for t in "${targets[@]}"; do
  log=$build/logs/long-$t.log
  # The fork mode's last progress line: "#EXECS: cov: C ft: F corp: N ...
  # time: Ts ...". Its last jobs finish after the time is up: the rate is
  # over the time the run really took.
  last=$(grep -E '^#[0-9]+: cov:' "$log" | tail -n 1)
  execs=$(sed -n 's/^#\([0-9]*\):.*/\1/p' <<<"$last")
  took=$(sed -n 's/.* time: \([0-9]*\)s.*/\1/p' <<<"$last")
  [ "${took:-0}" -gt 0 ] || took=$seconds
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  findings=$(find "$build/findings/$mode/$t" -type f | wc -l)
  corpus=$(find "$build/work/$t" -type f | wc -l)
  per=$(( ${execs:-0} / took / $(share "$t") ))
  echo "$t: ${execs:-0} executions in ${took}s ($per/s per worker), cov ${cov:-0}, ft ${ft:-0}, corpus $corpus, $findings findings"
  [ "$findings" -eq 0 ] || { find "$build/findings/$mode/$t" -type f; status=1; }
done
exit $status
