#!/bin/sh
# make_certs.sh DIR [NAME [HOST]]: a test CA (DIR/NAME-ca.crt) and a server certificate
# for 10.77.0.1 (and the DNS name HOST when given) signed by it (DIR/NAME.crt,
# DIR/NAME.key). NAME defaults to "server".
set -eu
dir=$1
name=${2:-server}
names=IP:10.77.0.1
if [ $# -ge 3 ]; then
  names="$names,DNS:$3"
fi
cd "$dir"
ec="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
openssl req -x509 $ec -keyout "$name-ca.key" -out "$name-ca.crt" -days 2 \
  -subj "/CN=$name test CA" 2>/dev/null
openssl req $ec -keyout "$name.key" -out "$name.csr" -subj "/CN=10.77.0.1" 2>/dev/null
printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\n' "$names" > "$name.ext"
openssl x509 -req -in "$name.csr" -CA "$name-ca.crt" -CAkey "$name-ca.key" \
  -CAcreateserial -out "$name.crt" -days 2 -extfile "$name.ext" 2>/dev/null
