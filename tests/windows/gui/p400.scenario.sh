# The P400 button "RQ's" (1007), which the window never shows, still runs its
# load when BN_CLICKED reaches the window: the pad is put into download mode
# and each archive goes to ddl.exe's stand-in (the Windows one, first on
# Wine's PATH), which finds the files in the program's working folder.
DDL_BIN=$WINDOWS_BUILD/tools/ddl-standin/bin
[ -f "$DDL_BIN/ddl.exe" ] || fail "$DDL_BIN/ddl.exe is missing (build with scripts/build-windows.sh)"
start_server
start_pad p400 7 --model P400
map_com_ports "7 $PAD_DEVICE_p400"
mkdir -p "$T/work" "$T/ddl"
cp "$PACKAGES/p400/KVP400SILENTD41.pkg" "$T/work/"
export KORVANE_LOADER_CONFIG WINEPATH KORVANE_DDL_RECORD KORVANE_DDL_RUN_MS
KORVANE_LOADER_CONFIG=$(windows_path "$T/loader.conf")
WINEPATH=$(windows_path "$DDL_BIN")
KORVANE_DDL_RECORD=$(windows_path "$T/ddl")
# Each run lasts 200 s, scaled: longer than the shortest run that counts as a load.
KORVANE_DDL_RUN_MS=200000
start_program
drive <<STEPS
$(ready_main_window_steps)
$(choose_serial_port_steps 7)
post-command main 1007
wait-window progress exact "Processing . . ." class "#32770" timeout 60000
expect main window disabled
answer-message "LOADED" timeout 120000
wait-gone progress timeout 10000
expect main window enabled timeout 10000
expect main 1007 hidden
post-close main
wait-gone main
STEPS
await_program_end
stop_server
stop_pad p400
expect_messages LOADED
[ "$(server_loads)" = "P400_RQ_SILENTD41 LOADED" ] || fail "the server recorded $(server_loads | tr '\n' ';')"
# The stand-in ran, checked every command line it was given, and ended each run itself.
runs=$(ls -d "$T/ddl"/run-* 2>/dev/null | wc -l)
[ "$runs" -gt 0 ] || fail "ddl.exe was never run" "$T/program.err"
for run in "$T/ddl"/run-*; do
  [ ! -s "$run/violations" ] || fail "ddl.exe saw a wrong command line" "$run/arguments" "$run/violations"
  [ -f "$run/ended" ] || fail "a ddl.exe run did not end by itself" "$run/arguments"
done
# Nothing the load wrote for ddl.exe is left beside the package.
left=$(ls -A "$T/work" | grep -v -e '^KVP400SILENTD41.pkg$' -e "^$SETTINGS_FILE\$" || true)
[ -z "$left" ] || fail "files left in the working folder: $left"
