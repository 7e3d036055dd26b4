# Sourced by the Windows run scripts: maps COM ports to devices in Wine.
#
# Wine maps a COM port to a device through its registry, and remakes
# dosdevices/comN from it only once the first program of a new server
# session has started; a program that opens the port at once would race
# that and could reach a link an earlier run left for the same number. So
# the server is restarted (its log, which takes its object dump at exit,
# goes to LOG), a program that does nothing goes first, and the links are
# awaited. The new server is persistent: one that ended by itself a few
# seconds after its last program could be ending just as the next program
# starts, and that program would then fail to start. Whoever ends the run
# ends the server (wineserver -k). On failure says why on standard error and
# returns 1.
map_wine_com_ports() {  # LOG "N DEVICE"...
  log=$1
  shift
  for mapping in "$@"; do
    number=${mapping%% *} device=${mapping#* }
    wine reg add 'HKLM\Software\Wine\Ports' /v "COM$number" /t REG_SZ /d "$device" /f >>"$log" 2>&1 \
      || { echo "Wine's registry did not take COM$number -> $device" >&2; return 1; }
  done
  wineserver -k 2>/dev/null || true
  wineserver -w || { echo "the Wine server did not stop after mapping the COM ports" >&2; return 1; }
  wineserver -p >>"$log" 2>&1 || true
  wine cmd /c exit >>"$log" 2>&1 || { echo "no Wine program runs" >&2; return 1; }
  for mapping in "$@"; do
    number=${mapping%% *} device=${mapping#* }
    tries=0
    while [ "$(readlink "$WINEPREFIX/dosdevices/com$number" 2>/dev/null)" != "$device" ]; do
      if [ $tries -ge 100 ]; then
        echo "Wine did not link COM$number to $device: $(readlink "$WINEPREFIX/dosdevices/com$number" || echo nothing)" >&2
        return 1
      fi
      sleep 0.1
      tries=$((tries + 1))
    done
  done
}
