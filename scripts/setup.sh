#!/usr/bin/env bash
# Makes sure the build needs are installed. As root it installs what is
# missing with apt-get; otherwise it prints the command to run and fails.
# Usage: scripts/setup.sh [extra-debian-package...]
set -euo pipefail

packages=(cmake g++ make libpng-dev zlib1g-dev libgtest-dev "$@")
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y "${missing[@]}"
else
  echo "missing packages: ${missing[*]}" >&2
  echo "run: sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
