#!/usr/bin/env bash
# Sets everything up and runs the main job on the built-in sample volume:
# installs the packages (as root), builds quenwick-cli and the fixture images in
# build/, then scans the sample volume for deleted messages and contacts and
# recovers them into a folder (default: recovered/ at the top of the tree),
# printing the recovery log.
#
#   ./scripts/sample.sh [TARGET-FOLDER]
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
BUILD=build
IMAGE=$BUILD/fixtures/sample.img
CLI=$BUILD/src/quenwick-cli
TARGET=${1:-$ROOT/recovered}

"$ROOT/scripts/setup.sh"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" -j "$(nproc)" --target quenwick-cli fixture_images

[[ -f $IMAGE ]] || { echo "sample: $IMAGE was not built" >&2; exit 1; }

echo
echo "\$ $CLI info $IMAGE"
"$CLI" info "$IMAGE"
echo
echo "\$ $CLI scan $IMAGE"
"$CLI" scan "$IMAGE"
echo
echo "\$ $CLI recover $IMAGE --to $TARGET"
status=0
"$CLI" recover "$IMAGE" --to "$TARGET" </dev/null || status=$?
echo
echo "sample: recovered files are in $TARGET (exit status $status)"
find "$TARGET" -type f | sort
exit "$status"
