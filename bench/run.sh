#!/usr/bin/env bash
# Benchmark of chunkmend against its floors: a bare row-by-row libpng
# decode for images, a bare inflate() for a compressed text chunk, a plain
# check of a clean file for a file with wrong chunk lengths.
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
# BENCH_SECTIONS="beside many" bench/run.sh  times only those sections of
# main (the first table), beside, bitflip, salvage and many (default all).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-5}
case $runs in '' | *[!0-9]* | 0) echo "usage: bench/run.sh [runs]" >&2; exit 255 ;; esac
sections=" ${BENCH_SECTIONS:-main beside bitflip salvage many} "
wants() { [[ $sections == *" $1 "* ]]; }

build=build-bench
targets=(bare_decode bare_inflate bench_images bench_measure bench_tree)
[ -n "${CHUNKMEND:-}" ] || targets+=(chunkmend)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCHUNKMEND_TESTS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >/dev/null

bare=$build/bench/bare_decode
bare_inflate=$build/bench/bare_inflate
measure=$build/bench/bench_measure
chunkmend=${CHUNKMEND:-$build/contrib/tools/chunkmend/chunkmend}
[ -x "$chunkmend" ] || { echo "no chunkmend at $chunkmend" >&2; exit 1; }

images=$build/images
mkdir -p "$images/out"
if [ ! -f "$images/bitflip.txt" ] || [ "$build/bench/bench_images" -nt "$images/images.txt" ]; then
  echo "making images in $images ..." >&2
  "$build/bench/bench_images" "$images" >/dev/null
fi

. bench/lib.sh

# What each kind of image must give: exit status and a line the plain check
# prints. Clean images check clean; repair images (too far back) exit 1 with
# TFB; the zTXt bomb exits 1 with its zTXt too far back; the resynchronisation
# storm exits 4 (wrong chunk lengths, found again by their CRC)
# with its image data clean.
expect() { # kind -> "status pattern"
  case $1 in
    image) echo '0 IDAT OK *' ;;
    repair) echo '1 IDAT TFB *' ;;
    bomb) echo '1 zTXt TFB *' ;;
    storm) echo '4 IDAT OK *' ;;
    *) fail "unknown kind $1" ;;
  esac
}

# The command a row is paired with.
floor_command() { # floor
  case $1 in
    decode) echo "$bare" "$file" ;;
    inflate:*) echo "$bare_inflate" "$images/${1#inflate:}" ;;
    check:*) echo "$chunkmend" "$images/${1#check:}" ;;
    *) fail "unknown floor $1" ;;
  esac
}

# Every command must do its job before its time counts, and every copy
# must then decode and check clean, every summary line OK.
verify() { # name kind floor
  local file=$images/$1 copy=$images/out/$1 out rc status pattern
  read -r status pattern <<<"$(expect "$2")"
  $(floor_command "$3") >/dev/null || fail "the floor of $1 failed: $3"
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
    [ "$rc" -eq "$status" ] || fail "chunkmend ($mode) exit status $rc on $1, expected $status"
    if [ "$mode" = plain ]; then
      local line found=0
      # shellcheck disable=SC2053
      while IFS= read -r line; do [[ $line == $pattern ]] && found=1; done <<<"$out"
      [ "$found" -eq 1 ] || fail "chunkmend on $1 printed: $out"
    fi
  done
  "$bare" "$copy" || fail "the copy of $1 does not decode"
  out=$("$chunkmend" "$copy") || fail "the copy of $1 does not check clean: $out"
  while IFS= read -r line; do
    [[ $line == *" OK  "* ]] || fail "the copy of $1 printed: $out"
  done <<<"$out"
}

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
if wants main; then
  echo "| Image | Image data | Mode | Floor | Floor time | chunkmend | Ratio (median of pairs) | Target | Met | Peak RSS floor | Peak RSS chunkmend |"
  echo "|---|---|---|---|---:|---:|---:|---:|---|---:|---:|"
fi

