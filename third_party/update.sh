#!/bin/sh
# Fetches @noble/ciphers and @noble/hashes at VERSION with npm and copies the
# files the phone page loads. For the recorded version the tarballs must match
# INTEGRITY; for a new one, record what npm reports after reading the diff.
set -eu
version=${1:?usage: update.sh VERSION}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
for pkg in ciphers hashes; do
  npm pack "@noble/$pkg@$version" --json > "$pkg.json"
  got=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[0]["integrity"])' "$pkg.json")
  file=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[0]["filename"])' "$pkg.json")
  # npm's integrity is the sha512 of the tarball: check it ourselves too.
  mine="sha512-$(openssl dgst -sha512 -binary "$file" | base64 -w0)"
  [ "$got" = "$mine" ] || { echo "npm's integrity does not match the tarball ($file)" >&2; exit 1; }
  if want=$(grep "^@noble/$pkg@$version " "$here/INTEGRITY" | cut -d' ' -f2); [ -n "$want" ]; then
    [ "$want" = "$got" ] || { echo "@noble/$pkg@$version is not the recorded tarball" >&2; exit 1; }
  else
    echo "new: @noble/$pkg@$version $got"
  fi
  mkdir "$pkg" && tar xzf "$file" -C "$pkg"
done
cp ciphers/package/aes.js ciphers/package/utils.js ciphers/package/_polyval.js ciphers/package/LICENSE "$here/noble-ciphers/"
cp hashes/package/hkdf.js hashes/package/sha2.js hashes/package/hmac.js hashes/package/utils.js \
   hashes/package/_md.js hashes/package/_u64.js hashes/package/LICENSE "$here/noble-hashes/"
cd "$here" && sha256sum noble-ciphers/* noble-hashes/* > SHA256SUMS
