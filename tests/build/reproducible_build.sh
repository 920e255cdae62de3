#!/usr/bin/env bash
# Paints the artwork and cross-builds the four modules again, in a fresh folder elsewhere,
# and compares every byte with the main build: no time stamps, no build paths, no
# nondeterministic painting may reach a module.
# Usage: reproducible_build.sh SOURCE_DIR PAINT_TOOL ARTWORK_DIR MODULE_DIR
set -euo pipefail
source_dir=$1 paint=$2 artwork=$3 modules=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$paint" --out-dir "$work/artwork" > /dev/null
touch "$work/artwork/painted.stamp"
cmake -S "$source_dir" -B "$work/modules-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/i686-w64-mingw32.cmake" \
  -DQEL_ART_DIR="$work/artwork" -DQEL_MODULE_DIR="$work/modules" > "$work/configure.log"
cmake --build "$work/modules-build" > "$work/build.log"

status=0
for picture in "$artwork"/*.bmp; do
  if ! cmp "$picture" "$work/artwork/$(basename "$picture")"; then status=1; fi
done
count=0
for module in "$modules"/*.gau; do
  count=$((count + 1))
  if ! cmp "$module" "$work/modules/$(basename "$module")"; then status=1; fi
done
if [ "$count" -ne 4 ]; then echo "expected 4 modules in $modules, found $count"; status=1; fi
[ $status -eq 0 ] && echo "reproducible: $count modules and their pictures are byte-identical"
exit $status
