# The Vx805 "Load for Ethernet" button (1003), never shown, run by
# BN_CLICKED on a port other than 1: the pad is identified, then the window
# with the steps to put it into download mode by hand comes up; its CANCEL
# ends the press with nothing fetched, nothing reported and no message.
# (Its DOWNLOAD, and the P400 button, go on to run ddl.exe, for which the
# Windows build has no stand-in.)
start_server
start_pad vx805 8 --model Vx805
map_com_ports "8 $PAD_DEVICE_vx805"
export KORVANE_LOADER_CONFIG
KORVANE_LOADER_CONFIG=$(windows_path "$T/loader.conf")
start_program
drive <<STEPS
$(ready_main_window_steps)
$(choose_serial_port_steps 8)
post-command main 1003
wait-window steps exact "Steps to enter download mode" class "#32770" timeout 60000
expect steps 1016 visible
expect steps 2 visible
expect main window disabled
screenshot steps steps
click steps 2
wait-gone steps
expect main window enabled timeout 10000
expect main 1003 hidden
post-close main
wait-gone main
STEPS
await_program_end
stop_server
stop_pad vx805
expect_messages
[ -z "$(server_loads)" ] || fail "the server recorded $(server_loads | tr '\n' ';')"
grep -q '^"S95" -> ' "$T/vx805.pad" || fail "the Vx805 was not identified" "$T/vx805.pad"
