# One copy at a time: a second copy says so and ends with status 1, leaving
# the first as it was; "-i" ends at once, without a window and without touching the
# settings file, and still meets the single-instance rule first.
write_config "$T/loader.conf" 443
export KORVANE_LOADER_CONFIG
KORVANE_LOADER_CONFIG=$(windows_path "$T/loader.conf")
program=$(windows_path "$PROGRAM")
second_err=$(windows_path "$T/second.err")
switch_err=$(windows_path "$T/switch.err")

start_program
drive <<STEPS
$(ready_main_window_steps)
set-text main 1016 "9"
start second $(word "\"$program\"") stderr $(word "$second_err")
answer-message "Only one instance of Stellic may be run at a time!" process second
wait-exit second status 1
start switch $(word "\"$program\" -I") stderr $(word "$switch_err")
answer-message "Only one instance of Stellic may be run at a time!" process switch
wait-exit switch status 1
# The first copy carries on as it was.
expect-text main window prefix "$MAIN_TITLE"
expect main window enabled
expect-text main 1016 exact "9"
expect main 1006 enabled
click main 1
wait-gone main
STEPS
await_program_end
expect_messages
[ "$(settings_bytes)" = "01 39" ] || fail "the first copy stored $(settings_bytes), not the port \"9\""
for copy in second switch; do
  tr -d '\r' <"$T/$copy.err" >"$T/$copy.messages"
  echo "Only one instance of Stellic may be run at a time!" | diff - "$T/$copy.messages" >"$T/$copy.diff" \
    || fail "the $copy copy wrote other messages" "$T/$copy.diff"
done

# Alone, "-i" ends at once and shows nothing.
rm -f "$T/work/$SETTINGS_FILE"
drive <<STEPS
start quiet $(word "\"$program\" -i") stderr $(word "$(windows_path "$T/quiet.err")")
wait-exit quiet status 0 windowless timeout 20000
start loud $(word "\"$program\" -I") stderr $(word "$(windows_path "$T/loud.err")")
wait-exit loud status 0 windowless timeout 20000
STEPS
[ "$(settings_bytes)" = none ] || fail "\"-i\" wrote the settings file: $(settings_bytes)"
[ ! -s "$T/quiet.err" ] && [ ! -s "$T/loud.err" ] || fail "\"-i\" wrote messages" "$T/quiet.err" "$T/loud.err"
