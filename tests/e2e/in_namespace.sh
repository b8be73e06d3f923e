#!/bin/sh
# Runs one node test file in a world of its own: a new user, network and mount namespace in
# which only loopback exists, the text-generation services' host names resolve to 127.0.0.1 and
# the system trust store also holds a test CA made here. The program under test is the shipped
# binary, unchanged: it calls the services by their real names and checks their certificates as
# always, and reaches the local stand-in that the test starts on port 443.
#
# Usage: in_namespace.sh <test file>. The stand-in's certificate and key are handed to the test
# in PELLORA_STANDIN_CERT and PELLORA_STANDIN_KEY; PELLORA_NODE names node when not on PATH.
# PELLORA_NS_HOSTS (names, space-separated) and PELLORA_NS_ADDRESS (one IPv4 address outside the
# private blocks, given to loopback inside the namespace) add more stand-in names: they resolve
# to that address, which the address guard accepts as public, and the certificate covers them.
set -eu

if [ "$#" -ne 1 ]; then
  echo "usage: $0 <test file>" >&2
  exit 2
fi
test_file=$1

# Without namespaces the test cannot run without reaching the real services: fail, never skip.
if ! unshare --user --map-root-user --net --mount true 2>/dev/null; then
  echo "FAIL: this machine does not permit 'unshare --user --map-root-user --net --mount';" >&2
  echo "      the test of the key check against the local stand-in cannot run here." >&2
  exit 1
fi

bundle=/etc/ssl/certs/ca-certificates.crt
if [ ! -f "$bundle" ]; then
  echo "FAIL: no system trust store at $bundle" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/pellora-ns-XXXXXX")
trap 'rm -rf "$work"' EXIT

hosts="api.anthropic.com api.openai.com generativelanguage.googleapis.com"
extra_hosts=${PELLORA_NS_HOSTS:-}
extra_address=${PELLORA_NS_ADDRESS:-}
if [ -n "$extra_hosts" ] && [ -z "$extra_address" ]; then
  echo "FAIL: PELLORA_NS_HOSTS needs PELLORA_NS_ADDRESS" >&2
  exit 1
fi

ec="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
# shellcheck disable=SC2086  # $ec is a list of arguments
openssl req -x509 $ec -keyout "$work/ca.key" -out "$work/ca.pem" -days 2 \
  -subj "/CN=Pellora stand-in test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  2>"$work/openssl.log" || { cat "$work/openssl.log" >&2; exit 1; }
san=""
for h in $hosts $extra_hosts; do san="${san:+$san,}DNS:$h"; done
printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n' \
  "$san" >"$work/leaf.ext"
# shellcheck disable=SC2086
openssl req $ec -keyout "$work/leaf.key" -out "$work/leaf.csr" -subj "/CN=api.anthropic.com" \
  2>"$work/openssl.log" || { cat "$work/openssl.log" >&2; exit 1; }
openssl x509 -req -in "$work/leaf.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -out "$work/leaf.pem" -days 2 -extfile "$work/leaf.ext" \
  2>"$work/openssl.log" || { cat "$work/openssl.log" >&2; exit 1; }

cat "$bundle" "$work/ca.pem" >"$work/ca-certificates.crt"
{
  echo "127.0.0.1 localhost"
  echo "::1 localhost"
  echo "127.0.0.1 $hosts"
  if [ -n "$extra_hosts" ]; then echo "$extra_address $extra_hosts"; fi
} >"$work/hosts"

export PELLORA_STANDIN_CERT="$work/leaf.pem"
export PELLORA_STANDIN_KEY="$work/leaf.key"

# Not exec: the trap above removes the files once the test is over.
unshare --user --map-root-user --net --mount sh -eu -c '
  ip link set lo up
  if [ -n "$6" ]; then ip addr add "$6/32" dev lo; fi
  mount --bind "$1" /etc/hosts
  mount --bind "$2" "$3"
  exec "$5" --test "$4"
' sh "$work/hosts" "$work/ca-certificates.crt" "$bundle" "$test_file" "${PELLORA_NODE:-node}" \
  "$extra_address"
