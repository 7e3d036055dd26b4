#!/bin/sh
# Makes a small PKI for the certificate-check tests in DIR, with the openssl
# tool: an authority with an intermediate, and server certificates that a
# check must pass or refuse. Every *-chain.pem is the server's certificate
# followed by its intermediate, as `korvane-load-server --cert` takes it;
# every server certificate shares server.key.
#
#   ca.pem                 the site's authority (give it to server-ca-file)
#   good-chain.pem         for "localhost" and 127.0.0.1, valid now
#   other-host-chain.pem   for "elsewhere.example" only
#   expired-chain.pem      for localhost, valid 2020-01-01 to 2021-01-01
#   future-chain.pem       for localhost, valid from 2099-01-01
#   self-signed-chain.pem  for localhost, signed by its own key
#   other-ca-chain.pem     for localhost, issued by another authority
#   other-ca.pem           that other authority
#   soon-chain.pem         for localhost, expiring in 10 days
set -eu
dir=${1:?usage: make-test-pki.sh DIR}
mkdir -p "$dir"
cd "$dir"

cat >ca.cnf <<'CNF'
[ca]
default_ca = test_ca
[test_ca]
dir = .
database = $dir/index.txt
new_certs_dir = $dir/issued
serial = $dir/serial
default_md = sha256
policy = anything
copy_extensions = none
unique_subject = no
[anything]
commonName = supplied
organizationName = optional
[authority]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server_localhost]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
authorityKeyIdentifier = keyid
[server_elsewhere]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:elsewhere.example
authorityKeyIdentifier = keyid
CNF

quiet() { "$@" >/dev/null 2>&1 || { echo "make-test-pki.sh: failed: $*" >&2; "$@" >&2; exit 1; }; }

# RSA: what every TLS stack the tests meet (Wine's included) verifies.
key() { quiet openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1"; }

# An authority signing in its own folder, so that each keeps its database.
new_authority() { # folder, common name, [issuer folder]
  mkdir -p "$1/issued"
  : >"$1/index.txt"
  echo 1000 >"$1/serial"
  cp ca.cnf "$1/ca.cnf"
  key "$1/key.pem"
  quiet openssl req -new -key "$1/key.pem" -subj "/CN=$2/O=Korvane test" -out "$1/req.pem"
  if [ $# -ge 3 ]; then
    sign "$3" authority "$1/req.pem" "$1/cert.pem" 20250101000000Z 20991231000000Z
  else
    quiet openssl x509 -req -in "$1/req.pem" -signkey "$1/key.pem" -days 3650 -sha256 \
      -extfile ca.cnf -extensions authority -out "$1/cert.pem"
  fi
}

sign() { # authority folder, extensions, request, output, start, end
  (cd "$1" && quiet openssl ca -batch -config ca.cnf -cert cert.pem -keyfile key.pem \
    -extensions "$2" -startdate "$5" -enddate "$6" -in "$OLDPWD/$3" -out "$OLDPWD/$4" -notext)
}

now_plus_days() { date -u -d "+$1 days" +%Y%m%d%H%M%SZ; }

new_authority root "Korvane Test Root"
new_authority intermediate "Korvane Test Intermediate" root
new_authority other "Another Authority"
cp root/cert.pem ca.pem
cp other/cert.pem other-ca.pem

key server.key
quiet openssl req -new -key server.key -subj "/CN=localhost/O=Korvane test" -out localhost.req
quiet openssl req -new -key server.key -subj "/CN=elsewhere.example/O=Korvane test" -out elsewhere.req

issue() { # name, extensions, request, start, end, [authority]
  authority=${6:-intermediate}
  sign "$authority" "$2" "$3" "$1.pem" "$4" "$5"
  if [ "$authority" = intermediate ]; then
    cat "$1.pem" intermediate/cert.pem >"$1-chain.pem"
  else
    cp "$1.pem" "$1-chain.pem"
  fi
}

yesterday=$(now_plus_days -1)
issue good server_localhost localhost.req "$yesterday" 20991231000000Z
issue other-host server_elsewhere elsewhere.req "$yesterday" 20991231000000Z
issue expired server_localhost localhost.req 20200101000000Z 20210101000000Z
issue future server_localhost localhost.req 20990101000000Z 20991231000000Z
issue soon server_localhost localhost.req "$yesterday" "$(now_plus_days 10)"
issue other-ca server_localhost localhost.req "$yesterday" 20991231000000Z other
quiet openssl x509 -req -in localhost.req -signkey server.key -days 3650 -sha256 \
  -extfile ca.cnf -extensions server_localhost -out self-signed-chain.pem
