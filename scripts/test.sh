#!/bin/sh
# Installs, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test once.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/install-deps.sh"
export BUILD_DIR=${BUILD_DIR:-$ROOT/build-ci}
"$ROOT/scripts/build.sh" -DKORVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
export QT_QPA_PLATFORM=offscreen
# Any sanitizer report fails its test: ASan and LSan end with an error status, UBSan does not recover.
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$BUILD_DIR"
# Each test carries one of the three labels: a mistyped one would put it in the wrong run.
others=$(ctest -N -LE "^(unit|e2e|noise)$" | sed -n 's/^Total Tests: //p')
if [ "$others" != 0 ]; then
  ctest -N -LE "^(unit|e2e|noise)$" >&2
  echo "test.sh: tests labelled none of unit, e2e, noise" >&2
  exit 1
fi
# A label that selects nothing (mistyped, or a suite no longer registered) fails the run.
ctest --output-on-failure --no-tests=error -j2 --timeout 600 -LE "e2e|noise"
# The slow end-to-end tests, once, one after the other.
ctest --output-on-failure --no-tests=error --timeout 900 -L e2e
# Whole loads over a noisy line, once, one after the other.
ctest --output-on-failure --no-tests=error --timeout 600 -L noise
