#!/bin/sh
# The Windows packages of scripts/package-windows.sh under Wine: the MSI
# installs silently (files, Start menu shortcut, installed-apps entry, and
# nothing else), runs, is upgraded by a later version, refuses an earlier one
# and is removed without a trace but the site's configuration and the
# technician's settings file; the zip runs from any folder; signed packages
# verify against the signer's CA and fail once a byte changes. Called by
# scripts/test-windows.sh with WINDOWS_BUILD, WINEPREFIX (a ready prefix),
# TEST_TMP and ROOT set.
set -eu
: "${WINDOWS_BUILD:?}" "${WINEPREFIX:?}" "${TEST_TMP:?}"
ROOT=${ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
T=$(cd "$TEST_TMP" && pwd)
export WINEPREFIX WINEDEBUG="${WINEDEBUG:--all}"
# Wine would turn each shortcut the installer makes into a menu entry of the
# Linux desktop of whoever runs the tests.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winemenubuilder.exe=d"

cleanup() {
  status=$?
  [ "$status" -eq 0 ] || [ -n "${FAILED:-}" ] || echo "msi.run.sh: stopped by a failing command (status $status)" >&2
}
trap cleanup EXIT
fail() {  # TEXT [FILE...]
  FAILED=1
  echo "msi.run.sh: $1" >&2
  shift
  for file in "$@"; do [ -f "$file" ] && tr -d '\r' <"$file" | sed "s|^|  $(basename "$file") |" >&2; done
  exit 1
}

VERSION=$(sed -n 's/^project([^)]* VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
LATER_VERSION=${VERSION%.*}.$((${VERSION#*.} + 1))
NAME=KorvaneFieldLoader-$VERSION-x64
LATER_NAME=KorvaneFieldLoader-$LATER_VERSION-x64
SETTINGS_FILE=KorvaneFieldLoaderCfg$(echo "$VERSION" | tr -d .).dat
UPGRADE_CODE=$(sed -n 's/.*UpgradeCode="\([^"]*\)".*/\1/p' "$ROOT/packaging/windows/korvane-field-loader.wxs")
[ -n "$VERSION" ] && [ -n "$UPGRADE_CODE" ] || fail "no version in CMakeLists.txt or no upgrade code in the WiX source"

# The Windows spelling of a Linux path, and back (winepath answers through
# dosdevices/c:, a link to drive_c).
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
unix_path() { realpath -m "$(winepath -u "$1" 2>/dev/null)"; }
# The value of NAME in the registry key KEY, empty when it has none.
reg_value() {  # KEY NAME
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^    $2    REG_[A-Z_]*    //p"
}
# A table of the package as msiinfo exports it, without its three heading
# lines; it writes a table's binary streams to a folder of the table's name.
msi_table() {  # MSI TABLE
  (cd "$T" && msiinfo export "$1" "$2") | tr -d '\r' | sed 1,3d
}
msi_property() {  # MSI NAME
  msi_table "$1" Property | awk -F '\t' -v name="$2" '$1 == name { print $2 }'
}
# Windows Installer's registry spelling of a GUID: the first three fields
# reversed, then each byte's two digits swapped.
packed_guid() {
  echo "$1" | tr -d '{}-' | tr a-f A-F | awk '{
    s = $0; r = ""
    for (i = 8; i >= 1; i--) r = r substr(s, i, 1)
    for (i = 12; i >= 9; i--) r = r substr(s, i, 1)
    for (i = 16; i >= 13; i--) r = r substr(s, i, 1)
    for (i = 17; i <= 31; i += 2) r = r substr(s, i + 1, 1) substr(s, i, 1)
    print r }'
}
# A shell link's target, working folder, icon and icon index, one
# "field=value" a line, read from the file as the shell link format lays it
# out: a 76-byte header, the ID list, the link information with the target's
# local path, then counted strings.
shortcut_fields() {  # LNK
  od -An -v -tu1 "$1" | awk '
    { for (i = 1; i <= NF; i++) b[n++] = $i + 0 }
    function u16(o) { return b[o] + 256 * b[o + 1] }
    function u32(o) { return u16(o) + 65536 * u16(o + 2) }
    function bit(v, m) { return int(v / m) % 2 }
    function ansi(o,   s) { s = ""; while (o < n && b[o] != 0) { s = s sprintf("%c", b[o]); o++ } return s }
    function counted(   count, s, i, c) {
      count = u16(pos); pos += 2; s = ""
      for (i = 0; i < count; i++) {
        if (unicode) { c = u16(pos); pos += 2 } else { c = b[pos]; pos++ }
        if (c != 0) s = s (c < 128 ? sprintf("%c", c) : "?")
      }
      return s
    }
    END {
      if (n < 76 || u32(0) != 76) { print "error=not a shell link"; exit }
      flags = u32(20); unicode = bit(flags, 128); pos = 76
      if (bit(flags, 1)) pos += 2 + u16(pos)
      if (bit(flags, 2)) {
        if (bit(u32(pos + 8), 1)) print "target=" ansi(pos + u32(pos + 16)) ansi(pos + u32(pos + 24))
        pos += u32(pos)
      }
      if (bit(flags, 4)) counted()
      if (bit(flags, 8)) counted()
      if (bit(flags, 16)) print "working-folder=" counted()
      if (bit(flags, 32)) counted()
      if (bit(flags, 64)) print "icon=" counted()
      print "icon-index=" u32(56)
    }'
}
field() { sed -n "s/^$1=//p"; }  # FIELD: its value from shortcut_fields' output

# What the prefix holds, to see what an installation adds and what a removal
# leaves: every file and folder of drive C: (but the temporary folders), and
# every registry value under HKLM\Software and HKCU\Software as "key<TAB>value",
# a key without values as itself.
snapshot() {  # NAME
  (cd "$WINEPREFIX/drive_c" && find . \( -path './users/*/Temp' -o -path './windows/temp' \) -prune -o -print) \
    | LC_ALL=C sort >"$T/$1.files"
  for key in 'HKLM\Software' 'HKCU\Software'; do wine reg query "$key" /s 2>/dev/null; done | tr -d '\r' \
    | awk '/^HKEY_/ { key = $0; print key; next } NF { print key "\t" $0 }' | LC_ALL=C sort >"$T/$1.registry"
  [ -s "$T/$1.registry" ] || fail "the registry could not be read"
}
added() { LC_ALL=C comm -13 "$T/$1.$3" "$T/$2.$3"; }    # BEFORE AFTER files|registry
removed() { LC_ALL=C comm -23 "$T/$1.$3" "$T/$2.$3"; }  # BEFORE AFTER files|registry
# Wine's own settings and bookkeeping (the desktop's metrics, the font cache),
# which any program may change.
WINE_KEYS='^HKEY_(CURRENT_USER|LOCAL_MACHINE)\\Software\\Wine(\\|$)'
# Where Windows Installer keeps what it knows of installed products.
INSTALLER_KEYS='^HKEY_LOCAL_MACHINE\\Software\\(Classes|Microsoft\\Windows\\CurrentVersion)\\Installer(\\|$)'
# Its folders for them, which stay when the last product goes.
INSTALLER_CONTAINERS='^HKEY_LOCAL_MACHINE\\Software\\(Classes|Microsoft\\Windows\\CurrentVersion)\\Installer(\\(Features|Products|UpgradeCodes|UserData|S-1-5-[0-9-]+|Components))*$'
UNINSTALL_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

msiexec_run() {  # LOG msiexec-ARGUMENTS...: the log goes to $T/LOG
  log=$1
  shift
  wine msiexec "$@" /qn /l*v "$(windows_path "$T/$log")" >"$T/$log.out" 2>&1
}
# A property's final value (for a directory, the folder Windows Installer
# resolved), from its log.
logged_property() {  # LOG PROPERTY
  tr -d '\r' <"$T/$1" | sed -n "s/^Property(S): $2 = //p" | tail -n 1
}
# Uninstall entries named KorvaneFieldLoader, one product code a line.
installed_products() {
  wine reg query "$UNINSTALL_KEY" /s 2>/dev/null | tr -d '\r' | awk '
    /^HKEY_/ { key = $0; sub(/.*\\/, "", key); next }
    $1 == "DisplayName" && $3 == "KorvaneFieldLoader" && NF == 3 { print key }' | sort
}
# The files under Program Files against those of MSI, byte for byte.
check_installed_files() {  # MSI WHAT
  rm -rf "$T/extracted"
  mkdir "$T/extracted"
  msiextract -C "$T/extracted" "$1" >/dev/null || fail "msiextract could not read $1"
  (cd "$T/extracted/KorvaneFieldLoader" && ls -A) >"$T/expected.list"
  (cd "$INSTALL_DIR" && ls -A) >"$T/installed.list" || fail "$2: nothing in $INSTALL_DIR"
  diff "$T/expected.list" "$T/installed.list" >"$T/files.diff" || fail "$2: other files in Program Files" "$T/files.diff"
  for file in $(cat "$T/expected.list"); do
    cmp -s "$T/extracted/KorvaneFieldLoader/$file" "$INSTALL_DIR/$file" || fail "$2: the installed $file is not the package's"
  done
}

# --- The packages -----------------------------------------------------------
sh "$ROOT/scripts/package-windows.sh" --prebuilt "$WINDOWS_BUILD" --output "$T/dist" >"$T/package.out" 2>&1 \
  || fail "package-windows.sh failed" "$T/package.out"
MSI=$T/dist/$NAME.msi
ZIP=$T/dist/$NAME.zip
[ -f "$MSI" ] && [ -f "$ZIP" ] || fail "package-windows.sh did not write $NAME.msi and $NAME.zip" "$T/package.out"
grep -q '^Not signed: ' "$T/package.out" || fail "package-windows.sh did not say that nothing was signed" "$T/package.out"
! osslsigncode verify -in "$MSI" >/dev/null 2>&1 || fail "the MSI is signed without --sign"
sh "$ROOT/scripts/package-windows.sh" --help >"$T/help.out" 2>&1 || fail "package-windows.sh --help failed" "$T/help.out"
grep -q -- '--sign CERT KEY' "$T/help.out" || fail "package-windows.sh --help does not explain --sign" "$T/help.out"

# The later version: its own package of the same build, with a korvane-load.exe
# that differs (bytes after the image, which Windows does not load), so that
# an upgrade shows whose files it left.
LATER_BUILD=$T/later-build
mkdir -p "$LATER_BUILD/app/cli" "$LATER_BUILD/app/win32/art"
cp "$WINDOWS_BUILD/app/win32/korvane-field-loader.exe" "$LATER_BUILD/app/win32/"
cp "$WINDOWS_BUILD/app/win32/art/korvane-field-loader.ico" "$LATER_BUILD/app/win32/art/"
{ cat "$WINDOWS_BUILD/app/cli/korvane-load.exe"; printf 'later version %s\n' "$LATER_VERSION"; } >"$LATER_BUILD/app/cli/korvane-load.exe"
sh "$ROOT/scripts/package-windows.sh" --prebuilt "$LATER_BUILD" --output "$T/later" --version "$LATER_VERSION" \
  >"$T/later-package.out" 2>&1 || fail "package-windows.sh --version $LATER_VERSION failed" "$T/later-package.out"
LATER_MSI=$T/later/$LATER_NAME.msi
[ -f "$LATER_MSI" ] || fail "package-windows.sh --version did not write $LATER_NAME.msi" "$T/later-package.out"

# What msiinfo shows of each.
for msi in "$MSI" "$LATER_MSI"; do
  case $msi in "$MSI") version=$VERSION ;; *) version=$LATER_VERSION ;; esac
  [ "$(msi_property "$msi" ProductName)" = KorvaneFieldLoader ] || fail "${msi##*/}: product name $(msi_property "$msi" ProductName)"
  [ "$(msi_property "$msi" ProductVersion)" = "$version" ] || fail "${msi##*/}: version $(msi_property "$msi" ProductVersion), not $version"
  [ "$(msi_property "$msi" Manufacturer)" = Korvane ] || fail "${msi##*/}: manufacturer $(msi_property "$msi" Manufacturer)"
  [ "$(msi_property "$msi" UpgradeCode | tr a-f A-F)" = "{$UPGRADE_CODE}" ] || fail "${msi##*/}: upgrade code $(msi_property "$msi" UpgradeCode)"
  [ "$(msi_property "$msi" ALLUSERS)" = 1 ] || fail "${msi##*/}: not a per-machine package"
  msiinfo suminfo "$msi" | grep -q '^Template: x64;' || fail "${msi##*/}: not a 64-bit package"
done
PRODUCT_CODE=$(msi_property "$MSI" ProductCode)
LATER_PRODUCT_CODE=$(msi_property "$LATER_MSI" ProductCode)
[ "$PRODUCT_CODE" != "$LATER_PRODUCT_CODE" ] || fail "both versions have the product code $PRODUCT_CODE"
# The shortcut: advertised (its target is the feature), the icon of the Icon
# table at index 0, and the working folder of the property it names.
msi_table "$MSI" Shortcut | awk -F '\t' '{ print $2 "|" $3 "|" $5 "|" $9 "|" $10 "|" $12 }' >"$T/shortcut.row"
[ "$(cat "$T/shortcut.row")" = "ProgramMenuFolder|Korvane Field Loader|KorvaneFieldLoader|KorvaneFieldLoader.ico|0|WORKING_FOLDER" ] \
  || fail "the package's shortcut is not the one expected" "$T/shortcut.row"
WORKING_FOLDER_VALUE=$(msi_property "$MSI" WORKING_FOLDER)
[ "$WORKING_FOLDER_VALUE" = '%LOCALAPPDATA%\KorvaneFieldLoader' ] || fail "the shortcut's working folder is $WORKING_FOLDER_VALUE"
msi_table "$MSI" Icon | cut -f1 | grep -qx KorvaneFieldLoader.ico && cmp -s "$T/Icon/Icon.KorvaneFieldLoader.ico" \
  "$WINDOWS_BUILD/app/win32/art/korvane-field-loader.ico" || fail "the package's icon KorvaneFieldLoader.ico is not the program's"
# The registry: the per-user component's key path, in HKCU, and nothing else.
msi_table "$MSI" Registry | awk -F '\t' '{ print $2 "|" $3 }' >"$T/registry.rows"
[ "$(cat "$T/registry.rows")" = '1|Software\Korvane\KorvaneFieldLoader' ] || fail "the package writes other registry values" "$T/registry.rows"
echo "Packages: $NAME.msi ($(msi_property "$MSI" ProductName) $(msi_property "$MSI" ProductVersion), upgrade code $(msi_property "$MSI" UpgradeCode)), $NAME.zip, $LATER_NAME.msi"

# --- Installation -------------------------------------------------------------
# The site's configuration, as a site installs it before or after the program.
PROGRAM_DATA=$(unix_path 'C:\ProgramData')
SITE_CONFIG=$PROGRAM_DATA/KorvaneFieldLoader/loader.conf
mkdir -p "${SITE_CONFIG%/*}"
printf '[load-server]\r\nprimary-host = loadserver1.example\r\n' >"$SITE_CONFIG"
cp "$SITE_CONFIG" "$T/loader.conf.site"

snapshot before
msiexec_run install.log /i "$(windows_path "$MSI")" || fail "msiexec /i $NAME.msi /qn failed" "$T/install.log.out"
snapshot installed
INSTALL_DIR=$(unix_path 'C:\Program Files\KorvaneFieldLoader')
check_installed_files "$MSI" "installation"
cmp -s "$INSTALL_DIR/korvane-load.exe" "$WINDOWS_BUILD/app/cli/korvane-load.exe" || fail "the installed korvane-load.exe is not the build's"
sed 's/$/\r/' "$ROOT/README.md" | cmp -s - "$INSTALL_DIR/README.txt" || fail "README.txt is not README.md with CRLF line ends"
sed 's/$/\r/' "$ROOT/packaging/loader.conf.example" | cmp -s - "$INSTALL_DIR/loader.conf.example" \
  || fail "loader.conf.example is not packaging/loader.conf.example with CRLF line ends"

# The shortcut, in the Start menu folder Windows Installer resolved (Wine gives
# the user's own even to a per-machine package), and nowhere else.
MENU_FOLDER=$(logged_property install.log ProgramMenuFolder)
[ -n "$MENU_FOLDER" ] || fail "the installer's log names no ProgramMenuFolder" "$T/install.log"
SHORTCUT=$(unix_path "${MENU_FOLDER%\\}\\Korvane Field Loader.lnk")
[ -f "$SHORTCUT" ] || fail "no shortcut \"Korvane Field Loader\" in $MENU_FOLDER"
[ "$(find "$WINEPREFIX/drive_c" -name '*Korvane*.lnk' | wc -l)" -eq 1 ] || fail "more than one shortcut: $(find "$WINEPREFIX/drive_c" -name '*Korvane*.lnk')"
shortcut_fields "$SHORTCUT" >"$T/shortcut.fields"
[ "$(field target <"$T/shortcut.fields")" = 'C:\Program Files\KorvaneFieldLoader\korvane-field-loader.exe' ] \
  || fail "the shortcut's target is not the installed korvane-field-loader.exe" "$T/shortcut.fields"
ICON=$(field icon <"$T/shortcut.fields")
[ -n "$ICON" ] && [ "$(field icon-index <"$T/shortcut.fields")" = 0 ] || fail "the shortcut has no icon" "$T/shortcut.fields"
cmp -s "$(unix_path "$ICON")" "$WINDOWS_BUILD/app/win32/art/korvane-field-loader.ico" \
  || fail "the shortcut's icon $ICON is not the program's" "$T/shortcut.fields"
# Wine's installer writes a shortcut's working folder only when the package
# names a directory of its own, where Windows Installer takes any property:
# so the working folder is checked as the package gives it (above), against
# the folder the installation made for this account.
WORKING_FOLDER=$(unix_path "$(wine cmd /c echo "$WORKING_FOLDER_VALUE" 2>/dev/null | tr -d '\r')")
[ -d "$WORKING_FOLDER" ] || fail "the installation did not make the working folder $WORKING_FOLDER_VALUE ($WORKING_FOLDER)"
case $(field working-folder <"$T/shortcut.fields") in
  "" | "$WORKING_FOLDER_VALUE") ;;
  *) fail "the shortcut's working folder is not $WORKING_FOLDER_VALUE" "$T/shortcut.fields" ;;
