#!/usr/bin/env bash
# A release build of the updater as a release is made: a publisher key from tools/sign, built
# into the program through the VH_PUBLISHER_KEY option. Usage: make_release_build.sh SOURCE OUT
# OUT/keys/publisher.key signs for it; OUT/build/app/update is the program.
set -euo pipefail
src="$1" out="$2"
rm -rf "$out"
mkdir -p "$out"
line="$("$src/tools/sign" keygen "$out/keys")"
key="${line#PublisherKey=}"
if ! cmake -S "$src" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVH_BUILD_TESTS=OFF \
       -DVH_BUILD_BENCH=OFF "-DVH_PUBLISHER_KEY=$key" >"$out/configure.log" 2>&1; then
  cat "$out/configure.log"
  exit 1
fi
if ! cmake --build "$out/build" --target update >"$out/build.log" 2>&1; then
  tail -40 "$out/build.log"
  exit 1
fi
echo "release updater built with PublisherKey=$key"
