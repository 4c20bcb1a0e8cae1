#!/usr/bin/env bash
# Runs the README's recipes as a new user would: on a fresh copy of the
# repository's tracked files, from the top of that copy, in the order they
# appear, one shell for all of them, with the built programs on PATH. Each
# recipe's output (standard output and standard error together) must be
# exactly what the README shows:
#   - a ```sh block is run whole; the plain ``` block right after it, if
#     any, is its output, and without one it must print nothing;
#   - a plain block whose first line starts with "$ " is a transcript: each
#     "$ " line is run, and the block must read exactly as shown.
# The Quick start and Installing sections build and install the programs;
# the test stands in for them with the build's own programs.
# Nothing may be written outside the copy: HOME and TMPDIR are empty folders
# that must stay empty, and the copy's parent must hold nothing new.
# Usage: run_recipes.sh SOURCE_DIR BIN_DIR...
set -euo pipefail

src=$1
shift
if ! git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
  echo "run_recipes: $src is not a git checkout; the recipes need its tracked files" >&2
  exit 77
fi
if ! command -v parallel >/dev/null; then
  echo "run_recipes: a recipe uses GNU parallel: apt-get install parallel" >&2
  exit 1
fi
bins=
for b in "$@"; do bins="$bins$(cd "$b" && pwd):"; done

top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
clone=$top/clone harness=$top/harness
mkdir "$clone" "$harness" "$top/home" "$top/tmp"

# The tracked files as they stand in the working tree: what a clone of the
# tree being tested would hold.
git -C "$src" ls-files -z | while IFS= read -r -d '' f; do
  [ -e "$src/$f" ] && printf '%s\0' "$f"
done | tar -C "$src" --null -T - -cf - | tar -C "$clone" -xf -

# One script for all recipes; block N's output goes to out.N, and expect.N
# holds what the README shows.
awk -v dir="$harness" '
  function quote(s) { gsub(/\x27/, "\x27\\\x27\x27", s); return "\x27" s "\x27" }
  function start_block(kind) {
    n++; kind_of[n] = kind; line_of[n] = NR; section_of[n] = section; text = ""
  }
  /^## / && !in_block { section = substr($0, 4); skipped = (section == "Quick start" || section == "Installing"); next }
  !in_block && /^```/ {
    info = substr($0, 4)
    if (want_output && info == "") { start_block("output"); in_block = 1; want_output = 0; next }
    want_output = 0
    if (skipped) { in_block = 1; kind = "skip"; next }
    start_block(info == "sh" ? "sh" : "plain"); in_block = 1; next
  }
  in_block && /^```$/ {
    in_block = 0
    if (kind == "skip") { kind = ""; next }
    k = kind_of[n]
    if (k == "sh") {
      printf "{\n%s} >%s/out.%d 2>&1 </dev/null\n", text, dir, n > dir "/run.sh"
      printf "" > dir "/expect." n
      close(dir "/expect." n)
      sh_block = n; want_output = 1
    } else if (k == "output") {
      printf "%s", text > dir "/expect." sh_block
      close(dir "/expect." sh_block)
      n--
    } else if (k == "plain" && text ~ /^\$ /) {
      printf "%s", text > dir "/expect." n
      close(dir "/expect." n)
      printf "{\n%s} >%s/out.%d 2>&1 </dev/null\n", commands, dir, n > dir "/run.sh"
    } else {
      n--
    }
    commands = ""
    next
  }
  in_block {
    if (kind == "skip") next
    text = text $0 "\n"
    if (kind_of[n] == "plain" && /^\$ /)
      commands = commands "printf \x27%s\\n\x27 " quote($0) "\n" substr($0, 3) "\n"
    next
  }
  { want_output = 0 }
  END {
    for (i = 1; i <= n; i++) printf "%d\t%d\t%s\n", i, line_of[i], section_of[i] > dir "/index"
  }
' "$clone/README.md"

[ -s "$harness/index" ] || { echo "run_recipes: no recipe found in README.md" >&2; exit 1; }

(
  cd "$clone"
  export PATH="$bins$PATH" HOME="$top/home" TMPDIR="$top/tmp"
  unset LC_ALL LANG LANGUAGE CDPATH
  bash --norc --noprofile "$harness/run.sh"
) || true

failed=0
while IFS=$'\t' read -r n line section; do
  if ! diff -u --label "README.md:$line ($section), shown" --label "printed" \
      "$harness/expect.$n" "$harness/out.$n"; then
    failed=1
  fi
done <"$harness/index"

for d in home tmp; do
  if [ -n "$(ls -A "$top/$d")" ]; then
    echo "run_recipes: the recipes wrote outside the copy, into \$$(tr a-z A-Z <<<"$d"):" >&2
    (cd "$top/$d" && find . -mindepth 1 | head -20) >&2
    failed=1
  fi
done
extra=$(cd "$top" && ls -A | grep -vxE 'clone|harness|home|tmp' || true)
if [ -n "$extra" ]; then
  echo "run_recipes: the recipes wrote beside the copy: $extra" >&2
  failed=1
fi

count=$(wc -l <"$harness/index")
if [ "$failed" -ne 0 ]; then
  echo "run_recipes: README recipes differ from their shown output (of $count blocks)" >&2
  exit 1
fi
echo "run_recipes: all $count recipe blocks print what the README shows"
