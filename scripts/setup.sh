#!/usr/bin/env bash
# Makes sure the build needs are installed. As root it installs what is
# missing with apt-get, in one run; otherwise it prints the command to run and
# fails.
# Usage: scripts/setup.sh [--fuzz] [extra-debian-package...]
#   --fuzz  also clang and the sanitizer and libFuzzer runtime of its own
#           version: the clang on PATH, or else the one apt would install
set -euo pipefail

fuzz=0
if [ "${1:-}" = --fuzz ]; then
  fuzz=1
  shift
fi
packages=(cmake g++ make libpng-dev zlib1g-dev nlohmann-json3-dev libgtest-dev "$@")
root=0
[ "$(id -u)" -eq 0 ] && root=1
log=${TMPDIR:-/tmp}/chunkmend-setup.log

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

updated=0
update() {
  [ "$updated" -eq 1 ] && return
  export DEBIAN_FRONTEND=noninteractive
  apt-get update >"$log" 2>&1 || { tail -n 20 "$log" >&2; echo "apt-get update failed (log: $log)" >&2; exit 1; }
  updated=1
}

# The major version of the clang on PATH, or of the clang that apt would
# install; empty when neither is known.
clang_major() {
  if command -v clang >/dev/null 2>&1; then
    clang --version | sed -n 's/.*clang version \([0-9][0-9]*\)\..*/\1/p' | head -n 1
  else
    apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1
  fi
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done

note=""
if [ "$fuzz" -eq 1 ]; then
  if ! command -v clang >/dev/null 2>&1; then
    missing+=(clang)
    # The version apt offers decides the runtime's package name.
    if [ "$root" -eq 1 ]; then update; fi
  fi
  major=$(clang_major)
  if [ -z "$major" ]; then
    note="then run this script again for clang's sanitizer runtime"
  elif [ "$major" -ge 14 ]; then
    # Since clang 14, Debian ships the sanitizer and libFuzzer runtime apart
    # from the compiler; before, clang-N's own dependencies carried it.
    installed "libclang-rt-$major-dev" || missing+=("libclang-rt-$major-dev")
  fi
fi
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$root" -eq 1 ]; then
  echo "installing: ${missing[*]} (log: $log)" >&2
  update
  if ! apt-get install -y "${missing[@]}" >>"$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "apt-get install failed (log: $log)" >&2
    exit 1
  fi
  # clang was not there to ask for its version: its runtime comes now.
  if [ "$fuzz" -eq 1 ] && [ -n "$note" ]; then exec "$0" --fuzz "$@"; fi
else
  echo "missing packages: ${missing[*]}" >&2
  echo "run: sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  if [ -n "$note" ]; then echo "$note" >&2; fi
  exit 1
fi
