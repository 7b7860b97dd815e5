#!/usr/bin/env bash
# Makes the certificates of the loopback TLS tests: a test root, a server
# certificate for 127.0.0.1 and localhost signed by it, one for another host
# name signed by it, and a second root that signed nothing the tests serve.
# Run from this folder; the files are committed, so the tests need no openssl.
set -euo pipefail
days=36500
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

root() {  # root <name> <common name>
  key "$1.key"
  openssl req -x509 -new -key "$1.key" -sha256 -days "$days" -subj "/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -out "$1.pem"
}

leaf() {  # leaf <name> <subjectAltName>
  key "$1.key"
  openssl req -new -key "$1.key" -subj "/CN=vorn test server" -out "$1.csr"
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$2" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA test_root.pem -CAkey test_root.key -CAcreateserial \
    -sha256 -days "$days" -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}

root test_root "vorn test root"
root other_root "vorn other root"
leaf server "IP:127.0.0.1,DNS:localhost"
leaf wrong_host "DNS:elsewhere.invalid"
rm -f test_root.srl test_root.key other_root.key
