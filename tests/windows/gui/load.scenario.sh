# An iPP350 load pressed in the window: port "7" typed, "Serial" clicked,
# the button clicked; the progress window's status line moves on while the
# files go to the pad, and the load ends "LOADED". The pad's received bytes
# and the server's requests (their random challenge fields masked) must
# equal those of the same load made by the Linux korvane-load. The line runs
# at 115200 baud, so that the files take seconds to go.
PAD_OPTIONS="--model iPP350 $PAD_TIMES --baud 115200"
ALL=$T

T=$ALL/linux
mkdir -p "$T"
start_server
start_pad pad 7 $PAD_OPTIONS --record "$T/pad.received"
(cd "$T" && KORVANE_LOADER_CONFIG="$T/loader.conf" KORVANE_DEVICE_DIR="$T/devices" \
  "$LINUX_LOAD" load --model "Ingenico iPP350" --port 7 --connection serial) >"$T/load.out" 2>"$T/load.err" \
  || fail "the Linux load failed" "$T/load.out" "$T/load.err"
stop_server
stop_pad pad

T=$ALL/windows
mkdir -p "$T"
start_server
start_pad pad 7 $PAD_OPTIONS --record "$T/pad.received"
map_com_ports "7 $PAD_DEVICE_pad"
export KORVANE_LOADER_CONFIG
KORVANE_LOADER_CONFIG=$(windows_path "$T/loader.conf")
start_program
drive <<STEPS
$(ready_main_window_steps)
$(choose_serial_port_steps 7)
click main 1006
wait-window progress exact "Processing . . ." class "#32770" where 1002 prefix "Loading RBAIPP350.OGZ block " timeout 60000
expect main window disabled
expect progress 2 enabled
screenshot progress progress
expect-text progress 1002 changed timeout 30000
answer-message "LOADED" timeout 120000
wait-gone progress timeout 10000
expect main window enabled timeout 10000
expect main 1006 enabled
click main 1
wait-gone main
STEPS
await_program_end
stop_server
stop_pad pad
expect_messages LOADED
[ "$(server_loads)" = "iPP350 LOADED" ] || fail "the server recorded $(server_loads | tr '\n' ';')"
[ "$(settings_bytes)" = "01 37" ] || fail "Exit stored $(settings_bytes), not the port \"7\""

# The pad's side of the wire: every byte alike.
cmp "$ALL/linux/pad.received" "$ALL/windows/pad.received" >"$ALL/cmp.out" 2>&1 \
  || fail "the pad received other bytes from the window's load ($(wc -c <"$ALL/windows/pad.received") against $(wc -c <"$ALL/linux/pad.received"))" "$ALL/cmp.out"
# The server's side: every message it received, the challenge fields masked
# (CC is the loader's random challenge, CR its answer to the server's).
requests() { grep '^\[[0-9]*\] <- ' "$1" | sed -E 's/(CC|CR)=[0-9A-F]*/\1=.../g'; }
requests "$ALL/linux/server.trace" >"$ALL/linux/requests"
requests "$ALL/windows/server.trace" >"$ALL/windows/requests"
[ -s "$ALL/linux/requests" ] || fail "no requests in the Linux load's server trace" "$ALL/linux/server.trace"
diff "$ALL/linux/requests" "$ALL/windows/requests" >"$ALL/requests.diff" || fail "the server received other requests" "$ALL/requests.diff"
echo "gui/load: $(wc -c <"$ALL/windows/pad.received") pad bytes and $(wc -l <"$ALL/windows/requests") server requests as from korvane-load"
