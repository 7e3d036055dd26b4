#!/bin/sh
# The site's check of the load server's certificate in korvane-load.exe under
# Wine, against the Linux load server showing the chains that
# tests/support/make-test-pki.sh makes: fetch-file passes the chains the
# configuration trusts, byte for byte, and refuses the others with their
# reason before sending the server a single request. Called by
# scripts/test-windows.sh with LINUX_BUILD, WINDOWS_BUILD, WINEPREFIX and
# TEST_TMP set.
set -eu
T=$TEST_TMP
SERVER=$LINUX_BUILD/tools/load-server/korvane-load-server
WINDOWS_LOAD=$WINDOWS_BUILD/app/cli/korvane-load.exe
FILE=Secbin.pgz
ROOT_KEY='HKCU\Software\Microsoft\SystemCertificates\Root\Certificates'

PIDS=""
ROOT_ADDED=""
cleanup() {
  status=$?
  [ "$status" -eq 0 ] || [ -n "${FAILED:-}" ] || echo "certificate-check.run.sh: stopped by a failing command (status $status)" >&2
  for pid in $PIDS; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in $PIDS; do wait "$pid" 2>/dev/null || true; done
  # The prefix goes on to the other runs without the test authority.
  [ -z "$ROOT_ADDED" ] || wine reg delete "$ROOT_KEY\\$ROOT_ADDED" /f >/dev/null 2>&1 || true
}
trap cleanup EXIT

fail() {  # TEXT [FILE...]
  FAILED=1
  echo "certificate-check.run.sh: $1" >&2
  shift
  for file in "$@"; do [ -f "$file" ] && sed "s|^|  $(basename "$file") |" "$file" >&2; done
  exit 1
}
# Waits up to 60 s for a line starting with TEXT in FILE while PID lives.
await_line() {  # FILE TEXT PID
  tries=0
  while ! grep -q "^$2" "$1" 2>/dev/null; do
    if ! kill -0 "$3" 2>/dev/null || [ $tries -ge 600 ]; then return 1; fi
    sleep 0.1
    tries=$((tries + 1))
  done
}
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

sh "$ROOT/tests/support/make-test-pki.sh" "$T/pki"
PKI=$T/pki
KORVANE_BUNDLE=$LINUX_BUILD/tools/bundle/korvane-bundle sh "$ROOT/scripts/make-sample-packages.sh" "$T/packages" >/dev/null
[ -s "$T/packages/files/$FILE" ] || fail "no $FILE among the sample packages"
umask 077
SECRET=$(LC_ALL=C tr -dc 'A-Z0-9' </dev/urandom | head -c 33)
printf '%s\n' "$SECRET" >"$T/secret"
umask 022

# A load server in $T/NAME showing CHAIN (a file of the PKI) on ADDRESS:PORT
# (127.0.0.1, and a free port), tracing every message. Sets SERVER_PID and PORT.
start_server() {  # NAME CHAIN [ADDRESS [PORT]]
  mkdir -p "$T/$1"
  "$SERVER" --packages "$T/packages" --database "$T/$1/loads.db" --secret-file "$T/secret" \
    --cert "$PKI/$2" --key "$PKI/server.key" --listen "${3:-127.0.0.1}" --port "${4:-0}" --trace \
    >"$T/$1/server.out" 2>"$T/$1/server.trace" &
  SERVER_PID=$!
  PIDS="$PIDS $SERVER_PID"
  await_line "$T/$1/server.out" "listening on " "$SERVER_PID" || fail "$1: the load server did not start" "$T/$1/server.trace"
  PORT=$(sed -n 's/^listening on [0-9.]*:\([0-9]*\)$/\1/p' "$T/$1/server.out")
}
# Ends the server; a crash, or a request that broke the wire format, fails.
stop_server() {  # NAME PID
  kill -TERM "$2" 2>/dev/null || true
  wait "$2" || fail "$1: the load server ended with status $?" "$T/$1/server.trace"
  "$SERVER" --show-operations "$T/$1/loads.db" | awk -F '\t' '
    NR == 1 { for (i = 1; i <= NF; i++) if ($i == "violations") column = i; next }
    column && $column != "" { print }
    END { if (!column) print "(no violations column in --show-operations)" }' >"$T/$1/violations"
  [ ! -s "$T/$1/violations" ] || fail "$1: the load server saw violations" "$T/$1/violations"
}
# The messages the server received, from its trace.
requests() { grep -c '^\[[0-9]*\] <- ' "$T/$1/server.trace" || true; }

write_config() {  # NAME PRIMARY SECONDARY PORT [LINE...]
  name=$1 primary=$2 secondary=$3 port=$4
  shift 4
  {
    printf '[load-server]\nprimary-host = %s\nsecondary-host = %s\nport = %s\n' "$primary" "$secondary" "$port"
    printf 'installation-serial = 0100-2200-33\nchallenge-secret = %s\n' "$SECRET"
    for line in "$@"; do printf '%s\n' "$line"; done
  } >"$T/$name/loader.conf"
}
# korvane-load.exe fetch-file with $T/NAME/loader.conf; its exit status.
fetch() {  # NAME
  status=0
  wine "$WINDOWS_LOAD" --config "$(windows_path "$T/$1/loader.conf")" fetch-file "$FILE" \
    --output "$(windows_path "$T/$1/fetched")" >"$T/$1/fetch.out" 2>&1 || status=$?
  tr -d '\r' <"$T/$1/fetch.out" >"$T/$1/fetch.text"
  return $status
}

