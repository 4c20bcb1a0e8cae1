#!/usr/bin/env bash
# The library as a user gets it: installed with cmake --install into a
# temporary prefix, then a ten-line C program built against it twice, with
# pkg-config and with find_package(chunkmend), for the shared library and
# the static archive, each run on a sample file and checked against what
# the program prints for it. The shared object must carry its soname and
# export the API's symbols only. Where the Python module is built, it must
# be installed where that Python looks for local packages below the prefix,
# and import from there.
# Usage: library_install.sh BUILD_DIR SOURCE_DIR CMAKE_COMMAND PROGRAM [PYTHON PYTHON_DIR]
# CHECK_FLAGS: compiler and linker flags for the C program (a sanitizer's).
set -euo pipefail
flags=${CHECK_FLAGS:-}
build=$1 src=$(cd "$2" && pwd) cmake=$3 program=$4 python=${5:-} python_dir=${6:-}
for tool in pkg-config cc readelf nm; do
  command -v "$tool" >/dev/null || { echo "library_install: $tool is missing" >&2; exit 1; }
done
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
prefix=$top/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$top/install.log" 2>&1 ||
  { cat "$top/install.log" >&2; exit 1; }
libdir=$(dirname "$(find "$prefix" -name libchunkmend.so.1 | head -n 1)")
[ -n "$libdir" ] && [ -d "$libdir" ] || { echo "library_install: no libchunkmend.so.1 installed" >&2; exit 1; }
for f in "$prefix/include/chunkmend.h" "$libdir/libchunkmend.a" "$libdir/pkgconfig/chunkmend.pc" \
         "$libdir/cmake/chunkmend/chunkmend-config.cmake"; do
  [ -f "$f" ] || { echo "library_install: $f is not installed" >&2; exit 1; }
done

failed=0
soname=$(readelf -d "$libdir/libchunkmend.so.1" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = libchunkmend.so.1 ] || { echo "library_install: soname is '$soname'" >&2; failed=1; }
others=$(nm -D --defined-only "$libdir/libchunkmend.so.1" | awk '$2 ~ /^[TDBRVW]$/ && $3 !~ /^chunkmend_/ { print $3 }')
[ -z "$others" ] || { echo "library_install: symbols beyond the API exported:" >&2; echo "$others" | head >&2; failed=1; }

sample=$src/examples/bad-crc.png
cat >"$top/check.c" <<'C'
#include <chunkmend.h>
#include <stdio.h>
int main(int argc, char **argv) {
  static unsigned char data[1 << 20];
  FILE *f = argc == 2 ? fopen(argv[1], "rb") : NULL;
  size_t size = f ? fread(data, 1, sizeof data, f) : 0;
  struct chunkmend_options options; struct chunkmend_result result;
  chunkmend_options_init(&options); options.name = argv[1];
  if (!f || chunkmend_check(data, size, &options, &result) != CHUNKMEND_OK) return 99;
  fputs(result.lines, stdout); chunkmend_result_free(&result); return 0;
}
C
expected=$("$program" "$sample" || true)

export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046
cc $flags -o "$top/check-pc" "$top/check.c" $(pkg-config --cflags --libs chunkmend)
# shellcheck disable=SC2046
cc $flags -o "$top/check-pc-static" "$top/check.c" $(pkg-config --cflags chunkmend) "$libdir/libchunkmend.a" \
  $(pkg-config --static --libs-only-l chunkmend | sed 's/-lchunkmend//')

cat >"$top/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.20)
project(check C CXX)
find_package(chunkmend 1 REQUIRED)
add_executable(check-cmake check.c)
target_link_libraries(check-cmake PRIVATE chunkmend::chunkmend)
add_executable(check-cmake-static check.c)
target_link_libraries(check-cmake-static PRIVATE chunkmend::chunkmend_static)
set_target_properties(check-cmake-static PROPERTIES LINKER_LANGUAGE CXX)
CM
"$cmake" -S "$top" -B "$top/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$top/cmake.log" 2>&1 &&
  "$cmake" --build "$top/build" >>"$top/cmake.log" 2>&1 || { cat "$top/cmake.log" >&2; exit 1; }

for exe in "$top/check-pc" "$top/check-pc-static" "$top/build/check-cmake" "$top/build/check-cmake-static"; do
  got=$(LD_LIBRARY_PATH=$libdir "$exe" "$sample") || { echo "library_install: $(basename "$exe") failed" >&2; failed=1; continue; }
  if [ "$got" != "$expected" ]; then
    echo "library_install: $(basename "$exe") printed '$got', the program '$expected'" >&2
    failed=1
  fi
done
# The shared builds load the installed object. ldd's output is taken whole
# first: grep -q leaving early would end ldd by SIGPIPE, and pipefail would
# call that a miss.
loads=$(LD_LIBRARY_PATH=$libdir ldd "$top/check-pc")
grep -q "$libdir/libchunkmend.so.1" <<<"$loads" || { echo "library_install: check-pc does not load the installed library" >&2; failed=1; }

if [ -n "$python" ]; then
  if ! ls "$prefix/$python_dir"/chunkmend*.so >/dev/null 2>&1; then
    echo "library_install: no Python module in $prefix/$python_dir" >&2
    failed=1
  fi
  # With the default prefix that folder is on the system Python's path.
  "$python" -c "import sys; sys.exit('/usr/local/$python_dir' not in sys.path)" ||
    { echo "library_install: /usr/local/$python_dir is not on $python's path" >&2; failed=1; }
  got=$(cd "$top" && PYTHONPATH="$prefix/$python_dir" PYTHONDONTWRITEBYTECODE=1 "$python" -c \
    "import chunkmend, sys; print(chunkmend.__file__.startswith(sys.argv[1]), chunkmend.check(open(sys.argv[2], 'rb').read()).kinds)" \
    "$prefix" "$sample") || failed=1
  [ "$got" = "True crc" ] || { echo "library_install: the installed module said '$got'" >&2; failed=1; }
fi
[ "$failed" -eq 0 ] || exit 1
echo "library_install: built with pkg-config and find_package, shared and static${python:+; the Python module imports}"
