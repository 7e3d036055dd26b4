# What the desktop program's scenarios share: their peers (the load server
# and pad simulators), the COM ports Wine maps to them, the program under
# Wine, the driver that works its windows, and the verdicts of all of them.
# Sourced by gui.run.sh into each scenario's own subshell, with SCENARIO,
# T (the scenario's folder), PACKAGES, SECRET_FILE, PROGRAM, DRIVER,
# SCREENSHOTS and the build folders set.
set -eu

SERVER=$LINUX_BUILD/tools/load-server/korvane-load-server
PAD_SIM=$LINUX_BUILD/tools/pad-sim/korvane-pad-sim
LINUX_LOAD=$LINUX_BUILD/app/cli/korvane-load
# Short procedure waits; the pads' install, restart and reboot times match them.
export KORVANE_WAIT_SCALE=0.001
PAD_TIMES="--install-time 200 --restart-time 100 --reboot-time 100"
MAIN_TITLE="Korvane Brimlet Hosted Field Loader"
INGENICO_BUTTONS="1001 1013 1004 1005 1006 1014 1008 1010 1015 1017 1022 1023 1025 1026"
NEVER_SHOWN="1002 1003 1007 1009 1021"
SETTINGS_FILE=KorvaneFieldLoaderCfg112.dat

PIDS=""
cleanup() {
  status=$?
  # A command that failed outside fail() would otherwise end the scenario unexplained.
  [ "$status" -eq 0 ] || [ -n "${FAILED:-}" ] || echo "gui/$SCENARIO: stopped by a failing command (status $status)" >&2
  for pid in $PIDS; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in $PIDS; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

fail() {  # TEXT [FILE...]
  FAILED=1
  echo "gui/$SCENARIO: $1" >&2
  shift
  for file in "$@"; do [ -f "$file" ] && sed "s|^|  $(basename "$file") |" "$file" >&2; done
  exit 1
}

# The Windows spelling of a Linux path: drive Z: is the root in every prefix.
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

# A child of this shell that has not ended; an ended one stays a zombie
# until it is waited for, which kill -0 cannot tell apart.
running() {
  state=$(sed -n 's/.*) \(.\).*/\1/p' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

# Waits up to 60 s for a line starting with TEXT in FILE while PID runs.
await_line() {  # FILE TEXT PID
  tries=0
  while ! grep -q "^$2" "$1" 2>/dev/null; do
    if ! running "$3" || [ $tries -ge 600 ]; then return 1; fi
    sleep 0.1
    tries=$((tries + 1))
  done
}

# Waits up to LIMIT seconds for PID to end and sets EXIT_STATUS; 1 when it
# is still running then.
await_exit() {  # PID LIMIT
  tries=0
  while running "$1"; do
    if [ $tries -ge $(($2 * 10)) ]; then return 1; fi
    sleep 0.1
    tries=$((tries + 1))
  done
  EXIT_STATUS=0
  wait "$1" || EXIT_STATUS=$?
}

# The load server with the sample packages, tracing every message, and an
# installation configuration naming it in $T/loader.conf. Sets SERVER_PID.
start_server() {
  "$SERVER" --packages "$PACKAGES" --database "$T/loads.db" --secret-file "$SECRET_FILE" \
    --listen 127.0.0.1 --port 0 --trace >"$T/server.out" 2>"$T/server.trace" &
  SERVER_PID=$!
  PIDS="$PIDS $SERVER_PID"
  await_line "$T/server.out" "listening on " "$SERVER_PID" || fail "the load server did not start" "$T/server.trace"
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$T/server.out")
  write_config "$T/loader.conf" "$port"
}

write_config() {  # FILE PORT
  umask 077
  cat >"$1" <<CONF
[load-server]
primary-host = 127.0.0.1
secondary-host = 127.0.0.1
port = $2
installation-serial = 0100-2200-33
challenge-secret = $(cat "$SECRET_FILE")
CONF
  umask 022
}

# The server stopped first, so that every operation has been recorded; it
# must end cleanly and have seen no deviation from the wire format.
stop_server() {
  kill -TERM "$SERVER_PID" 2>/dev/null || true
  status=0
  wait "$SERVER_PID" || status=$?
  [ "$status" -eq 0 ] || fail "the load server ended with status $status" "$T/server.trace"
  "$SERVER" --show-operations "$T/loads.db" >"$T/operations" || fail "the server's record cannot be read"
  awk -F '\t' 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "violations") column = i; next }
               column && $column != "" { bad = 1; print } END { exit bad || !column }' "$T/operations" >"$T/violations" \
    || fail "the load server saw violations" "$T/violations" "$T/operations"
}

# "MODEL OUTCOME" for each load the server recorded.
server_loads() {
  "$SERVER" --show-loads "$T/loads.db" | awk -F '\t' 'NR > 1 { print $3 " " $9 }'
}

# A pad simulator NAME on COM port PORT; sets PAD_PID_NAME and PAD_DEVICE_NAME.
start_pad() {  # NAME PORT OPTION...
  name=$1 number=$2
  shift 2
  mkdir -p "$T/devices"
  "$PAD_SIM" --device-dir "$T/devices" --port "$number" "$@" >"$T/$name.pad" 2>&1 &
  pid=$!
  PIDS="$PIDS $pid"
  await_line "$T/$name.pad" "pad ready on com$number" "$pid" || fail "the pad simulator $name did not start" "$T/$name.pad"
  eval "PAD_PID_$name=$pid"
  eval "PAD_DEVICE_$name=\$(sed -n '1s/^pad ready on com$number -> //p' \"\$T/\$name.pad\")"
}

# Ends the pad NAME; its summary must count no violation.
stop_pad() {  # NAME
  eval "pid=\$PAD_PID_$1"
  kill -TERM "$pid" 2>/dev/null || true
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "the pad simulator $1 ended with status $status" "$T/$1.pad"
  summary=$(grep '^summary: ' "$T/$1.pad" | tail -n 1)
  [ -n "$summary" ] || fail "the pad simulator $1 gave no summary" "$T/$1.pad"
  case "$summary" in
    *", violations: 0") ;;
    *) fail "the pad simulator $1 saw violations" "$T/$1.pad" ;;
  esac
}

