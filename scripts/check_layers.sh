#!/usr/bin/env bash
# Fails when a chunkmend source includes a header of a higher layer, or when
# anything outside cli/ and lib/ includes cli/. Layers, bottom to top: the
# leaves (bignum, crc, report, run; none includes another), io, zcheck,
# png, cli, and lib (the library's API over the per-file run), which nothing
# includes.
set -euo pipefail
cd "$(dirname "$0")/../contrib/tools/chunkmend"

rank() {
  case $1 in
    bignum | crc | report | run) echo 0 ;;
    io) echo 1 ;;
    zcheck) echo 2 ;;
    png) echo 3 ;;
    cli) echo 4 ;;
    lib) echo 5 ;;
    *) echo "unknown folder: $1" >&2; exit 2 ;;
  esac
}

status=0
for src in */*.h */*.cpp; do
  from=${src%%/*}
  while read -r header; do
    [[ $header == */* ]] || continue
    to=${header%%/*}
    [ "$to" = "$from" ] && continue
    from_rank=$(rank "$from") || exit 2
    to_rank=$(rank "$to") || exit 2
    if { [ "$to" = cli ] && [ "$from" != lib ]; } || [ "$to" = lib ] || [ "$to_rank" -ge "$from_rank" ]; then
      echo "$src includes $header: a layer may include only lower ones" >&2
      status=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$src")
done
exit $status
