#!/usr/bin/env bash
# Benchmark of chunkmend against a bare row-by-row libpng decode.
#
#   bench/run.sh [runs]      (default 5 runs per image and mode)
#
# Builds Release into build-bench, makes the images into build-bench/images
# (again only when the generator changed), checks every command's result
# once, then times each mode in pairs with the bare decode run just before
# it, so drift on the machine affects both halves of a pair. Prints a
# Markdown table of the median paired ratio chunkmend / bare decode and the
# peak RSS of each, with the machine it ran on.
#
# CHUNKMEND=/path/to/chunkmend bench/run.sh  measures that binary instead of
# the one built from the working tree, e.g. to compare two commits.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-5}
case $runs in '' | *[!0-9]* | 0) echo "usage: bench/run.sh [runs]" >&2; exit 255 ;; esac

build=build-bench
targets=(bare_decode bench_images bench_measure bench_tree)
[ -n "${CHUNKMEND:-}" ] || targets+=(chunkmend)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCHUNKMEND_TESTS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >/dev/null

bare=$build/bench/bare_decode
measure=$build/bench/bench_measure
chunkmend=${CHUNKMEND:-$build/contrib/tools/chunkmend/chunkmend}
[ -x "$chunkmend" ] || { echo "no chunkmend at $chunkmend" >&2; exit 1; }

images=$build/images
mkdir -p "$images/out"
if [ ! -f "$images/bitflip.txt" ] || [ "$build/bench/bench_images" -nt "$images/images.txt" ]; then
  echo "making images in $images ..." >&2
  "$build/bench/bench_images" "$images" >/dev/null
fi

fail() { echo "bench: $*" >&2; exit 1; }

# Every command must do its job before its time counts. The repair-path
# image must be found too far back (exit status 1) and its copy must then
# check clean; every other image must check clean (exit status 0).
verify() { # name expected-reason expected-status
  local file=$images/$1 copy=$images/out/$1 out rc
  "$bare" "$file" || fail "bare_decode failed on $1"
  for mode in plain optimize out; do
    rm -f "$copy"
    set +e
    case $mode in
      plain) out=$("$chunkmend" "$file") ;;
      optimize) out=$("$chunkmend" --optimize "$file") ;;
      out) out=$("$chunkmend" "--out=$copy" "$file") ;;
    esac
    rc=$?
    set -e
    [ "$rc" -eq "$3" ] || fail "chunkmend ($mode) exit status $rc on $1, expected $3"
    if [ "$mode" = plain ]; then
      case $out in "IDAT $2"*) ;; *) fail "chunkmend on $1 printed: $out" ;; esac
    fi
  done
  "$bare" "$copy" || fail "the copy of $1 does not decode"
  out=$("$chunkmend" "$copy") || fail "the copy of $1 does not check clean: $out"
  case $out in "IDAT OK "*) ;; *) fail "the copy of $1 printed: $out" ;; esac
}

# One timed run: prints "seconds peak-rss-kib"; the exit status must match.
timed() { # expected-status command...
  local want=$1 line secs kib rc
  shift
  line=$("$measure" "$@")
  read -r secs kib rc <<<"$line"
  [ "$rc" -eq "$want" ] || fail "exit status $rc from: $*"
  echo "$secs $kib"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { sort -g | tail -n 1; }

cpu=$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
echo "## chunkmend / bare decode, $runs runs each"
echo
echo "Machine: $(nproc) CPUs, ${cpu:-unknown CPU}, $(uname -sr), load average $(cut -d' ' -f1-3 /proc/loadavg) at start"
echo "Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
if [ -n "${CHUNKMEND:-}" ]; then
  source_note="given by CHUNKMEND"
elif commit=$(git rev-parse --short HEAD 2>/dev/null); then
  source_note="built from commit $commit"
  git diff-index --quiet HEAD -- contrib 2>/dev/null || source_note+=" with uncommitted changes under contrib/"
else
  source_note="built from a tree outside git"
fi
echo "chunkmend: $chunkmend ($source_note)"
echo
echo "| Image | Image data | Mode | Bare decode | chunkmend | Ratio (median of pairs) | Target | Met | Peak RSS bare | Peak RSS chunkmend |"
echo "|---|---|---|---:|---:|---:|---:|---|---:|---:|"

all_met=1
while read -r name width height data_bytes file_bytes idats; do
  case $name in *-tfb.png) reason=TFB status=1 ;; *) reason="OK " status=0 ;; esac
  echo "checking $name ..." >&2
  verify "$name" "$reason" "$status"
  file=$images/$name copy=$images/out/$name
  tmp=$(mktemp -d)
  for ((r = 0; r < runs; r++)); do
    for mode in plain optimize out; do
      rm -f "$copy"
      timed 0 "$bare" "$file" >>"$tmp/bare-$mode"
      case $mode in
        plain) timed "$status" "$chunkmend" "$file" ;;
        optimize) timed "$status" "$chunkmend" --optimize "$file" ;;
        out) timed "$status" "$chunkmend" "--out=$copy" "$file" ;;
      esac >>"$tmp/cm-$mode"
    done
  done
  for mode in plain optimize out; do
    case $mode in
      plain) label='`chunkmend FILE`' target=2.5 ;;
      optimize) label='`chunkmend --optimize FILE`' target=3 ;;
      out) label='`chunkmend --out=COPY FILE`' target=3 ;;
    esac
    ratio=$(paste -d' ' "$tmp/cm-$mode" "$tmp/bare-$mode" | awk '{ print $1 / $3 }' | median)
    bare_s=$(cut -d' ' -f1 "$tmp/bare-$mode" | median)
    cm_s=$(cut -d' ' -f1 "$tmp/cm-$mode" | median)
    bare_kib=$(cut -d' ' -f2 "$tmp/bare-$mode" | maximum)
    cm_kib=$(cut -d' ' -f2 "$tmp/cm-$mode" | maximum)
    if awk -v r="$ratio" -v t="$target" 'BEGIN { exit !(r <= t) }'; then met=met; else met="not met"; all_met=0; fi
    printf '| %s (%sx%s, %s IDAT) | %.2f MB | %s | %.3f s | %.3f s | %.2f | %s | %s | %s KiB | %s KiB |\n' \
      "$name" "$width" "$height" "$idats" "$(awk -v b="$data_bytes" 'BEGIN { print b / 1e6 }')" \
      "$label" "$bare_s" "$cm_s" "$ratio" "$target" "$met" "$bare_kib" "$cm_kib"
  done
  rm -rf "$tmp"
