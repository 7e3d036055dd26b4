# An iSC250 whose application version (2001) is below 21: the "PCI Version"
# prompt asks, "V4" is pressed, and the pad is loaded as an iSC250V4.
start_server
start_pad pad 7 --model iSC250 --app-version 2001 $PAD_TIMES
map_com_ports "7 $PAD_DEVICE_pad"
export KORVANE_LOADER_CONFIG
KORVANE_LOADER_CONFIG=$(windows_path "$T/loader.conf")
start_program
drive <<STEPS
$(ready_main_window_steps)
$(choose_serial_port_steps 7)
click main 1001
wait-window pci exact "PCI Version" class "#32770" timeout 60000
expect pci 1020 visible
expect pci 3 visible
screenshot pci-version pci
click pci 3
wait-gone pci
answer-message "LOADED" timeout 120000
expect main window enabled timeout 10000
post-close main
wait-gone main
STEPS
await_program_end
stop_server
stop_pad pad
expect_messages LOADED
[ "$(server_loads)" = "iSC250V4 LOADED" ] || fail "the server recorded $(server_loads | tr '\n' ';')"
