#!/bin/sh
# Makes the certificates of the tests' TLS server: a CA of their own, a server
# certificate for 127.0.0.1 and localhost signed by it, and the broken kinds (one
# expired, one for another host, one from a CA nobody trusts). Valid ones last
# until 2125, so the files are made once and kept in the tree.
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
days=36500

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out ca.pem -days $days \
    -subj "/CN=Fotoloom Test CA" -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/other.key" -out "$work/other.pem" -days $days \
    -subj "/CN=Fotoloom Untrusted CA" -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
# one key serves every server certificate
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out server.key
openssl req -new -key server.key -subj "/CN=localhost" -out "$work/server.csr"

sign() { # name ca-name alt-names [openssl ca dates]
    name=$1 ca=$2 alt=$3
    shift 3
    mkdir -p "$work/db"
    : > "$work/db/index.txt"
    [ -f "$work/db/serial" ] || echo 1000 > "$work/db/serial"
    cat > "$work/ca.cnf" <<CNF
[ca]
default_ca = test
[test]
dir = $work/db
database = $work/db/index.txt
serial = $work/db/serial
new_certs_dir = $work/db
default_md = sha256
policy = anything
copy_extensions = none
unique_subject = no
[anything]
commonName = supplied
[server]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = $alt
CNF
    openssl ca -batch -notext -config "$work/ca.cnf" -extensions server -cert "$work/$ca.pem" -keyfile "$work/$ca.key" \
        -in "$work/server.csr" -out "$name.pem" "$@"
}
cp ca.pem "$work/ca.pem"
sign server ca "IP:127.0.0.1,DNS:localhost" -days $days
sign expired ca "IP:127.0.0.1,DNS:localhost" -startdate 20200101000000Z -enddate 20210101000000Z
sign wronghost ca "DNS:wrong.example" -days $days
sign unknownissuer other "IP:127.0.0.1,DNS:localhost" -days $days
