#!/usr/bin/env bash
# The module as pip builds it, offline: a copy of the source tree (the build
# writes into the tree it is given) installed with
# pip install --no-build-isolation --no-index --target DIR, then imported from
# DIR and run on a sample, against what the program prints for it.
# Usage: pip_install.sh SOURCE_DIR PYTHON PROGRAM
# JOBS: parallel build jobs for cmake (default 2: other tests run beside it).
set -euo pipefail
src=$(cd "$1" && pwd) python=$2 program=$3
"$python" -m pip --version >/dev/null 2>&1 || { echo "pip_install: $python has no pip (python3-pip)" >&2; exit 1; }
"$python" -c "import setuptools" 2>/dev/null || { echo "pip_install: no setuptools (python3-setuptools)" >&2; exit 1; }
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
mkdir "$top/src"
tar -C "$src" --exclude='./build*' --exclude=./.git --exclude=./scratch -cf - . | tar -C "$top/src" -xf -
if ! JOBS=${JOBS:-2} PIP_DISABLE_PIP_VERSION_CHECK=1 "$python" -m pip install --no-build-isolation --no-index \
       --no-cache-dir --root-user-action=ignore --target "$top/site" "$top/src" >"$top/pip.log" 2>&1; then
  tail -n 40 "$top/pip.log" >&2
  echo "pip_install: pip install failed" >&2
  exit 1
fi
sample=$src/examples/bad-crc.png
want=$("$program" --json -e "$sample") || [ $? -eq 2 ] # a wrong CRC: 0x02
cd "$top"
PYTHONPATH=$top/site PYTHONDONTWRITEBYTECODE=1 "$python" - "$top/site" "$sample" "$want" <<'PY'
import json, os, sys
site, sample, want = sys.argv[1:]
import chunkmend
assert os.path.dirname(os.path.abspath(chunkmend.__file__)) == site, chunkmend.__file__
with open(sample, "rb") as f:
    data = f.read()
copy, result = chunkmend.repair(data, name=sample, errors=True, json=True)
assert result.json == want + "\n", (result.json, want)
assert result.record() == json.loads(want)
assert result.status == chunkmend.CRC_ERROR and copy is not None
assert chunkmend.check(copy).status == 0
PY
echo "pip_install: the module pip built imports from its target and gives the program's object"