done <"$images/images.txt"

# Bit repair: one IDAT chunk of just over 2^24 bytes with one flipped bit.
# The copy must equal the undamaged file; each run is paired with a bare
# decode of the undamaged file (the damaged one does not decode).
bit_rows=""
while read -r clean flipped width height data_bytes chunk_bytes flip_at; do
  echo "checking $flipped ..." >&2
  copy=$images/out/$flipped
  rm -f "$copy"
  set +e
  "$chunkmend" "--out=$copy" "$images/$flipped" >/dev/null
  rc=$?
  set -e
  [ "$rc" -eq 2 ] || fail "chunkmend exit status $rc on $flipped, expected 2"
  cmp -s "$copy" "$images/$clean" || fail "the copy of $flipped differs from $clean"
  tmp=$(mktemp -d)
  for ((r = 0; r < runs; r++)); do
    rm -f "$copy"
    timed 0 "$bare" "$images/$clean" >>"$tmp/bare"
    timed 2 "$chunkmend" "--out=$copy" "$images/$flipped" >>"$tmp/cm"
    rm -f "$copy"
    timed 0 "$chunkmend" "--out=$copy" "$images/$clean" >>"$tmp/cm-clean"
  done
  cm_s=$(cut -d' ' -f1 "$tmp/cm" | median)
  clean_s=$(cut -d' ' -f1 "$tmp/cm-clean" | median)
  bare_s=$(cut -d' ' -f1 "$tmp/bare" | median)
  extra=$(paste -d' ' "$tmp/cm" "$tmp/cm-clean" | awk '{ print $1 - $3 }' | median)
  cm_kib=$(cut -d' ' -f2 "$tmp/cm" | maximum)
  if awk -v t="$cm_s" 'BEGIN { exit !(t < 1) }'; then met=met; else met="not met"; all_met=0; fi
  bit_rows+=$(printf '| %s (%sx%s, 1 IDAT of %s bytes, bit 3 of byte %s flipped) | %.2f MB | %.3f s | %.3f s | %.3f s | %.3f s | under 1 s | %s | %s KiB |' \
    "$flipped" "$width" "$height" "$chunk_bytes" "$flip_at" "$(awk -v b="$data_bytes" 'BEGIN { print b / 1e6 }')" \
    "$bare_s" "$clean_s" "$cm_s" "$extra" "$met" "$cm_kib")$'\n'
  rm -rf "$tmp"
done <"$images/bitflip.txt"
echo
echo "### Restoring one flipped bit"
echo
echo "| Image | Image data | Bare decode (undamaged) | \`chunkmend --out=COPY\` undamaged | \`chunkmend --out=COPY\` one bit flipped | Repair cost (median of pairs) | Target | Met | Peak RSS |"
echo "|---|---|---:|---:|---:|---:|---|---|---:|"
printf '%s' "$bit_rows"

echo
echo "Targets (issue 8): \`chunkmend FILE\` at most 2.5 times the bare decode; \`--optimize\` and \`--out=COPY\` at most 3 times."
echo "Bit repair: the damaged file repaired into its copy in under a second."
if [ "$all_met" -eq 1 ]; then echo "All targets met."; else echo "Some targets not met."; fi

# --- Many files: its own series and table (bench/many_files.sh). ---
bench/many_files.sh "$build" "$chunkmend" "$runs"
