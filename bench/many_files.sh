#!/usr/bin/env bash
# The many-files series: a tree of small PNG files (bench_tree), checked one
# process per file as a shell loop does it, in one run with a result line
# per file, and in one run on one worker against one worker per CPU.
#
#   bench/many_files.sh BUILD CHUNKMEND RUNS    (bench/run.sh calls it)
#
# Checks first that every mode says the same about every file, then times
# the modes in rounds: in each round the per-file loop, the one run, -j 1,
# -j 4 and -j per CPU, one after the other, so drift on the machine affects
# the two sides of each ratio alike. Prints a Markdown table of the median times and
# the median of the paired ratios.
set -euo pipefail

build=$(cd "$1" && pwd) chunkmend=$2 runs=$3
# The runs happen inside the tree's folder: a relative program path must
# still lead to the program.
case $chunkmend in /*) ;; */*) chunkmend=$PWD/$chunkmend ;; esac
measure=$build/bench/bench_measure
dir=$build/many
cpus=$(nproc)
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

if [ ! -f "$dir/tree.txt" ] || [ "$build/bench/bench_tree" -nt "$dir/tree.txt" ]; then
  echo "making the many-files tree in $dir ..." >&2
  rm -rf "$dir"
  "$build/bench/bench_tree" "$dir"
fi
cd "$dir"
files=$(wc -l <tree.txt)

# The loop the README's recipes used before runs of many files: one
# chunkmend per file, silent, its exit code the file's own.
cat >per-file.sh <<SCRIPT
while read -r f _; do "$chunkmend" -q -q "\$f"; echo "\$? \$f"; done <tree.txt
SCRIPT

echo "checking the many-files modes ..." >&2
bash per-file.sh >codes.txt
set +e
"$chunkmend" -q -q --results -r tree >one.txt
one_rc=$?
"$chunkmend" -q -q --results -j 1 -r tree >j1.txt
j1_rc=$?
"$chunkmend" -q -q --results -j -r tree >jn.txt
jn_rc=$?
set -e
# Each result line names the file and the status its own process exits with,
# in the order of the tree; clean files are clean and damaged ones are not.
paste -d' ' codes.txt one.txt tree.txt | awk -v n="$files" '
  function hex(s,   v, i) { v = 0; for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1; return v }
  { code = $1; name = $2; kinds = $5; damage = $12
    if ($3 != "RESULT" || $10 != name || $11 != name || hex($4) != code) { print "line " NR ": " $0; bad = 1 }
    if ((damage == "none") != (kinds == "clean")) { print "line " NR ": " damage " but " kinds; bad = 1 } }
  END { if (NR != n) { print NR " lines for " n " files"; bad = 1 }; exit bad }' >&2 ||
  fail "the result lines do not match the per-file runs"
all=0
while read -r code _; do all=$((all | code)); done <codes.txt
echo "$all" >or.txt
[ "$one_rc" -eq "$(cat or.txt)" ] || fail "one run exits $one_rc, the files' OR is $(cat or.txt)"
cmp -s one.txt j1.txt && cmp -s one.txt jn.txt || fail "-j 1 or -j prints other lines than one run"
[ "$j1_rc" -eq "$one_rc" ] && [ "$jn_rc" -eq "$one_rc" ] || fail "-j exit codes $j1_rc $jn_rc, one run $one_rc"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for ((r = 0; r < runs; r++)); do
  echo "many files, round $((r + 1)) of $runs ..." >&2
  timed 0 bash per-file.sh >>"$tmp/per-file"
  timed "$one_rc" "$chunkmend" -q -q --results -r tree >>"$tmp/one"
  timed "$one_rc" "$chunkmend" -q -q --results -j 1 -r tree >>"$tmp/j1"
  timed "$one_rc" "$chunkmend" -q -q --results -j 4 -r tree >>"$tmp/j4"
  timed "$one_rc" "$chunkmend" -q -q --results -j -r tree >>"$tmp/jn"
done

# CPU time, user and system, of one more run of each mode: the work done,
# whatever share of the machine the run got.
cpu() { # command...
  local TIMEFORMAT='%3U %3S'
  { time "$@" >/dev/null 2>&1 || true; } 2>&1 | awk '{ printf "%.3f", $1 + $2 }'
}
cpu bash per-file.sh >"$tmp/cpu-per-file"
cpu "$chunkmend" -q -q --results -r tree >"$tmp/cpu-one"
cpu "$chunkmend" -q -q --results -j 1 -r tree >"$tmp/cpu-j1"
cpu "$chunkmend" -q -q --results -j 4 -r tree >"$tmp/cpu-j4"
cpu "$chunkmend" -q -q --results -j -r tree >"$tmp/cpu-jn"

ratio() { paste -d' ' "$tmp/$1" "$tmp/$2" | awk '{ print $1 / $3 }' | median; }
met() { awk -v r="$1" -v t="$2" 'BEGIN { exit !(r >= t) }' && echo met || echo "not met"; }
one_ratio=$(ratio per-file one)
jobs_ratio=$(ratio j1 jn)
four_ratio=$(ratio j1 j4)
jobs_target=$(awk -v c="$cpus" 'BEGIN { printf "%.1f", 0.6 * c }')
row() { # label file ratio against target
  local shown=— verdict=—
  if [ "$3" != — ]; then
    shown="$(printf '%.2f' "$3") × $4"
    [ "$5" = — ] || verdict=$(met "$3" "$5")
  fi
  printf '| %s | %.3f s | %s s | %s | %s | %s | %s KiB |\n' "$1" "$(cut -d' ' -f1 "$tmp/$2" | median)" \
    "$(cat "$tmp/cpu-$2")" "$shown" "$5" "$verdict" "$(cut -d' ' -f2 "$tmp/$2" | maximum)"
}

echo
echo "## Many files: $files files of $(du -sk tree | cut -f1) KiB in $(find tree -type d | wc -l) folders, $runs rounds"
echo
echo "| Mode | Time (median) | CPU time | Ratio (median of pairs) | Target | Met | Peak RSS |"
echo "|---|---:|---:|---:|---:|---|---:|"
row 'one `chunkmend -q -q` per file (shell loop)' per-file — — —
row '`chunkmend -q -q --results -r tree`' one "$one_ratio" 'the loop' 5
row '`chunkmend -q -q --results -j 1 -r tree`' j1 — — —
row '`chunkmend -q -q --results -j 4 -r tree`' j4 "$four_ratio" '`-j 1`' —
row "\`chunkmend -q -q --results -j -r tree\` ($cpus workers)" jn "$jobs_ratio" '`-j 1`' "$jobs_target"
echo
echo "Targets (many files): one run with result lines at least 5 times faster than one process per file;"
echo "\`-j\` with one worker per CPU at least 0.6 × CPUs ($jobs_target) times faster than \`-j 1\`."
echo "CPU time: user and system time of one more run, workers included. Peak RSS: the largest process of the run (for the loop, of one of its chunkmend runs)."
echo "Load average $(cut -d' ' -f1-3 /proc/loadavg) at the end of the rounds; the -j ratio needs that many CPUs idle."
