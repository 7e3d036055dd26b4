# The About box, opened from the system menu's item.
write_config "$T/loader.conf" 443
export KORVANE_LOADER_CONFIG
KORVANE_LOADER_CONFIG=$(windows_path "$T/loader.conf")

start_program
drive <<STEPS
$(ready_main_window_steps)
post-syscommand main 0x10
wait-window about exact "About KorvaneFieldLoader" class "#32770"
expect main window disabled
screenshot about about
click about 1
wait-gone about
expect main window enabled timeout 5000
post-close main
wait-gone main
STEPS
await_program_end
expect_messages
