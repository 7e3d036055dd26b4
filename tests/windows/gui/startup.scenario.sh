# Start-up: the ready window with its fourteen Ingenico buttons and the
# port from the settings file ("1" without one); with an installation
# configuration that cannot be read, a message naming it, no buttons and
# the title "S" for good. No load is made, so no load server is needed.
write_config "$T/loader.conf" 443
export KORVANE_LOADER_CONFIG
KORVANE_LOADER_CONFIG=$(windows_path "$T/loader.conf")

# No settings file: port "1", no connection type chosen.
start_program
drive <<STEPS
$(ready_main_window_steps)
expect-text main 1016 exact "1"
expect main 1011 unchecked
expect main 1012 unchecked
expect main 1 enabled
screenshot ready main
post-close main
wait-gone main
STEPS
await_program_end
expect_messages
# The close box stores the port that was read: the default one.
[ "$(settings_bytes)" = "01 31" ] || fail "the settings file holds $(settings_bytes), not the port \"1\""

# A settings file with "12" in it.
printf '\002\061\062' >"$T/work/$SETTINGS_FILE"
start_program
drive <<STEPS
$(ready_main_window_steps)
expect-text main 1016 exact "12"
post-close main
wait-gone main
STEPS
await_program_end
expect_messages

# An installation configuration that is not there: the message names it.
missing=$(windows_path "$T/missing.conf")
KORVANE_LOADER_CONFIG=$missing
start_program
drive <<STEPS
answer-message contains "missing.conf" timeout 60000
wait-window main exact "S" class "#32770"
$(for id in $INGENICO_BUTTONS $NEVER_SHOWN; do echo "expect main $id hidden"; done)
expect main 1016 visible
expect main 1 enabled
expect-text main window exact "S"
screenshot no-configuration main
post-close main
wait-gone main
STEPS
await_program_end
grep -qF "$missing" "$T/program.err" || fail "the message does not name $missing" "$T/program.err"
