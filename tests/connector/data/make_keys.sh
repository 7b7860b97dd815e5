#!/bin/sh
# Writes the key files of the key-pair token tests into this folder. The
# keys were made once with this script and are kept with the tests; run it
# again only to replace them (the tests read the fingerprint from the public
# key, so new keys need no other change).
#
#   rsa_public.pem              the public half of the RSA key below
#   rsa_pbkdf2_sha256.p8        PBES2: PBKDF2-HMAC-SHA256, AES-256-CBC
#   rsa_pbkdf2_sha1_aes128.p8   PBES2: PBKDF2-HMAC-SHA1, AES-128-CBC
#   rsa_scrypt.p8               PBES2: scrypt, AES-256-CBC
#   rsa_plain.p8                PKCS#8 without encryption
#   rsa_pbes1.p8                PBES1 (PBE-SHA1-3DES)
#   rsa_pbes2_des3.p8           PBES2 with a cipher other than AES
#   rsa_pkcs1_encrypted.pem     the older PKCS#1 form with Proc-Type headers
#   ec_pbkdf2.p8                an elliptic-curve key, PBES2 as the first
# Every encrypted key has the pass phrase in PASS below.
set -eu
cd "$(dirname "$0")"
PASS='correct horse battery staple'
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$tmp/rsa.pem" 2>/dev/null
openssl pkey -in "$tmp/rsa.pem" -pubout -out rsa_public.pem
openssl pkcs8 -topk8 -in "$tmp/rsa.pem" -v2 aes-256-cbc -v2prf hmacWithSHA256 \
  -passout "pass:$PASS" -out rsa_pbkdf2_sha256.p8
openssl pkcs8 -topk8 -in "$tmp/rsa.pem" -v2 aes-128-cbc -v2prf hmacWithSHA1 \
  -passout "pass:$PASS" -out rsa_pbkdf2_sha1_aes128.p8
openssl pkcs8 -topk8 -in "$tmp/rsa.pem" -v2 aes-256-cbc -scrypt \
  -passout "pass:$PASS" -out rsa_scrypt.p8
openssl pkcs8 -topk8 -in "$tmp/rsa.pem" -nocrypt -out rsa_plain.p8
openssl pkcs8 -topk8 -in "$tmp/rsa.pem" -v1 PBE-SHA1-3DES \
  -passout "pass:$PASS" -out rsa_pbes1.p8
openssl pkcs8 -topk8 -in "$tmp/rsa.pem" -v2 des3 \
  -passout "pass:$PASS" -out rsa_pbes2_des3.p8
openssl rsa -in "$tmp/rsa.pem" -traditional -aes256 \
  -passout "pass:$PASS" -out rsa_pkcs1_encrypted.pem 2>/dev/null

openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$tmp/ec.pem"
openssl pkcs8 -topk8 -in "$tmp/ec.pem" -v2 aes-256-cbc \
  -passout "pass:$PASS" -out ec_pbkdf2.p8
