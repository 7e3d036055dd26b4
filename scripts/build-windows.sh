#!/bin/sh
# Cross-builds the Windows programs (korvane-load.exe, korvane-field-loader.exe)
# and the Windows tests into build-windows/ (or WINDOWS_BUILD_DIR) with
# mingw-w64; extra arguments go to the Windows cmake.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/install-deps.sh" --windows
BUILD_DIR=${WINDOWS_BUILD_DIR:-$ROOT/build-windows}

# The desktop program's icon and step pictures are drawn with Qt on this
# machine, so korvane-icon-gen is built for it first, and nothing else.
HOST_DIR=$BUILD_DIR/host-tools
cmake -S "$ROOT" -B "$HOST_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
ninja -C "$HOST_DIR" korvane-icon-gen

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
  -DKORVANE_HOST_ICON_GEN="$HOST_DIR/tools/icon-gen/korvane-icon-gen" "$@" >/dev/null
ninja -C "$BUILD_DIR"
