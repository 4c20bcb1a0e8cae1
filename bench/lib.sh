# What the benchmark scripts share; sourced, with $measure set to the
# bench_measure program before timed is called.

fail() { echo "bench: $*" >&2; exit 1; }

# One timed run: prints "seconds peak-rss-kib"; the exit status must match.
timed() { # expected-status command...
  local want=$1 line secs kib rc
  shift
  line=$("$measure" "$@")
  read -r secs kib rc _ <<<"$line"
  [ "$rc" -eq "$want" ] || fail "exit status $rc from: $*"
  echo "$secs $kib"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { sort -g | tail -n 1; }

# timed, printing "seconds peak-rss-kib cpu-seconds" (user and system time of
# every thread).
timed_cpu() { # expected-status command...
  local want=$1 line secs kib rc cpu
  shift
  line=$("$measure" "$@")
  read -r secs kib rc cpu <<<"$line"
  [ "$rc" -eq "$want" ] || fail "exit status $rc from: $*"
  echo "$secs $kib $cpu"
}
