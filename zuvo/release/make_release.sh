#!/usr/bin/env bash
# Makes the release the tests look at, from the build as it is: two Ed25519
# key pairs (the release's and a stranger's, each public key as the app
# carries it: 32 bytes in base64), then scripts/release signing with the first.
set -euo pipefail
rm -rf "$WORK"
mkdir -p "$WORK/keys"
for name in release stranger; do
  openssl genpkey -algorithm ed25519 -out "$WORK/keys/$name.pem"
  openssl pkey -in "$WORK/keys/$name.pem" -pubout -outform DER | tail -c 32 | base64 >"$WORK/keys/$name.pub"
done
ZUVO_SIGNING_KEY=$WORK/keys/release.pem ZUVO_RELEASE_BUILD=$BUILD ZUVO_RELEASE_PREBUILT=1 \
  ZUVO_RELEASE_OUT=$WORK/dist ZUVO_FEED=$WORK/dist/feed.json ZUVO_RELEASE_URL=http://127.0.0.1:8123/zuvo/ \
  "$SOURCE/scripts/release"