# The whole file comes, and the server answered the requests.
expect_pass() {  # NAME CHAIN HOST LINE...
  name=$1 chain=$2 host=$3
  shift 3
  start_server "$name" "$chain"
  write_config "$name" "$host" "$host" "$PORT" "$@"
  fetch "$name" || fail "$name: fetch-file failed" "$T/$name/fetch.text"
  stop_server "$name" "$SERVER_PID"
  cmp -s "$T/packages/files/$FILE" "$T/$name/fetched" || fail "$name: fetch-file wrote other bytes than the server's $FILE"
  [ "$(requests "$name")" -gt 0 ] || fail "$name: the server's trace shows no request" "$T/$name/server.trace"
  echo "$name: passed, $FILE fetched ($(wc -c <"$T/$name/fetched") bytes, equal)"
}
# Refused with WORDS in the output, and the server received nothing.
expect_refusal() {  # NAME CHAIN HOST WORDS LINE...
  name=$1 chain=$2 host=$3 words=$4
  shift 4
  start_server "$name" "$chain"
  write_config "$name" "$host" "$host" "$PORT" "$@"
  ! fetch "$name" || fail "$name: fetch-file passed a certificate it should refuse" "$T/$name/fetch.text"
  stop_server "$name" "$SERVER_PID"
  grep -qF -- "$words" "$T/$name/fetch.text" || fail "$name: the output does not say \"$words\"" "$T/$name/fetch.text"
  [ "$(requests "$name")" -eq 0 ] || fail "$name: the server received a request after a refused certificate" "$T/$name/server.trace"
  [ ! -e "$T/$name/fetched" ] || fail "$name: a refused fetch wrote a file"
  # printf, as the reason holds Windows paths whose backslashes echo would take for escapes.
  printf '%s: refused, "%s"\n' "$name" "$(grep -F -- "$words" "$T/$name/fetch.text" | head -n 1)"
}

CA_FILE="server-ca-file = $(windows_path "$PKI/ca.pem")"
OTHER_CA_FILE="server-ca-file = $(windows_path "$PKI/other-ca.pem")"
SITE="the site's authorities in $(windows_path "$PKI/ca.pem") (server-ca-file)"
sha256_digits() { openssl x509 -in "$PKI/$1" -noout -fingerprint -sha256 | sed 's/.*=//; s/://g'; }
GOOD_PIN=$(sha256_digits good-chain.pem)
WRONG_PIN=$(sha256_digits other-host-chain.pem)

# The site's file: a relative name is read beside the configuration.
mkdir -p "$T/site-file-ip"
cp "$PKI/ca.pem" "$T/site-file-ip/site-ca.pem"
expect_pass site-file-ip good-chain.pem 127.0.0.1 "server-ca-file = site-ca.pem"
# A DNS name goes to the SSL policy as well as to the alternative names.
expect_pass site-file-dns good-chain.pem localhost "$CA_FILE"
expect_refusal other-host other-host-chain.pem 127.0.0.1 \
  "is not for host \"127.0.0.1\": it names DNS:elsewhere.example." "$CA_FILE"
expect_refusal expired expired-chain.pem localhost \
  "\"CN=localhost, O=Korvane test\" expired on 2021-01-01 00:00:00 UTC" "$CA_FILE"
expect_refusal future future-chain.pem localhost \
  "\"CN=localhost, O=Korvane test\" is not valid until 2099-01-01 00:00:00 UTC" "$CA_FILE"
expect_refusal self-signed self-signed-chain.pem localhost \
  "\"CN=localhost, O=Korvane test\" is self-signed and not among $SITE." "$CA_FILE"
expect_refusal other-ca other-ca-chain.pem 127.0.0.1 \
  "its issuer \"CN=Another Authority, O=Korvane test\" is not among $SITE." "$CA_FILE"

# Pins: any one of several passes, without authorities; both checks must pass.
expect_pass two-pins good-chain.pem 127.0.0.1 "server-certificate-sha256 = $WRONG_PIN, $GOOD_PIN"
expect_refusal wrong-pin good-chain.pem 127.0.0.1 \
  "does not match the installation's pin: expected SHA-256 " "server-certificate-sha256 = $WRONG_PIN"
expect_pass pin-and-file good-chain.pem localhost "$CA_FILE" "server-certificate-sha256 = $GOOD_PIN"
expect_refusal file-then-pin good-chain.pem localhost \
  "does not match the installation's pin" "$CA_FILE" "server-certificate-sha256 = $WRONG_PIN"