esac

# The installed-apps entry.
[ "$(installed_products)" = "$PRODUCT_CODE" ] || fail "installed apps list $(installed_products | tr '\n' ' '), not $PRODUCT_CODE"
ENTRY="$UNINSTALL_KEY\\$PRODUCT_CODE"
[ "$(reg_value "$ENTRY" DisplayVersion)" = "$VERSION" ] || fail "the installed-apps entry has version $(reg_value "$ENTRY" DisplayVersion)"
[ "$(reg_value "$ENTRY" Publisher)" = Korvane ] || fail "the installed-apps entry has publisher $(reg_value "$ENTRY" Publisher)"
PRODUCT_ICON=$(reg_value "HKLM\\Software\\Classes\\Installer\\Products\\$(packed_guid "$PRODUCT_CODE")" ProductIcon)
[ -n "$PRODUCT_ICON" ] && cmp -s "$(unix_path "$PRODUCT_ICON")" "$WINDOWS_BUILD/app/win32/art/korvane-field-loader.ico" \
  || fail "the installed-apps entry has no icon of the program (\"$PRODUCT_ICON\")"

# Nothing written beyond the files, the shortcut, Windows Installer's own
# records and the per-user key path.
added before installed files | grep -v -e '^\./Program Files/KorvaneFieldLoader' -e '^\./windows/Installer' \
  -e "^\./$(echo "${WORKING_FOLDER#"$WINEPREFIX/drive_c/"}" | sed 's/[.[\*^$]/\\&/g')\$" \
  -e "^\./$(echo "${SHORTCUT#"$WINEPREFIX/drive_c/"}" | sed 's/[.[\*^$]/\\&/g')\$" >"$T/install.extra-files" || true
[ ! -s "$T/install.extra-files" ] || fail "the installation wrote other files" "$T/install.extra-files"
added before installed registry | cut -f1 | sort -u | grep -Ev -e "$INSTALLER_KEYS" -e "$WINE_KEYS" \
  -e "^HKEY_LOCAL_MACHINE\\\\Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\$PRODUCT_CODE\$" \
  >"$T/install.extra-keys" || true
printf '%s\n' 'HKEY_CURRENT_USER\Software\Korvane' 'HKEY_CURRENT_USER\Software\Korvane\KorvaneFieldLoader' \
  | diff - "$T/install.extra-keys" >"$T/install.keys.diff" || fail "the installation wrote other registry keys" "$T/install.keys.diff"
removed before installed registry | grep -Ev "$WINE_KEYS" >"$T/install.changed" || true
[ ! -s "$T/install.changed" ] || fail "the installation changed registry values it does not own" "$T/install.changed"

# The installed programs run, as the shortcut starts the desktop program.
wine "$INSTALL_DIR/korvane-load.exe" --version >"$T/version.out" 2>&1 || fail "the installed korvane-load.exe --version failed" "$T/version.out"
tr -d '\r' <"$T/version.out" | grep -qx "korvane-load $VERSION" || fail "korvane-load.exe --version does not print $VERSION" "$T/version.out"
(cd "$WORKING_FOLDER" && wine "$INSTALL_DIR/korvane-field-loader.exe" -i) >"$T/instance.out" 2>&1 \
  || fail "the installed korvane-field-loader.exe -i did not end with status 0" "$T/instance.out"
echo "Installed: $(cd "$INSTALL_DIR" && ls | tr '\n' ' ')in C:\\Program Files\\KorvaneFieldLoader; shortcut \"Korvane Field Loader\" -> $(field target <"$T/shortcut.fields"), icon $ICON; working folder $WORKING_FOLDER_VALUE"

# The technician's settings, as the desktop program leaves them at Exit (port 12).
printf '\002%s' 12 >"$WORKING_FOLDER/$SETTINGS_FILE"
cp "$WORKING_FOLDER/$SETTINGS_FILE" "$T/settings.saved"

# --- Upgrade, then an earlier version refused -----------------------------------
msiexec_run upgrade.log /i "$(windows_path "$LATER_MSI")" || fail "msiexec /i $LATER_NAME.msi /qn failed" "$T/upgrade.log.out"
[ "$(installed_products)" = "$LATER_PRODUCT_CODE" ] \
  || fail "after the upgrade, installed apps list $(installed_products | tr '\n' ' '), not only $LATER_PRODUCT_CODE"
wine reg query "HKLM\\Software\\Classes\\Installer\\UpgradeCodes\\$(packed_guid "$UPGRADE_CODE")" 2>/dev/null | tr -d '\r' \
  | awk '/REG_/ { print $1 }' >"$T/upgrade-code.products"
[ "$(cat "$T/upgrade-code.products")" = "$(packed_guid "$LATER_PRODUCT_CODE")" ] \
  || fail "the upgrade code's products are not the later one alone" "$T/upgrade-code.products"
[ "$(reg_value "$UNINSTALL_KEY\\$LATER_PRODUCT_CODE" DisplayVersion)" = "$LATER_VERSION" ] || fail "the upgraded entry is not version $LATER_VERSION"
check_installed_files "$LATER_MSI" "upgrade"
cmp -s "$INSTALL_DIR/korvane-load.exe" "$LATER_BUILD/app/cli/korvane-load.exe" || fail "the upgrade left the earlier korvane-load.exe"
[ -f "$SHORTCUT" ] && [ "$(find "$WINEPREFIX/drive_c" -name '*Korvane*.lnk' | wc -l)" -eq 1 ] || fail "after the upgrade there is not one shortcut"
wine "$INSTALL_DIR/korvane-load.exe" --version >"$T/version.out" 2>&1 || fail "the upgraded korvane-load.exe --version failed" "$T/version.out"
cmp -s "$WORKING_FOLDER/$SETTINGS_FILE" "$T/settings.saved" || fail "the upgrade changed the settings file"
cmp -s "$SITE_CONFIG" "$T/loader.conf.site" || fail "the upgrade changed $SITE_CONFIG"
echo "Upgraded to $LATER_VERSION: one installation ($LATER_PRODUCT_CODE), the later files"

# A package of the same version built again (a new product code) replaces it too.
sh "$ROOT/scripts/package-windows.sh" --prebuilt "$LATER_BUILD" --output "$T/rebuilt" --version "$LATER_VERSION" \
  >"$T/rebuilt-package.out" 2>&1 || fail "package-windows.sh --version $LATER_VERSION failed the second time" "$T/rebuilt-package.out"
LATER_MSI=$T/rebuilt/$LATER_NAME.msi
REPLACED_PRODUCT_CODE=$LATER_PRODUCT_CODE
LATER_PRODUCT_CODE=$(msi_property "$LATER_MSI" ProductCode)
[ "$LATER_PRODUCT_CODE" != "$REPLACED_PRODUCT_CODE" ] || fail "the rebuilt package kept the product code $LATER_PRODUCT_CODE"
msiexec_run reinstall.log /i "$(windows_path "$LATER_MSI")" || fail "msiexec /i of the rebuilt $LATER_NAME.msi failed" "$T/reinstall.log.out"
[ "$(installed_products)" = "$LATER_PRODUCT_CODE" ] \
  || fail "after installing the rebuilt package, installed apps list $(installed_products | tr '\n' ' '), not only $LATER_PRODUCT_CODE"
check_installed_files "$LATER_MSI" "reinstall"
echo "Rebuilt $LATER_VERSION installed over $LATER_VERSION: one installation ($LATER_PRODUCT_CODE)"

# Refused by the launch condition that the later version, found by its
# upgrade code, sets off: its message is what a technician reads (Wine shows
# it only with a user interface, so the test reads it in the package).
msi_table "$MSI" LaunchCondition >"$T/launch.condition"
MESSAGE='A later version of [ProductName] is already installed. Remove it first to install [ProductVersion].'
[ "$(cat "$T/launch.condition")" = "NOT LATER_VERSION_FOUND	$MESSAGE" ] || fail "the package's refusal is not the one expected" "$T/launch.condition"
status=0
msiexec_run downgrade.log /i "$(windows_path "$MSI")" || status=$?
[ "$status" -ne 0 ] || fail "installing $VERSION over $LATER_VERSION was not refused" "$T/downgrade.log"
[ "$(logged_property downgrade.log LATER_VERSION_FOUND)" = "$LATER_PRODUCT_CODE" ] \
  || fail "the refused install did not find $LATER_VERSION" "$T/downgrade.log"
tr -d '\r' <"$T/downgrade.log" | grep -q 'Action start [0-9:]*: LaunchConditions\.' || fail "the launch conditions were not evaluated" "$T/downgrade.log"
! tr -d '\r' <"$T/downgrade.log" | grep -Eq 'Action start [0-9:]*: (RemoveExistingProducts|InstallFiles)\.' \
  || fail "the refused install went on past its launch conditions" "$T/downgrade.log"
[ "$(installed_products)" = "$LATER_PRODUCT_CODE" ] || fail "the refused install changed the installed apps: $(installed_products | tr '\n' ' ')"
check_installed_files "$LATER_MSI" "refused install"
echo "Installing $VERSION over $LATER_VERSION: refused at the launch conditions (status $status): \"$MESSAGE\""

# --- Removal --------------------------------------------------------------------
msiexec_run remove.log /x "$(windows_path "$LATER_MSI")" || fail "msiexec /x $LATER_NAME.msi /qn failed" "$T/remove.log.out"
snapshot removed
[ ! -e "$INSTALL_DIR" ] || fail "the removal left $INSTALL_DIR"
[ ! -e "$SHORTCUT" ] || fail "the removal left the shortcut"
[ -z "$(installed_products)" ] || fail "the removal left the installed-apps entry"
cmp -s "$WORKING_FOLDER/$SETTINGS_FILE" "$T/settings.saved" || fail "the removal changed or removed the settings file"
cmp -s "$SITE_CONFIG" "$T/loader.conf.site" || fail "the removal changed or removed $SITE_CONFIG"
# All that stays: the settings file in its folder, and Windows Installer's
# own (empty) folders of products.
added before removed files >"$T/removal.left-files"
printf '%s\n' "./${WORKING_FOLDER#"$WINEPREFIX/drive_c/"}" "./${WORKING_FOLDER#"$WINEPREFIX/drive_c/"}/$SETTINGS_FILE" \
  | LC_ALL=C sort | grep -v -x -f - "$T/removal.left-files" | grep -v -x './windows/Installer' >"$T/removal.extra-files" || true
[ ! -s "$T/removal.extra-files" ] || fail "the removal left files" "$T/removal.extra-files"
removed before removed files >"$T/removal.lost-files"
[ ! -s "$T/removal.lost-files" ] || fail "the removal took files it did not install" "$T/removal.lost-files"
added before removed registry | grep -Ev -e "$INSTALLER_CONTAINERS" -e "$WINE_KEYS" >"$T/removal.left-registry" || true
[ ! -s "$T/removal.left-registry" ] || fail "the removal left registry keys or values" "$T/removal.left-registry"
removed before removed registry | grep -Ev "$WINE_KEYS" >"$T/removal.lost-registry" || true
[ ! -s "$T/removal.lost-registry" ] || fail "the removal took registry values it did not write" "$T/removal.lost-registry"
echo "Removed: no files, shortcut or entries left; $SITE_CONFIG and the settings file as they were"

# --- The zip ------------------------------------------------------------------
# Any folder, even one with a space, and started from elsewhere.
PORTABLE="$T/portable copy"
mkdir -p "$PORTABLE" "$T/elsewhere"
unzip -q "$ZIP" -d "$PORTABLE" || fail "$NAME.zip does not unpack"
(cd "$PORTABLE" && find . -type f | LC_ALL=C sort) >"$T/zip.list"
printf '%s\n' "./$NAME/README.txt" "./$NAME/korvane-field-loader.exe" "./$NAME/korvane-load.exe" "./$NAME/loader.conf.example" \
  | LC_ALL=C sort | diff - "$T/zip.list" >"$T/zip.diff" || fail "$NAME.zip holds other files" "$T/zip.diff"
cmp -s "$PORTABLE/$NAME/korvane-field-loader.exe" "$WINDOWS_BUILD/app/win32/korvane-field-loader.exe" \
  && cmp -s "$PORTABLE/$NAME/korvane-load.exe" "$WINDOWS_BUILD/app/cli/korvane-load.exe" || fail "the zip's programs are not the build's"
cmp -s "$PORTABLE/$NAME/README.txt" "$T/extracted/KorvaneFieldLoader/README.txt" || fail "the zip's README.txt is not the MSI's"
(cd "$T/elsewhere" && wine "$PORTABLE/$NAME/korvane-load.exe" --version) >"$T/zip-version.out" 2>&1 \
  || fail "korvane-load.exe --version from the zip failed" "$T/zip-version.out"
tr -d '\r' <"$T/zip-version.out" | grep -qx "korvane-load $VERSION" || fail "the zip's korvane-load.exe --version" "$T/zip-version.out"
(cd "$PORTABLE/$NAME" && wine ./korvane-field-loader.exe -i) >"$T/zip-instance.out" 2>&1 \
  || fail "korvane-field-loader.exe -i from the zip did not end with status 0" "$T/zip-instance.out"
echo "Zip: $(wc -l <"$T/zip.list") files in one folder, runs from \"$PORTABLE\""

# --- Signing --------------------------------------------------------------------
# A throwaway CA and a code-signing certificate it issued.
SIGN=$T/sign
mkdir "$SIGN"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$SIGN/ca.key" -out "$SIGN/ca.pem" -days 2 -subj "/CN=Korvane Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" >"$SIGN/openssl.out" 2>&1 \
  && openssl req -x509 -newkey rsa:2048 -nodes -keyout "$SIGN/other-ca.key" -out "$SIGN/other-ca.pem" -days 2 \
    -subj "/CN=Korvane Other CA" >>"$SIGN/openssl.out" 2>&1 \
  && openssl req -newkey rsa:2048 -nodes -keyout "$SIGN/signer.key" -out "$SIGN/signer.csr" -subj "/CN=Korvane Test Signer" \
    >>"$SIGN/openssl.out" 2>&1 \
  && printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >"$SIGN/signer.ext" \
  && openssl x509 -req -in "$SIGN/signer.csr" -CA "$SIGN/ca.pem" -CAkey "$SIGN/ca.key" -set_serial 2 -days 2 \
    -extfile "$SIGN/signer.ext" -out "$SIGN/signer.pem" >>"$SIGN/openssl.out" 2>&1 \
  || fail "openssl could not make the test certificates" "$SIGN/openssl.out"
sh "$ROOT/scripts/package-windows.sh" --prebuilt "$WINDOWS_BUILD" --output "$SIGN/dist" --sign "$SIGN/signer.pem" "$SIGN/signer.key" \
  >"$SIGN/package.out" 2>&1 || fail "package-windows.sh --sign failed" "$SIGN/package.out"
grep -q '^Signed ' "$SIGN/package.out" || fail "package-windows.sh --sign did not say what it signed" "$SIGN/package.out"
unzip -q "$SIGN/dist/$NAME.zip" -d "$SIGN/zip" && msiextract -C "$SIGN/msi" "$SIGN/dist/$NAME.msi" >/dev/null \
  || fail "the signed packages do not unpack"
cmp -s "$SIGN/zip/$NAME/korvane-load.exe" "$SIGN/msi/KorvaneFieldLoader/korvane-load.exe" || fail "the zip and the MSI hold different signed programs"
# Changes one byte in the middle of FILE, well inside what the signature covers.
change_one_byte() {
  offset=$(( $(wc -c <"$1") / 2 ))
  byte=$(od -An -tu1 -j "$offset" -N 1 "$1" | tr -d ' ')
  printf "$(printf '\\%03o' $(( (byte + 1) % 256 )))" | dd of="$1" bs=1 seek="$offset" conv=notrunc 2>/dev/null
}
for file in "$SIGN/msi/KorvaneFieldLoader/korvane-field-loader.exe" "$SIGN/msi/KorvaneFieldLoader/korvane-load.exe" \
    "$SIGN/dist/$NAME.msi"; do
  name=${file##*/}
  osslsigncode verify -CAfile "$SIGN/ca.pem" -in "$file" >"$SIGN/$name.verify" 2>&1 \
    || fail "$name: the signature does not verify against the CA" "$SIGN/$name.verify"
  grep -Eq '^Message digest algorithm *: SHA256' "$SIGN/$name.verify" || fail "$name: not signed with SHA-256" "$SIGN/$name.verify"
  ! osslsigncode verify -CAfile "$SIGN/other-ca.pem" -in "$file" >"$SIGN/$name.other" 2>&1 \
    || fail "$name: the signature verifies against another CA" "$SIGN/$name.other"
  cp "$file" "$SIGN/changed-$name"
  change_one_byte "$SIGN/changed-$name"
  ! cmp -s "$file" "$SIGN/changed-$name" || fail "$name: the byte was not changed"
  ! osslsigncode verify -CAfile "$SIGN/ca.pem" -in "$SIGN/changed-$name" >"$SIGN/changed-$name.verify" 2>&1 \
    || fail "$name: the signature still verifies after a byte changed" "$SIGN/changed-$name.verify"
done
# A time-stamp server is asked only when named (the signing above had none to
# reach), and one that cannot be reached fails the signing.
! sh "$ROOT/scripts/package-windows.sh" --prebuilt "$WINDOWS_BUILD" --output "$SIGN/stamped" \
  --sign "$SIGN/signer.pem" "$SIGN/signer.key" --timestamp http://127.0.0.1:9/ >"$SIGN/stamped.out" 2>&1 \
  || fail "signing with an unreachable time-stamp server succeeded" "$SIGN/stamped.out"
grep -qi 'timestamp' "$SIGN/stamped.out" || fail "the failed time stamp is not reported" "$SIGN/stamped.out"
[ ! -e "$SIGN/stamped" ] || fail "packages were written though the signing failed"
echo "Signed: both programs and the MSI verify against the test CA (SHA-256), not against another, and fail after one changed byte"