all_met=1
if wants main; then
  while read -r name width height data_bytes file_bytes idats kind floor; do
    read -r status _ <<<"$(expect "$kind")"
    echo "checking $name ..." >&2
    file=$images/$name copy=$images/out/$name
    verify "$name" "$kind" "$floor"
    read -r -a floor_cmd <<<"$(floor_command "$floor")"
    case $floor in
      decode) floor_label="bare decode" floor_status=0 ;;
      inflate:*) floor_label="\`inflate()\` of the stream" floor_status=0 ;;
      check:*) floor_label="\`chunkmend\` on ${floor#check:}" floor_status=0 ;;
    esac
    tmp=$(mktemp -d)
    for ((r = 0; r < runs; r++)); do
      for mode in plain optimize out; do
        rm -f "$copy"
        timed "$floor_status" "${floor_cmd[@]}" >>"$tmp/bare-$mode"
        case $mode in
          plain) timed "$status" "$chunkmend" "$file" ;;
          optimize) timed "$status" "$chunkmend" --optimize "$file" ;;
          out) timed "$status" "$chunkmend" "--out=$copy" "$file" ;;
        esac >>"$tmp/cm-$mode"
      done
    done
    for mode in plain optimize out; do
      case $mode in
        plain) label='`chunkmend FILE`' target=2.0 ;;
        optimize) label='`chunkmend --optimize FILE`' target=2.2 ;;
        out) label='`chunkmend --out=COPY FILE`' target=2.2 ;;
      esac
      case $kind in bomb | storm) target=10 ;; esac
      ratio=$(paste -d' ' "$tmp/cm-$mode" "$tmp/bare-$mode" | awk '{ print $1 / $3 }' | median)
      bare_s=$(cut -d' ' -f1 "$tmp/bare-$mode" | median)
      cm_s=$(cut -d' ' -f1 "$tmp/cm-$mode" | median)
      bare_kib=$(cut -d' ' -f2 "$tmp/bare-$mode" | maximum)
      cm_kib=$(cut -d' ' -f2 "$tmp/cm-$mode" | maximum)
      if awk -v r="$ratio" -v t="$target" 'BEGIN { exit !(r <= t) }'; then met=met; else met="not met"; all_met=0; fi
      printf '| %s (%sx%s, %s IDAT) | %.2f MB | %s | %s | %.3f s | %.3f s | %.2f | %s | %s | %s KiB | %s KiB |\n' \
        "$name" "$width" "$height" "$idats" "$(awk -v b="$data_bytes" 'BEGIN { print b / 1e6 }')" \
        "$label" "$floor_label" "$bare_s" "$cm_s" "$ratio" "$target" "$met" "$bare_kib" "$cm_kib"
    done
    rm -rf "$tmp"
  done <"$images/images.txt"
fi

# The zlib check beside the decoder: every image of 4 MB of image data and
# more, plain and into a copy, on one thread (--threads=1) and as the program
# chooses when the option is left alone (the check on a second thread where
# it pays), each run paired with a bare decode just before it. Wall time as
# the ratio to the bare decode, CPU time (user and system, every thread) per
# file. Sound images must stand at 1.25 times the bare decode at most, with
# at most 5 % more CPU time than on one thread; repair images are read twice
# by design and have no target.
if wants beside; then
  beside_rows=""
  while read -r name width height data_bytes file_bytes idats kind floor; do
    [ "$floor" = decode ] && [ "$data_bytes" -ge 4000000 ] || continue
    read -r status _ <<<"$(expect "$kind")"
    echo "timing the check beside the decoder on $name ..." >&2
    file=$images/$name copy=$images/out/$name
    tmp=$(mktemp -d)
    for ((r = 0; r < runs; r++)); do
      for mode in plain out; do
        for threads in 1 2; do
          rm -f "$copy"
          if [ "$threads" = 1 ]; then choice=(--threads=1); else choice=(); fi
          timed 0 "$bare" "$file" >>"$tmp/bare-$mode-$threads"
          case $mode in
            plain) timed_cpu "$status" "$chunkmend" "${choice[@]}" "$file" ;;
            out) timed_cpu "$status" "$chunkmend" "${choice[@]}" "--out=$copy" "$file" ;;
          esac >>"$tmp/cm-$mode-$threads"
        done
      done
    done
    for mode in plain out; do
      case $mode in
        plain) label='`chunkmend FILE`' ;;
        out) label='`chunkmend --out=COPY FILE`' ;;
      esac
      bare_s=$(cat "$tmp/bare-$mode-1" "$tmp/bare-$mode-2" | cut -d' ' -f1 | median)
      # A run's line: seconds, KiB, CPU seconds; then its bare decode's seconds, KiB.
      ratio1=$(paste -d' ' "$tmp/cm-$mode-1" "$tmp/bare-$mode-1" | awk '{ print $1 / $4 }' | median)
      ratio2=$(paste -d' ' "$tmp/cm-$mode-2" "$tmp/bare-$mode-2" | awk '{ print $1 / $4 }' | median)
      wall1=$(cut -d' ' -f1 "$tmp/cm-$mode-1" | median) wall2=$(cut -d' ' -f1 "$tmp/cm-$mode-2" | median)
      cpu1=$(cut -d' ' -f3 "$tmp/cm-$mode-1" | median) cpu2=$(cut -d' ' -f3 "$tmp/cm-$mode-2" | median)
      cpu_change=$(awk -v a="$cpu1" -v b="$cpu2" 'BEGIN { printf "%+.1f %%", (b / a - 1) * 100 }')
      if [ "$kind" = image ]; then
        target="1.25, CPU +5 %"
        if awk -v r="$ratio2" -v a="$cpu1" -v b="$cpu2" 'BEGIN { exit !(r <= 1.25 && b <= a * 1.05) }'; then met=met; else met="not met"; all_met=0; fi
      else
        target="—" met="—"
      fi
      beside_rows+=$(printf '| %s | %.2f MB | %s | %.3f s | %.3f s | %.2f | %.3f s | %.3f s | %.2f | %.3f s | %s | %s | %s |' \
        "$name" "$(awk -v b="$data_bytes" 'BEGIN { print b / 1e6 }')" "$label" "$bare_s" \
        "$wall1" "$ratio1" "$cpu1" "$wall2" "$ratio2" "$cpu2" "$cpu_change" "$target" "$met")$'\n'
    done
    rm -rf "$tmp"
  done <"$images/images.txt"
  echo
  echo "### The zlib check beside the decoder"
  echo
  echo "| Image | Image data | Mode | Bare decode | One thread | Ratio | CPU | Beside | Ratio | CPU | CPU change | Target | Met |"
  echo "|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---|---|"
  printf '%s' "$beside_rows"
