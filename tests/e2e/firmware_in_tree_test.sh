#!/usr/bin/env bash
# The image built by hand the way CMake users do, in a build folder inside
# the firmware's own (cmake -S firmware -B firmware/build), on a copy of
# the sources: it builds, and it is byte for byte the image of the
# project's build.
#
#   firmware_in_tree_test.sh SOURCE_DIR IMAGE.bin
set -euo pipefail

SOURCE="$(realpath "$1")"
IMAGE="$(realpath "$2")"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/bridgeterm-firmware-test.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/firmware"
# The sources without a build folder that may be there already.
tar -C "$SOURCE/firmware" --exclude=./build -cf - . | tar -C "$WORK/firmware" -xf -
cp -r "$SOURCE/cmake" "$WORK/cmake"
cd "$WORK"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S firmware -B firmware/build "${generator[@]}" -DCMAKE_TOOLCHAIN_FILE="$WORK/cmake/arm-none-eabi.cmake" \
  -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
cmake --build firmware/build -j 2 >"$WORK/build.log" 2>&1 || {
  cat "$WORK/build.log"
  echo "FAIL: the image does not build in firmware/build" >&2
  exit 1
}
cmp firmware/build/bridgeterm.bin "$IMAGE" || {
  echo "FAIL: the image built in firmware/build differs from $IMAGE" >&2
  exit 1
}
