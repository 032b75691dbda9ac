#!/usr/bin/env bash
# Makes what the update test installs, serves and updates to: two releases
# made by scripts/release, this build's version N ($VERSION) and N+1 ($NEXT), one after
# the other in one build folder of the shipped programs alone, $RELEASES,
# beside this build (at the same depth below the source tree, since the
# compiler cache keeps paths relative to it) and of its type and compilers:
# the cache serves the objects they share with this build, and N+1 compiles
# anew only what its version changes. Each checks
# http://127.0.0.1:PORT/feed.json for updates with the public key of a key
# pair made here, which signs both. PORT is one that is free now, on which
# the test serves the feeds (written to $WORK/port).
#
# $WORK/feeds holds the feeds the test serves: N.json and N+1.json (each
# offering its own release), and three that offer N+1 as no copy may install
# it: relabelled.json (its entry says $RELABELLED, over the signature of N+1),
# unsigned.json (no signature) and stranger.json (signed with another key).
set -euo pipefail
rm -rf "$WORK/keys" "$WORK/dist" "$WORK/feeds" "$WORK/port"
mkdir -p "$WORK/keys" "$WORK/dist" "$WORK/feeds"
for name in release stranger; do
  openssl genpkey -algorithm ed25519 -out "$WORK/keys/$name.pem"
done
public=$(openssl pkey -in "$WORK/keys/release.pem" -pubout -outform DER | tail -c 32 | base64)

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
address=http://127.0.0.1:$port

next=$NEXT
for version in "$VERSION" "$next"; do
  started=$(date +%s%N)
  ZUVO_SIGNING_KEY=$WORK/keys/release.pem ZUVO_VERSION=$version ZUVO_RELEASE_BUILD=$RELEASES \
    ZUVO_RELEASE_OUT=$WORK/dist ZUVO_FEED=$WORK/feeds/$version.json ZUVO_RELEASE_URL=$address/ \
    CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=$BUILD_TYPE -DCMAKE_C_COMPILER=$CC -DCMAKE_CXX_COMPILER=$CXX \
      -DHALVO_UPDATE_FEED=$address/feed.json -DHALVO_UPDATE_KEY=$public" \
    "$SOURCE/scripts/release"
  echo "release $version built and signed in $((($(date +%s%N) - started) / 1000000)) ms"
done

archive=$WORK/dist/zuvo-$next.tar.gz
"$RELEASES/bin/halvo-release" sign --key "$WORK/keys/stranger.pem" --archive "$archive" \
  --version "$next" --url "$address/zuvo-$next.tar.gz" --feed "$WORK/feeds/stranger.json"
python3 - "$WORK/feeds" "$next" "$RELABELLED" <<'EOF'
import json, sys
feeds, next_version, relabel = sys.argv[1:]
with open(f"{feeds}/{next_version}.json") as f:
    feed = json.load(f)
relabelled = json.loads(json.dumps(feed))
relabelled["versions"][0]["version"] = relabel
unsigned = json.loads(json.dumps(feed))
del unsigned["versions"][0]["signature"]
for name, content in (("relabelled", relabelled), ("unsigned", unsigned)):
    with open(f"{feeds}/{name}.json", "w") as f:
        json.dump(content, f, indent=2)
EOF
echo "$port" >"$WORK/port"
