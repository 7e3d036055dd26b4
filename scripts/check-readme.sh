#!/bin/sh
# The README check: runs the commands of the README's user part on this
# machine, in order and in one shell, from the source folder, as a reader
# following it would, and fails when one of them fails or when a block's
# output lacks a line the README promises for it.
#
# Every fenced block of the user part (up to the line
# "<!-- readme-check: end of the user part -->") carries a mark in HTML
# comments right before it:
#   <!-- readme-check: run -->             the check runs the block
#   <!-- readme-check: expect TEXT -->     its output must hold TEXT (repeatable)
#   <!-- readme-check: not run: REASON --> it cannot run here; listed at the end
# A block opened with ```text or ```ini shows output or a file and needs no
# mark; any other block without one fails the check. Links to headings of the
# README and to files under docs/ must lead somewhere.
#
# Run by CI after scripts/check-package.sh, whose package in dist/ (and
# Release build in build-deb/) the README's own package step then finds up to
# date; the README's first command builds build/ when it is missing. The
# README installs the Debian package and removes it again at its end; when
# it was installed before the check, the check installs it again.
#
# The reader's answers: every question a command asks on standard input is
# answered "y" (apt-get's "Do you want to continue?"); as root without sudo,
# "sudo COMMAND" runs COMMAND. The README's temporary folders go to a folder
# of the check's own, removed at the end, and so does the desktop program's
# instance lock (XDG_RUNTIME_DIR), so that a copy running on this machine's
# desktop does not decide the check.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
README=$ROOT/README.md
LIST=0
case "${1:-}" in
  --list) LIST=1 ;;
  "") ;;
  *) echo "usage: check-readme.sh [--list]   (--list: print the commands it would run, and run none)" >&2; exit 2 ;;
esac
TIMEOUT=${README_CHECK_TIMEOUT:-1800}
cd "$ROOT"

T=$(mktemp -d "${TMPDIR:-/tmp}/korvane-readme.XXXXXX")
RUN_PGID=""
WAS_INSTALLED=0
package_installed() {
  dpkg-query -W -f='${Status}' korvane-field-loader 2>/dev/null | grep -q "install ok installed"
}
if package_installed; then WAS_INSTALLED=1; fi
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

