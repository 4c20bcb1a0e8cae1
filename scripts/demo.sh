#!/usr/bin/env bash
# Builds chunkmend and runs it over the sample PNGs in examples/, writing the
# repaired copies to scratch/demo/ and showing what each file needed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DCHUNKMEND_TESTS=OFF >/dev/null
cmake --build build-demo -j"$(nproc)" --target chunkmend lenmend >/dev/null
bin=$PWD/build-demo/contrib/tools/chunkmend/chunkmend
out=$PWD/scratch/demo
mkdir -p "$out"

describe() { # exit-code bits as words
  local c=$1 words=()
  [ "$c" -eq 0 ] && { echo "readable, no status bit set"; return; }
  (( c & 1 )) && words+=("zlib too-far-back")
  (( c & 2 )) && words+=("bad CRC")
  (( c & 4 )) && words+=("wrong chunk length")
  (( c & 8 )) && words+=("truncated")
  (( c & 16 )) && words+=("unreadable")
  (( c & 32 )) && words+=("output not written")
  (( c & 64 )) && words+=("unexpected error")
  local IFS=,
  if [ "$c" -lt 16 ]; then echo "${words[*]} - repaired in the copy"; else echo "${words[*]}"; fi
}

reason() { # summary-line reason as words
  case "$1" in
    CHK) echo "zlib header check value repaired" ;;
    TFB) echo "too-far-back repaired by declaring a larger window" ;;
    OPT) echo "window reduced to the smallest that decodes" ;;
    SKP) echo "stream cannot be decoded; a text or profile chunk is dropped from the copy" ;;
    ERR) echo "file could not be read to its end" ;;
    *) echo "stream sound" ;;
  esac
}

cd examples
for f in *.png; do
  echo "== $f"
  [ -f "$f.txt" ] && sed 's/^/   damage: /' "$f.txt"
  set +e
  lines=$("$bin" --prefix="$out/" "$f")
  code=$?
  set -e
  while read -r type why _; do
    [ -n "$type" ] || continue
    printf '   %s %s: %s\n' "$type" "$why" "$(reason "$why")"
  done <<<"$lines"
  printf '   exit %d: %s\n' "$code" "$(describe "$code")"
done
echo "summary lines in full: build-demo/contrib/tools/chunkmend/chunkmend examples/*.png"
echo "repaired copies are in scratch/demo/"
