# The Equinox L5300 button (1002), which the window never shows, still runs
# its load when BN_CLICKED reaches the window, and loads the pad to the end.
start_server
start_pad equinox 7 --model L5300-PCI2 --app-version 0012 --restart-time 0
map_com_ports "7 $PAD_DEVICE_equinox"
export KORVANE_LOADER_CONFIG
KORVANE_LOADER_CONFIG=$(windows_path "$T/loader.conf")
start_program
drive <<STEPS
$(ready_main_window_steps)
$(choose_serial_port_steps 7)
post-command main 1002
wait-window progress exact "Processing . . ." class "#32770" timeout 60000
expect main window disabled
answer-message "LOADED" timeout 120000
wait-gone progress timeout 10000
expect main window enabled timeout 10000
expect main 1002 hidden
post-close main
wait-gone main
STEPS
await_program_end
stop_server
stop_pad equinox
expect_messages LOADED
[ "$(server_loads)" = "EQ_L5300_PCI2_SILVE2E LOADED" ] || fail "the server recorded $(server_loads | tr '\n' ';')"
grep -q '^summary: .* 8 files received' "$T/equinox.pad" || fail "the pad did not receive both transfers' files" "$T/equinox.pad"
