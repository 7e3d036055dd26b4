# The port typed in the window is kept by "Exit" and only by "Exit": the
# close box writes back the port that was read at start.
write_config "$T/loader.conf" 443
export KORVANE_LOADER_CONFIG
KORVANE_LOADER_CONFIG=$(windows_path "$T/loader.conf")

start_program
drive <<STEPS
$(ready_main_window_steps)
expect-text main 1016 exact "1"
set-text main 1016 "42"
click main 1
wait-gone main
STEPS
await_program_end
expect_messages
[ "$(settings_bytes)" = "02 34 32" ] || fail "after Exit the settings file holds $(settings_bytes), not the port \"42\""

start_program
drive <<STEPS
$(ready_main_window_steps)
expect-text main 1016 exact "42"
set-text main 1016 "199"
post-close main
wait-gone main
STEPS
await_program_end
expect_messages
[ "$(settings_bytes)" = "02 34 32" ] || fail "after the close box the settings file holds $(settings_bytes), not the port \"42\" read at start"

# Escape (IDCANCEL) is the close box too.
start_program
drive <<STEPS
$(ready_main_window_steps)
set-text main 1016 "7"
press-key main escape
wait-gone main
STEPS
await_program_end
[ "$(settings_bytes)" = "02 34 32" ] || fail "after Escape the settings file holds $(settings_bytes), not the port \"42\" read at start"
