#!/bin/sh
# Packages the Windows programs: an MSI for sites and a zip for technicians
# without administrator rights, in dist/; signed with Authenticode when a
# certificate is given. See --help.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  cat <<'EOF'
Usage: sh scripts/package-windows.sh [OPTION]...

Builds the Windows programs (Release, with scripts/build-windows.sh in
build-windows/ or $WINDOWS_BUILD_DIR) and writes to dist/:
  KorvaneFieldLoader-VERSION-x64.msi  the Windows Installer package (msitools' wixl)
  KorvaneFieldLoader-VERSION-x64.zip  the same programs and documents, to run from any folder
VERSION is the project's, from project() in CMakeLists.txt.

Options:
  --sign CERT KEY    sign both programs and the MSI with Authenticode (osslsigncode,
                     SHA-256): CERT the PEM certificate (with its chain, if any),
                     KEY its PEM private key. Without it nothing is signed.
  --timestamp URL    have the signatures time-stamped by the RFC 3161 server at URL
                     (with --sign only; without it the signatures carry no time stamp)
  --prebuilt DIR     package the programs already built in DIR, a folder laid out as
                     build-windows/, instead of building
  --output DIR       write the packages to DIR instead of dist/
  --version X.Y      give the packages another version than the project's (to try an
                     upgrade); the programs keep the version they were built with
  -h, --help         show this help
EOF
}

fail() { echo "package-windows.sh: $*" >&2; exit 1; }

