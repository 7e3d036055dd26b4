#!/bin/sh
# The desktop program korvane-field-loader.exe under Wine, worked from
# outside by korvane-ui-driver.exe as an operator would: each scenario in
# tests/windows/gui/*.scenario.sh, with its own peers (the Linux load server
# and pad simulators on pseudo-terminals mapped as COM ports) and its own
# working folder; screenshots go to $WINDOWS_BUILD/screenshots/.
# GUI_SCENARIOS="load cancel" runs only those. Called by
# scripts/test-windows.sh with LINUX_BUILD, WINDOWS_BUILD, WINEPREFIX (a
# ready prefix) and TEST_TMP set.
set -eu
: "${LINUX_BUILD:?}" "${WINDOWS_BUILD:?}" "${WINEPREFIX:?}" "${TEST_TMP:?}"
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=${ROOT:-$(cd "$HERE/../.." && pwd)}

# A screen of our own, whatever display the caller has: the same size and no
# window manager every time, and nothing of the caller's desktop in the
# pictures.
if [ -z "${KORVANE_GUI_XVFB:-}" ]; then
  KORVANE_GUI_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" sh "$0" "$@"
fi
export WINEPREFIX WINEDEBUG="${WINEDEBUG:--all}" ROOT LINUX_BUILD WINDOWS_BUILD

PROGRAM=$WINDOWS_BUILD/app/win32/korvane-field-loader.exe
DRIVER=$WINDOWS_BUILD/tests/windows/korvane-ui-driver.exe
SCREENSHOTS=$WINDOWS_BUILD/screenshots
for file in "$PROGRAM" "$DRIVER" "$WINDOWS_BUILD/tests/windows/ui_driver_png_tests.exe"; do
  [ -f "$file" ] || { echo "gui.run.sh: $file is missing (build with scripts/build-windows.sh)" >&2; exit 1; }
done
started=$(date +%s)

# Wine draws the windows' frames itself and lets no window manager place
# them: without one on this screen, Wine would otherwise wait 2 s at every
# window shown or hidden for an answer that never comes.
for setting in Managed Decorated; do
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v "$setting" /t REG_SZ /d N /f >"$TEST_TMP/reg.out" 2>&1 \
    || { cat "$TEST_TMP/reg.out" >&2; exit 1; }
done
wineserver -k 2>/dev/null || true
wineserver -w

# The screenshots' PNG writer first: the pictures are only as good as it is.
wine "$WINDOWS_BUILD/tests/windows/ui_driver_png_tests.exe" >"$TEST_TMP/png-tests.out" 2>&1 \
  || { cat "$TEST_TMP/png-tests.out" >&2; exit 1; }
tr -d '\r' <"$TEST_TMP/png-tests.out" | tail -n 1

rm -rf "$SCREENSHOTS"
mkdir -p "$SCREENSHOTS"
PACKAGES=$TEST_TMP/packages
KORVANE_BUNDLE=$LINUX_BUILD/tools/bundle/korvane-bundle sh "$ROOT/scripts/make-sample-packages.sh" "$PACKAGES" >/dev/null
SECRET_FILE=$TEST_TMP/secret
umask 077
LC_ALL=C tr -dc 'A-Z0-9' </dev/urandom | head -c 33 >"$SECRET_FILE"
echo >>"$SECRET_FILE"
umask 022
export PACKAGES SECRET_FILE PROGRAM DRIVER SCREENSHOTS

passed=0
failed=""
for file in "$HERE"/gui/*.scenario.sh; do
  name=$(basename "$file" .scenario.sh)
  case " ${GUI_SCENARIOS:-$name} " in *" $name "*) ;; *) continue ;; esac
  mkdir -p "$TEST_TMP/$name"
  scenario_started=$(date +%s)
  if SCENARIO=$name T=$TEST_TMP/$name sh -c '. "$1"; . "$2"' sh "$HERE/gui/common.sh" "$file"; then
    echo "gui: $name passed ($(( $(date +%s) - scenario_started )) s)"
    passed=$((passed + 1))
  else
    echo "gui: $name FAILED ($(( $(date +%s) - scenario_started )) s)"
    failed="$failed $name"
  fi
  # Nothing of one scenario's programs is left for the next.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
done
echo "gui: screenshots in $SCREENSHOTS: $(cd "$SCREENSHOTS" && ls | tr '\n' ' ')"
echo "gui: $(( $(date +%s) - started )) s"
echo "$passed passed, $(echo $failed | wc -w) failed"
# A mistyped GUI_SCENARIOS, or scenarios gone missing, would check nothing.
[ "$passed" -gt 0 ] || [ -n "$failed" ] || { echo "gui.run.sh: no scenario ran" >&2; exit 1; }
[ -z "$failed" ] || { echo "gui.run.sh: failed:$failed" >&2; exit 1; }
