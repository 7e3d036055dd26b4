# Cancel while the application goes to the pad over a slow line: the button
# says "Cancel Sent" and can be pressed no more, the load ends with its
# cancel message and is reported so, and the main window is usable again.
start_server
start_pad pad 7 --model iPP350 $PAD_TIMES --baud 9600
map_com_ports "7 $PAD_DEVICE_pad"
export KORVANE_LOADER_CONFIG
KORVANE_LOADER_CONFIG=$(windows_path "$T/loader.conf")
start_program
drive <<STEPS
$(ready_main_window_steps)
$(choose_serial_port_steps 7)
click main 1006
wait-window progress exact "Processing . . ." class "#32770" where 1002 prefix "Loading RBAIPP350.OGZ block 2 " timeout 120000
click progress 2
expect-text progress 2 exact "Cancel Sent" timeout 5000
expect progress 2 disabled
screenshot cancel-sent progress
answer-message "User canceled file load." timeout 120000
wait-gone progress timeout 10000
expect main window enabled timeout 10000
expect main 1006 enabled
set-text main 1016 "12"
click main 1
wait-gone main
STEPS
await_program_end
stop_server
stop_pad pad
expect_messages "User canceled file load."
[ "$(server_loads)" = "iPP350 FAIL-LOAD RBA-SERIAL" ] || fail "the server recorded $(server_loads | tr '\n' ';')"
[ "$(settings_bytes)" = "02 31 32" ] || fail "Exit after the load stored $(settings_bytes), not the port \"12\""