cleanup() {
  status=$?
  trap - EXIT
  # Whatever the README's commands left running (a server, a simulator): the
  # process group of the shell that ran them, and nothing else.
  # (procps' kill: the shell's own may not take a process group.)
  if [ -n "$RUN_PGID" ] && env kill -0 -- "-$RUN_PGID" 2>/dev/null; then
    echo "check-readme.sh: stopping what the README's commands left running" >&2
    env kill -s TERM -- "-$RUN_PGID" 2>/dev/null || true
    sleep 1
    env kill -s KILL -- "-$RUN_PGID" 2>/dev/null || true
  fi
  if [ "$WAS_INSTALLED" = 0 ] && package_installed; then
    echo "== Removing the package, which the check installed" >&2
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get remove -y -q korvane-field-loader >/dev/null || status=1
  elif [ "$WAS_INSTALLED" = 1 ] && ! package_installed; then
    set -- dist/korvane-field-loader_*.deb
    echo "== Installing ./$1 again: the package was installed before the check" >&2
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "./$1" >/dev/null || status=1
  fi
  rm -rf "$T"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

fail() { echo "check-readme.sh: $*" >&2; exit 1; }

# --- The blocks: the script that runs them, the expected lines, the blocks not run.
mkdir "$T/expect" "$T/out" "$T/tmp"
: >"$T/not-run"
awk -v expectdir="$T/expect" -v notrun="$T/not-run" '
  function trim(text) { sub(/^[ \t]+/, "", text); sub(/[ \t]+$/, "", text); return text }
  function complain(text) { print "README.md:" NR ": " text > "/dev/stderr"; bad = 1 }
  function clear_marks() { run = 0; reason = ""; expects = 0; marked = 0 }
  BEGIN { user = 1; inblock = 0; clear_marks() }
  inblock {
    if ($0 ~ "^" indent "```[ \t]*$") {
      inblock = 0
      if (emitting) { print "} <\"$T/answers\" >\"$T/out/" start "\" 2>&1"; print "readme_end " start }
      next
    }
    if (emitting) { line = $0; if (substr(line, 1, length(indent)) == indent) line = substr(line, length(indent) + 1); print line }
    next
  }
  /^[ \t]*```/ {
    if (!user) next
    match($0, /^[ \t]*/); indent = substr($0, 1, RLENGTH)
    info = trim(substr($0, RLENGTH + 4))
    inblock = 1; emitting = 0; start = NR
    if (run && reason != "") complain("a block marked both run and not run")
    else if (run) {
      emitting = 1
      print "readme_begin " NR
      print "{"
      for (i = 1; i <= expects; i++) print expect[i] > (expectdir "/" NR)
      if (expects) close(expectdir "/" NR)
    } else if (reason != "") {
      print NR "\t" reason > notrun
    } else if (expects) {
      complain("expect without run")
    } else if (info != "text" && info != "ini") {
      complain("a block without a readme-check mark (run, or not run: REASON)")
    }
    clear_marks()
    next
  }
  /^[ \t]*<!-- readme-check: .* -->[ \t]*$/ {
    mark = $0
    sub(/^[ \t]*<!-- readme-check: /, "", mark); sub(/ -->[ \t]*$/, "", mark)
    if (mark == "end of the user part") { user = 0; clear_marks(); next }
    if (!user) { complain("a readme-check mark after the user part"); next }
    marked = 1
    if (mark == "run") run = 1
    else if (mark ~ /^expect /) expect[++expects] = substr(mark, 8)
    else if (mark ~ /^not run: ./) reason = substr(mark, 10)
    else complain("unknown readme-check mark \"" mark "\"")
    next
  }
  {
    if (marked && user) complain("a readme-check mark not followed by a block")
    clear_marks()
  }
  END {
    if (inblock) complain("a block that is never closed")
    if (user) complain("no line \"<!-- readme-check: end of the user part -->\"")
    exit bad
  }
' "$README" >"$T/blocks.sh" || fail "the README's blocks are not all marked (above)"
grep -q '^readme_begin ' "$T/blocks.sh" || fail "no block of the README is marked to run"

# --- Links to headings and to the docs.
awk '
  /^[ \t]*```/ { fenced = !fenced; next }
  fenced { next }
  /^#+ / {
    slug = tolower($0); sub(/^#+ /, "", slug)
    gsub(/[^a-z0-9 _-]/, "", slug); gsub(/ /, "-", slug)
    print "#" slug
  }' "$README" >"$T/anchors"
status=0
for link in $(grep -o '](#[^)]*)' "$README" | sed 's/^](//; s/)$//' | sort -u); do
  grep -qxF -- "$link" "$T/anchors" || { echo "check-readme.sh: README.md links to $link, a heading it does not have" >&2; status=1; }
done
for link in $(grep -o '](docs/[^)#]*' "$README" | sed 's/^](//' | sort -u); do
  [ -f "$link" ] || { echo "check-readme.sh: README.md links to $link, which does not exist" >&2; status=1; }
done
for page in docs/*.md; do
  for link in $(grep -o '](\([a-z-]*\.md\))' "$page" | sed 's/^](//; s/)$//' | sort -u); do
    [ -f "docs/$link" ] || { echo "check-readme.sh: $page links to $link, which does not exist" >&2; status=1; }
  done
done
[ "$status" = 0 ] || exit 1

if [ "$LIST" = 1 ]; then
  cat "$T/blocks.sh"
  echo "# Not run:"
  sed 's/^/#   README.md line /' "$T/not-run"
  exit 0
fi

# --- The run.
yes | head -n 1000 >"$T/answers" || true
cat >"$T/prelude.sh" <<EOF
set -e
echo \$\$ >"$T/pgid"
T='$T'
cd '$ROOT'
EOF
cat >>"$T/prelude.sh" <<'EOF'
if [ "$(id -u)" = 0 ] && ! command -v sudo >/dev/null 2>&1; then sudo() { "$@"; }; fi
CURRENT=""
readme_begin() {
  CURRENT=$1
  echo "== README.md line $1:"
  sed -n "$(( $1 + 1 )),/^[ \t]*\`\`\`[ \t]*\$/p" "$README_FILE" | sed '$d; s/^/   \$ /'
}
readme_end() {
  sed 's/^/   | /' "$T/out/$1"
  if [ -f "$T/expect/$1" ]; then
    while IFS= read -r want; do
      grep -qF -- "$want" "$T/out/$1" || {
        echo "check-readme.sh: README.md line $1: the output lacks \"$want\"" >&2
        CURRENT=""
        exit 1
      }
    done <"$T/expect/$1"
  fi
  CURRENT=""
}
on_exit() {
  status=$?
  if [ -n "$CURRENT" ]; then
    if [ -f "$T/out/$CURRENT" ]; then sed 's/^/   | /' "$T/out/$CURRENT"; fi
    echo "check-readme.sh: README.md line $CURRENT: a command failed (status $status)" >&2
  fi
  exit "$status"
}
trap on_exit EXIT
EOF
cat "$T/prelude.sh" "$T/blocks.sh" >"$T/readme.sh"

# A reader's environment: none of the tools' variables set.
unset KORVANE_LOADER_CONFIG KORVANE_DEVICE_DIR KORVANE_WAIT_SCALE KORVANE_UNATTENDED KORVANE_BUNDLE \
  KORVANE_DDL_RECORD KORVANE_DDL_RUN_MS KORVANE_DDL_EXIT BUILD_DIR DEB_BUILD_DIR WINDOWS_BUILD_DIR 2>/dev/null || true
mkdir "$T/runtime"
chmod 700 "$T/runtime"
started=$(date +%s)
set +e
env TMPDIR="$T/tmp" XDG_RUNTIME_DIR="$T/runtime" README_FILE="$README" \
  timeout "$TIMEOUT" setsid -w sh "$T/readme.sh" </dev/null &
runner=$!
while [ ! -s "$T/pgid" ] && kill -0 "$runner" 2>/dev/null; do sleep 0.1; done
RUN_PGID=$(cat "$T/pgid" 2>/dev/null || true)
wait "$runner"
status=$?
set -e
[ "$status" != 124 ] || echo "check-readme.sh: the README's commands took over $TIMEOUT s" >&2
[ "$status" = 0 ] || exit "$status"

echo "== The README's commands ran in $(( $(date +%s) - started )) s. Not run here:"
while IFS="$(printf '\t')" read -r line reason; do
  echo "   README.md line $line: $reason"
done <"$T/not-run"
echo "== The README check passed"
