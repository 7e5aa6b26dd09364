#!/usr/bin/env bash
# Signed and unsigned copies of a program for the update download's tests, served by
# update_fakes.py from DIR/update-files:
#   sign_fixture.sh DIR NAME PROGRAM
# makes NAME-signed.exe (signed with a throw-away code-signing key issued by the loopback test
# CA in DIR), NAME-tampered.exe (that file with one byte changed after signing), NAME-unsigned.exe
# and NAME-stranger.exe (signed by a self-signed key no store trusts). Needs osslsigncode.
set -euo pipefail

dir=${1:?folder of the test CA}
name=${2:?file name stem}
program=${3:?program to sign}
out="$dir/update-files"
mkdir -p "$out"
cd "$dir"
[ -f ca.pem ] && [ -f ca.key ] || { echo "sign_fixture: no test CA in $dir" >&2; exit 1; }

if [ ! -f code.pem ] || [ code.pem -ot ca.pem ] || ! openssl x509 -in code.pem -noout -checkend 604800 >/dev/null 2>&1; then
  printf 'extendedKeyUsage=codeSigning\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n' >code.ext
  openssl req -newkey rsa:2048 -nodes -sha256 -keyout code.key -out code.csr -subj "/CN=Velloran Test Code Signing" 2>/dev/null
  openssl x509 -req -sha256 -days 825 -in code.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out code.pem \
    -extfile code.ext 2>/dev/null
fi
if [ ! -f stranger.pem ] || ! openssl x509 -in stranger.pem -noout -checkend 604800 >/dev/null 2>&1; then
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 825 -keyout stranger.key -out stranger.pem \
    -subj "/CN=Velloran Stranger" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
fi

tmp="$out/.$name.$$"
cp "$program" "$tmp.unsigned"
osslsigncode sign -certs code.pem -key code.key -h sha256 -n Velloran -in "$tmp.unsigned" -out "$tmp.signed" >/dev/null
osslsigncode sign -certs stranger.pem -key stranger.key -h sha256 -n Velloran -in "$tmp.unsigned" \
  -out "$tmp.stranger" >/dev/null
cp "$tmp.signed" "$tmp.tampered"
# One byte in the middle of the signed image, away from its headers and the signature.
size=$(stat -c %s "$tmp.tampered")
offset=$((size / 2))
old=$(od -An -tu1 -j "$offset" -N1 "$tmp.tampered" | tr -d ' ')
printf "$(printf '\\%03o' $(((old + 1) % 256)))" | dd of="$tmp.tampered" bs=1 seek="$offset" conv=notrunc status=none
for kind in signed tampered unsigned stranger; do
  mv -f "$tmp.$kind" "$out/$name-$kind.exe"
done
