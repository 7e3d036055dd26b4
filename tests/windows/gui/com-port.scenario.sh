# A pad that no longer answers on its port after the final reboot: the
# "Enter COM Port" prompt comes up, refuses port 0, and takes the port where
# the pad now answers, and the load goes on there to the end. The pad on
# port 7 takes only the configuration ("230c"), then NAKs every reset, as
# one gone from that port would leave the loader without an answer; the
# same pad on port 8 answers.
start_server
start_pad lost 7 --model iPP350 --app-version 230c --fault nak=1000@00 $PAD_TIMES
start_pad moved 8 --model iPP350 $PAD_TIMES
map_com_ports "7 $PAD_DEVICE_lost" "8 $PAD_DEVICE_moved"
export KORVANE_LOADER_CONFIG
KORVANE_LOADER_CONFIG=$(windows_path "$T/loader.conf")
start_program
drive <<STEPS
$(ready_main_window_steps)
$(choose_serial_port_steps 7)
click main 1006
wait-window prompt exact "Enter COM Port" class "#32770" timeout 120000
expect-text prompt 1015 exact "1"
screenshot com-port-prompt prompt
set-text prompt 1015 "0"
click prompt 1
answer-message "Com Port Out of Range(1-255)."
expect prompt window visible
set-text prompt 1015 "8"
click prompt 1
wait-gone prompt
answer-message "LOADED" timeout 120000
expect main window enabled timeout 10000
click main 1
wait-gone main
STEPS
await_program_end
stop_server
stop_pad lost
stop_pad moved
expect_messages "Com Port Out of Range(1-255)." LOADED
[ "$(server_loads)" = "iPP350 LOADED" ] || fail "the server recorded $(server_loads | tr '\n' ';')"
# The forms went to the pad on its new port.
grep -q '^summary: .* [1-9][0-9]* files received' "$T/moved.pad" || fail "the pad on port 8 received no file" "$T/moved.pad"
