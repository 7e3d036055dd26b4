#!/bin/sh
# Builds, does not run, the benchmarks and the fuzz targets, each configured as
# the README says and in a folder of its own, so that neither breaks unseen.
# Only their targets (and the programs that link the fuzz build's instrumented
# libraries) are built, not the whole tree again.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/install-deps.sh" --fuzz
JOBS=${JOBS:-2}

cmake -S "$ROOT" -B "$ROOT/build-bench" -G Ninja -DKORVANE_BUILD_BENCHMARKS=ON
ninja -C "$ROOT/build-bench" -j "$JOBS" $(sed -n 's/^korvane_bench(\([a-z0-9_]*\).*/\1/p' "$ROOT"/bench/*.cmake)

CXX=clang++ cmake -S "$ROOT" -B "$ROOT/build-fuzz" -G Ninja -DKORVANE_BUILD_FUZZERS=ON
ninja -C "$ROOT/build-fuzz" -j "$JOBS" \
  $(sed -n 's/^korvane_fuzzer(\([a-z0-9_]*\).*/\1/p' "$ROOT/fuzz/CMakeLists.txt") korvane-load korvane-bundle