fi

# Bit repair: one IDAT chunk of just over 2^24 bytes with one flipped bit.
# The copy must equal the undamaged file; each run is paired with a bare
# decode of the undamaged file (the damaged one does not decode).
if wants bitflip; then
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
fi

# Salvage: the photo (2151 IDAT chunks) and the 16 MiB single-IDAT image cut
# at half their length. Each salvage into a copy is paired with a check of
# the complete file into a copy on one thread, just before it, as a cut
# file is read; the copy must decode. The complete file's check as the
# program chooses (beside the decoder) is timed too, and shown.
if wants salvage; then
  salvage_rows=""
  for name in photo-rgb.png idat-16m.png; do
    echo "checking the salvage of $name ..." >&2
    full=$images/$name cut=$images/out/cut-$name copy=$images/out/salvaged-$name
    size=$(stat -c %s "$full")
    head -c $((size / 2)) "$full" >"$cut"
    rm -f "$copy"
    set +e
    "$chunkmend" --salvage "--out=$copy" "$cut" >/dev/null
    rc=$?
    set -e
    [ "$rc" -eq 12 ] || fail "chunkmend --salvage exit status $rc on the cut $name, expected 12"
    "$bare" "$copy" || fail "the salvaged copy of $name does not decode"
    tmp=$(mktemp -d)
    for ((r = 0; r < runs; r++)); do
      rm -f "$copy"
      timed 0 "$chunkmend" --threads=1 "--out=$copy" "$full" >>"$tmp/check"
      rm -f "$copy"
      timed 12 "$chunkmend" --salvage "--out=$copy" "$cut" >>"$tmp/salvage"
      rm -f "$copy"
      timed 0 "$chunkmend" "--out=$copy" "$full" >>"$tmp/beside"
    done
    ratio=$(paste -d' ' "$tmp/salvage" "$tmp/check" | awk '{ print $1 / $3 }' | median)
    ratio_beside=$(paste -d' ' "$tmp/salvage" "$tmp/beside" | awk '{ print $1 / $3 }' | median)
    check_s=$(cut -d' ' -f1 "$tmp/check" | median)
    beside_s=$(cut -d' ' -f1 "$tmp/beside" | median)
    salvage_s=$(cut -d' ' -f1 "$tmp/salvage" | median)
    salvage_kib=$(cut -d' ' -f2 "$tmp/salvage" | maximum)
    if awk -v r="$ratio" 'BEGIN { exit !(r <= 1.0) }'; then met=met; else met="not met"; all_met=0; fi
    salvage_rows+=$(printf '| %s cut at %s of %s bytes | %.3f s | %.3f s | %.2f | 1.0 | %s | %.3f s | %.2f | %s KiB |' \
      "$name" $((size / 2)) "$size" "$check_s" "$salvage_s" "$ratio" "$met" "$beside_s" "$ratio_beside" \
      "$salvage_kib")$'\n'
    rm -rf "$tmp" "$cut"
  done
  echo
  echo "### Salvaging a file cut at half its length"
  echo
  echo "| Image | \`chunkmend --threads=1 --out=COPY\` complete file | \`chunkmend --salvage --out=COPY\` cut file | Ratio (median of pairs) | Target | Met | \`chunkmend --out=COPY\` complete file (beside the decoder) | Ratio | Peak RSS |"
  echo "|---|---:|---:|---:|---|---|---:|---:|---:|"
  printf '%s' "$salvage_rows"
fi

echo
echo "Targets: against the bare decode, \`chunkmend FILE\` at most 2.0 times; \`--optimize\` and \`--out=COPY\` at most 2.2 times; beside the decoder, on a sound image of 4 MB of image data or more, plain and \`--out=COPY\` at most 1.25 times, with at most 5 % more CPU time than on one thread. The zTXt bomb at most 10 times \`inflate()\` of its stream; the resynchronisation storm at most 10 times a plain check of the same file with true lengths."
echo "Bit repair: the damaged file repaired into its copy in under a second."
echo "Salvage: a file cut at half its length salvaged into a copy at no more cost than checking the complete file into one on one thread, as a cut file is read."
if [ "$all_met" -eq 1 ]; then echo "All targets met."; else echo "Some targets not met."; fi

# --- Many files: its own series and table (bench/many_files.sh). ---
if wants many; then
  bench/many_files.sh "$build" "$chunkmend" "$runs"
fi
