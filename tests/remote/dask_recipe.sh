#!/usr/bin/env bash
# Runs the README's Dask recipe for real: its Python block, as shown, with
# the Python the module is built for, on a copy of the sample files, its
# LocalCluster of two worker processes on this machine. It must print what
# the README shows, write each copy equal to the one chunkmend --suffix
# writes, and leave no temporary file; HOME stays empty.
# Usage: dask_recipe.sh SOURCE_DIR PROGRAM PYTHON MODULE_DIR
set -euo pipefail
src=$1 program=$2 python=$3 module_dir=$4
"$python" -c 'import distributed' 2>/dev/null ||
  { echo "dask_recipe: $python has no dask.distributed: apt-get install python3-distributed" >&2; exit 1; }

top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
mkdir "$top/run" "$top/reference" "$top/home" "$top/tmp"
section='### On several machines with Dask'
awk -v section="$section" -v dir="$top" '
  $0 == section { in_section = 1; next }
  in_section && /^#/ && block == "" { exit }
  in_section && /^```/ {
    if (block == "") { if ($0 == "```python") block = "recipe"; next }
    if ($0 == "```" && block == "recipe") { block = "wait"; next }
    if ($0 == "```" && block == "wait") { block = "shown"; next }
    if ($0 == "```" && block == "shown") exit
  }
  block == "recipe" { print > dir "/recipe.py" }
  block == "shown" { print > dir "/shown" }
' "$src/README.md"
[ -s "$top/recipe.py" ] && [ -s "$top/shown" ] || { echo "dask_recipe: no recipe in '$section'" >&2; exit 1; }

cp "$src"/examples/*.png "$top/run/"
cp "$src"/examples/*.png "$top/reference/"
(
  cd "$top/run"
  export HOME="$top/home" TMPDIR="$top/tmp" PYTHONPATH="$module_dir" PYTHONDONTWRITEBYTECODE=1
  "$python" "$top/recipe.py"
) >"$top/printed" 2>&1 </dev/null || true

failed=0
diff -u --label "README.md ($section), shown" --label printed "$top/shown" "$top/printed" || failed=1
(cd "$top/reference" && for f in ./*.png; do "$program" -q -q --suffix=.fixed "$f" || true; done)
for ref in "$top"/reference/*.fixed; do
  name=$(basename "$ref")
  if [ ! -f "$top/run/$name" ]; then
    echo "dask_recipe: no copy $name" >&2; failed=1
  elif ! cmp -s "$ref" "$top/run/$name"; then
    echo "dask_recipe: $name differs from chunkmend's copy" >&2; failed=1
  fi
done
extra=$(cd "$top/run" && ls -A | grep -v '\.png$' | grep -v '\.png\.fixed$' || true)
[ -z "$extra" ] || { echo "dask_recipe: left in the folder: $extra" >&2; failed=1; }
[ -z "$(ls -A "$top/home")" ] || { echo "dask_recipe: wrote into HOME" >&2; failed=1; }
[ "$failed" -eq 0 ] || exit 1
echo "dask_recipe: the recipe ran on two local workers and printed what the README shows"