# Every scenario maps its ports afresh (wine-com-ports.sh says why it waits).
. "$ROOT/tests/windows/wine-com-ports.sh"
map_com_ports() {  # "N DEVICE"...
  map_wine_com_ports "$T/wineserver.log" "$@" 2>"$T/map.err" || fail "$(cat "$T/map.err")" "$T/wineserver.log"
}

# Started here, not by the first Wine program, so that what the server
# writes when it ends goes to its own log instead of that program's
# standard error.
start_wineserver() {
  wineserver >>"$T/wineserver.log" 2>&1 || true
}

# The desktop program in $T/work (its settings file's folder), its standard
# error (every message box's text) in $T/program.err. Sets PROGRAM_PID.
start_program() {  # [ARGUMENT...]
  mkdir -p "$T/work"
  start_wineserver
  (cd "$T/work" && exec wine "$PROGRAM" "$@") >"$T/program.out" 2>"$T/program.err" &
  PROGRAM_PID=$!
  PIDS="$PIDS $PROGRAM_PID"
}

# The program must end by itself, with status 0, once its window is gone.
await_program_end() {
  await_exit "$PROGRAM_PID" 30 || fail "the program did not end after its window closed" "$T/program.err"
  [ "$EXIT_STATUS" -eq 0 ] || fail "the program ended with status $EXIT_STATUS" "$T/program.err"
}

# Runs the driver on the steps given on standard input, in $T/work with the
# environment the program was started with; a failure shows what it saw.
drive() {
  mkdir -p "$T/work"
  cat >"$T/steps"
  start_wineserver
  status=0
  (cd "$T/work" && exec timeout 900 wine "$DRIVER" --screenshots "$(windows_path "$SCREENSHOTS")" \
      --script "$(windows_path "$T/steps")") >"$T/driver.out" 2>"$T/driver.err" || status=$?
  [ "$status" -eq 0 ] || fail "the driver's scenario failed (status $status)" "$T/driver.out" "$T/driver.err" "$T/program.err"
}

# The program's message boxes, in order, as it wrote them to standard error.
expect_messages() {  # TEXT...
  if [ $# -gt 0 ]; then printf '%s\n' "$@"; fi >"$T/messages.expected"
  tr -d '\r' <"$T/program.err" >"$T/messages"
  diff "$T/messages.expected" "$T/messages" >"$T/messages.diff" || fail "the program showed other messages" "$T/messages.diff"
}

# The settings file's bytes in hexadecimal, "02 34 32"; "none" when missing.
settings_bytes() {
  if [ -f "$T/work/$SETTINGS_FILE" ]; then od -An -tx1 -v "$T/work/$SETTINGS_FILE" | tr -s ' \n' '  ' | sed 's/^ //; s/ $//'
  else echo none; fi
}

# Driver steps: the ready main window as "main", and its fourteen buttons.
# The title comes first, the buttons a moment later, and the window is
# usable once the please-wait window has gone.
ready_main_window_steps() {
  echo "wait-window main prefix \"$MAIN_TITLE\" class \"#32770\" timeout 60000"
  for id in $INGENICO_BUTTONS; do
    echo "expect main $id visible timeout 10000"
    echo "expect main $id enabled timeout 10000"
  done
  echo "expect main window enabled timeout 10000"
  for id in $NEVER_SHOWN; do echo "expect main $id hidden"; done
}

# Driver steps: port PORT typed and "Serial" clicked, as an operator does.
choose_serial_port_steps() {  # PORT
  echo "set-text main 1016 \"$1\""
  echo "click main 1011"
  echo "expect main 1011 checked timeout 5000"
  echo "expect main 1012 unchecked"
}

# TEXT as one quoted word of a driver step (Windows paths keep their backslashes).
word() { printf '"%s"' "$(printf '%s' "$1" | sed 's/\\/\\\\/g; s/"/\\"/g')"; }
