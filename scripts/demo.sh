#!/usr/bin/env bash
# Builds chunkmend and lenmend and runs them over the sample PNGs in
# examples/, writing the repaired copies to scratch/demo/ and showing for each
# file what was wrong and what was done.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DCHUNKMEND_TESTS=OFF >/dev/null
cmake --build build-demo -j"$(nproc)" --target chunkmend lenmend >/dev/null
bin=$PWD/build-demo/contrib/tools/chunkmend/chunkmend
lenmend=$PWD/build-demo/contrib/tools/lenmend/lenmend
out=$PWD/scratch/demo
mkdir -p "$out"

describe() { # exit-code bits as words
  local c=$1 words=()
  [ "$c" -eq 0 ] && { echo "no status bit set"; return; }
  (( c & 1 )) && words+=("zlib too-far-back")
  (( c & 2 )) && words+=("bad CRC")
  # In a file that cannot be read, 0x04 is the search for a chunk's end that
  # found none: a file cut short, not a length that was wrong.
  (( c & 4 )) && (( c < 16 )) && words+=("wrong chunk length")
  (( c & 8 )) && words+=("truncated")
  (( c & 16 )) && words+=("unreadable")
  (( c & 32 )) && words+=("output not written")
  (( c & 64 )) && words+=("unexpected error")
  local text
  text=$(printf '%s, ' "${words[@]}")
  text=${text%, }
  if [ "$c" -lt 16 ]; then echo "$text; repaired in the copy"; else echo "$text"; fi
}

reason() { # summary-line reason and its detail as words
  case "$1" in
    CHK) echo "zlib header check value repaired" ;;
    TFB) echo "too far back: the copy declares a larger window" ;;
    OPT) echo "the copy declares the smallest window that decodes" ;;
    SKP) echo "stream cannot be decoded ($2); the chunk is left out of the copy" ;;
    ERR) echo "the file cannot be read to its end ($2)" ;;
    *) echo "stream sound" ;;
  esac
}

cd examples
for f in *.png; do
  echo "== $f"
  options=()
  if [ -f "$f.txt" ]; then
    sed 's/^/   damage: /' "$f.txt"
    # A sample that shows an option says so: "(try --optimize)".
    try=$(sed -n 's/.*(try \(--[^)]*\)).*/\1/p' "$f.txt")
    [ -n "$try" ] && options=("$try")
  fi
  [ ${#options[@]} -gt 0 ] && echo "   run with: ${options[*]}"
  set +e
  lines=$("$bin" "${options[@]}" --prefix="$out/" "$f")
  code=$?
  set -e
  while read -r type why f3 f4 f5 f6 f7 _; do
    [ -n "$type" ] || continue
    case "$why" in
      SKP) detail=$f7 ;;
      ERR) detail="$f4: $f7" ;;
      *) detail= ;;
    esac
    printf '   %s %s: %s\n' "$type" "$why" "$(reason "$why" "$detail")"
  done <<<"$lines"
  printf '   exit %d: %s\n' "$code" "$(describe "$code")"
  if [ "$code" -ge 16 ]; then
    echo "   no copy: a file that cannot be read to its end gets none"
  fi
  case "$f" in
    *itxt*)
      "$lenmend" <"$f" >"$out/${f%.png}.lenmend.png"
      set +e
      "$bin" -q -q "$out/${f%.png}.lenmend.png"
      code=$?
      set -e
      printf '   lenmend wrote %s; chunkmend reads it with exit %d\n' \
        "${f%.png}.lenmend.png" "$code"
      ;;
  esac
done
echo "summary lines in full: build-demo/contrib/tools/chunkmend/chunkmend examples/*.png"
echo "repaired copies are in scratch/demo/"