SIGN_CERT="" SIGN_KEY="" TIMESTAMP_URL="" PREBUILT="" DIST=$ROOT/dist VERSION=""
while [ $# -gt 0 ]; do
  case $1 in
    --sign) [ $# -ge 3 ] || fail "--sign needs CERT and KEY"; SIGN_CERT=$2 SIGN_KEY=$3; shift 3 ;;
    --timestamp) [ $# -ge 2 ] || fail "--timestamp needs a URL"; TIMESTAMP_URL=$2; shift 2 ;;
    --prebuilt) [ $# -ge 2 ] || fail "--prebuilt needs a folder"; PREBUILT=$2; shift 2 ;;
    --output) [ $# -ge 2 ] || fail "--output needs a folder"; DIST=$2; shift 2 ;;
    --version) [ $# -ge 2 ] || fail "--version needs X.Y"; VERSION=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
[ -z "$TIMESTAMP_URL" ] || [ -n "$SIGN_CERT" ] || fail "--timestamp needs --sign"
if [ -n "$SIGN_CERT" ]; then
  [ -r "$SIGN_CERT" ] || fail "cannot read the certificate $SIGN_CERT"
  [ -r "$SIGN_KEY" ] || fail "cannot read the key $SIGN_KEY"
fi

if [ -z "$VERSION" ]; then
  VERSION=$(sed -n 's/^project([^)]* VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
fi
# Windows Installer versions are numbers of at most 255, 255 and 65535; the
# upgrade rule in the WiX source adds the third.
echo "$VERSION" | grep -Eqx '([0-9]|[1-9][0-9]|1[0-9][0-9]|2[0-4][0-9]|25[0-5])\.([0-9]|[1-9][0-9]|1[0-9][0-9]|2[0-4][0-9]|25[0-5])' \
  || fail "the version must be MAJOR.MINOR, each 0 to 255, not \"$VERSION\""

if [ -n "$PREBUILT" ]; then
  BUILD=$(cd "$PREBUILT" && pwd)
else
  BUILD=${WINDOWS_BUILD_DIR:-$ROOT/build-windows}
  WINDOWS_BUILD_DIR=$BUILD sh "$ROOT/scripts/build-windows.sh"
fi
for tool in wixl msiinfo zip; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing; run scripts/install-deps.sh --windows."
done
if [ -n "$SIGN_CERT" ]; then
  command -v osslsigncode >/dev/null 2>&1 || fail "osslsigncode is missing; run scripts/install-deps.sh --windows."
fi
FIELD_LOADER=$BUILD/app/win32/korvane-field-loader.exe
LOAD=$BUILD/app/cli/korvane-load.exe
ICON=$BUILD/app/win32/art/korvane-field-loader.ico
for file in "$FIELD_LOADER" "$LOAD" "$ICON"; do
  [ -f "$file" ] || fail "$file is missing"
done

STAGE=$(mktemp -d "${TMPDIR:-/tmp}/korvane-package-windows.XXXXXX")
trap 'rm -rf "$STAGE"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
umask 022
FILES=$STAGE/files
mkdir "$FILES"
cp "$FIELD_LOADER" "$LOAD" "$ICON" "$FILES/"
# Notepad and the technicians' editors expect CRLF; the loader reads either.
sed 's/\r*$/\r/' "$ROOT/README.md" >"$FILES/README.txt"
sed 's/\r*$/\r/' "$ROOT/packaging/loader.conf.example" >"$FILES/loader.conf.example"

sign() {  # FILE DESCRIPTION: signs FILE in place
  file=$1
  set -- sign -certs "$SIGN_CERT" -key "$SIGN_KEY" -h sha256 -n "$2"
  [ -z "$TIMESTAMP_URL" ] || set -- "$@" -ts "$TIMESTAMP_URL"
  rm -f "$file.signed"
  osslsigncode "$@" -in "$file" -out "$file.signed" >"$STAGE/sign.log" 2>&1 \
    || { cat "$STAGE/sign.log" >&2; fail "signing ${file##*/} failed"; }
  mv "$file.signed" "$file"
}

# The programs are signed before they go into either package.
if [ -n "$SIGN_CERT" ]; then
  sign "$FILES/korvane-field-loader.exe" "Korvane Field Loader"
  sign "$FILES/korvane-load.exe" "Korvane Field Loader (console)"
fi

NAME=KorvaneFieldLoader-$VERSION-x64
MSI=$STAGE/$NAME.msi
# wixl finds the sources in its working folder; whatever it says on standard
# error is a warning about the WiX source, and none is accepted.
(cd "$FILES" && wixl --arch x64 --define "Version=$VERSION" --output "$MSI" \
  "$ROOT/packaging/windows/korvane-field-loader.wxs") 2>"$STAGE/wixl.log" \
  || { cat "$STAGE/wixl.log" >&2; fail "wixl failed"; }
[ ! -s "$STAGE/wixl.log" ] || { cat "$STAGE/wixl.log" >&2; fail "wixl warned about packaging/windows/korvane-field-loader.wxs"; }
[ -z "$SIGN_CERT" ] || sign "$MSI" "KorvaneFieldLoader $VERSION"

# The zip: one folder, the programs and the documents, nothing to install.
mkdir "$STAGE/zip" "$STAGE/zip/$NAME"
cp "$FILES/korvane-field-loader.exe" "$FILES/korvane-load.exe" "$FILES/README.txt" "$FILES/loader.conf.example" \
  "$STAGE/zip/$NAME/"
(cd "$STAGE/zip" && zip -q -X -r "../$NAME.zip" "$NAME")

mkdir -p "$DIST"
rm -f "$DIST/$NAME.msi" "$DIST/$NAME.zip"
cp "$MSI" "$STAGE/$NAME.zip" "$DIST/"
echo "Wrote $DIST/$NAME.msi:"
msiinfo export "$DIST/$NAME.msi" Property \
  | awk -F '\t' '$1 ~ /^(ProductName|ProductVersion|Manufacturer|UpgradeCode)$/ { print "  " $1 ": " $2 }'
echo "Wrote $DIST/$NAME.zip"
if [ -n "$SIGN_CERT" ]; then
  echo "Signed korvane-field-loader.exe, korvane-load.exe and the MSI with $SIGN_CERT" \
    "(SHA-256, $([ -n "$TIMESTAMP_URL" ] && echo "time-stamped by $TIMESTAMP_URL" || echo "no time stamp"))"
else
  echo "Not signed: no --sign CERT KEY given."
fi