# The primary's certificate is refused (it names 127.0.0.1, not 127.0.0.2):
# the load goes on with the secondary, on the same port, and the primary
# never hears a request.
start_server secondary good-chain.pem 127.0.0.1
SECONDARY_PID=$SERVER_PID
start_server primary good-chain.pem 127.0.0.2 "$PORT"
PRIMARY_PID=$SERVER_PID
write_config secondary 127.0.0.2 127.0.0.1 "$PORT" "$CA_FILE"
fetch secondary || fail "primary refused: fetch-file failed with the secondary good" "$T/secondary/fetch.text"
stop_server primary "$PRIMARY_PID"
stop_server secondary "$SECONDARY_PID"
grep -q "^\[[0-9]*\] connection from " "$T/primary/server.trace" || fail "primary refused: the primary saw no connection" "$T/primary/server.trace"
[ "$(requests primary)" -eq 0 ] || fail "primary refused: the primary received a request" "$T/primary/server.trace"
[ "$(requests secondary)" -gt 0 ] || fail "primary refused: the secondary received no request" "$T/secondary/server.trace"
cmp -s "$T/packages/files/$FILE" "$T/secondary/fetched" || fail "primary refused: fetch-file wrote other bytes"
echo "primary refused: fetched from the secondary, the primary received no request"

# The system's authorities: the prefix's root store lacks the test authority
# until the run adds it, in the registry form Wine's crypt32 reads (the
# certificate as property 32 under its SHA-1 thumbprint).
expect_refusal system-without good-chain.pem localhost \
  "its issuer \"CN=Korvane Test Root, O=Korvane test\" is not among the system's trusted authorities (server-ca = system)." \
  "server-ca = system"
le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
thumbprint=$(openssl x509 -in "$PKI/ca.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
openssl x509 -in "$PKI/ca.pem" -outform DER -out "$T/ca.der"
blob="$(le32 32)$(le32 1)$(le32 "$(wc -c <"$T/ca.der")")$(od -An -v -tx1 "$T/ca.der" | tr -d ' \n')"
wine reg add "$ROOT_KEY\\$thumbprint" /v Blob /t REG_BINARY /d "$blob" /f >"$T/reg.out" 2>&1 \
  || fail "the test authority could not be added to the prefix's root store" "$T/reg.out"
ROOT_ADDED=$thumbprint
expect_pass system good-chain.pem localhost "server-ca = system"
expect_refusal system-other-host other-host-chain.pem localhost "is not for host \"localhost\"" "server-ca = system"
# The system now trusts the test authority, yet a site's file is the only
# anchor of its chains: the chain engine's exclusive root.
expect_refusal exclusive-root good-chain.pem localhost \
  "is not among the site's authorities in $(windows_path "$PKI/other-ca.pem") (server-ca-file)." "$OTHER_CA_FILE"
wine reg delete "$ROOT_KEY\\$thumbprint" /f >"$T/reg.out" 2>&1 \
  || fail "the test authority could not be removed from the prefix's root store" "$T/reg.out"
ROOT_ADDED=""

# korvane-load.exe check shows the chain as it was verified, up to the
# site's authority, or as the server sent it when the check refused it.
start_server check good-chain.pem
write_config check 127.0.0.1 127.0.0.1 "$PORT" "$CA_FILE"
wine "$WINDOWS_LOAD" --config "$(windows_path "$T/check/loader.conf")" check >"$T/check/check.out" 2>&1 || true
stop_server check "$SERVER_PID"
tr -d '\r' <"$T/check/check.out" >"$T/check/check.text"
for words in 'certificate 3 of 3' 'subject "CN=Korvane Test Root, O=Korvane test"' "chain verified to $SITE"; do
  grep -qF -- "$words" "$T/check/check.text" || fail "check: its output does not say \"$words\"" "$T/check/check.text"
done
start_server check-refused expired-chain.pem
write_config check-refused 127.0.0.1 127.0.0.1 "$PORT" "$CA_FILE"
wine "$WINDOWS_LOAD" --config "$(windows_path "$T/check-refused/loader.conf")" check >"$T/check-refused/check.out" 2>&1 || true
stop_server check-refused "$SERVER_PID"
tr -d '\r' <"$T/check-refused/check.out" >"$T/check-refused/check.text"
for words in 'certificate 2 of 2' 'subject "CN=Korvane Test Intermediate, O=Korvane test"' 'expired on 2021-01-01 00:00:00 UTC'; do
  grep -qF -- "$words" "$T/check-refused/check.text" || fail "check: its output for a refused chain does not say \"$words\"" "$T/check-refused/check.text"
done
[ "$(requests check-refused)" -eq 0 ] || fail "check: the server received a request over a refused chain" "$T/check-refused/server.trace"
echo "check: the verified chain up to the authority, the refused one as sent"

echo "renegotiation: skipped, Wine 8's Schannel cannot answer a server's HelloRequest (after SEC_I_RENEGOTIATE," \
  "InitializeSecurityContext writes no ClientHello), so no certificate of a renegotiation can be checked under Wine"
