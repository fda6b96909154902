#!/usr/bin/env bash
# Sets everything up and opens the wizard on the built-in sample volume: installs
# the packages (as root), builds quenwick and the fixture images in build/, then
# starts quenwick with build/fixtures/sample.img added and chosen on the source page.
# Needs a desktop session (a DISPLAY or WAYLAND_DISPLAY); on a machine without one it
# runs the wizard under Xvfb only when asked to with QW_WIZARD_XVFB=1, which is of
# use to check that it starts.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
BUILD=build
IMAGE=$BUILD/fixtures/sample.img

"$ROOT/scripts/setup.sh"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" -j "$(nproc)" --target quenwick fixture_images

[[ -f $IMAGE ]] || { echo "wizard: $IMAGE was not built" >&2; exit 1; }

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  if [[ ${QW_WIZARD_XVFB:-0} == 1 ]]; then
    exec xvfb-run -a "$BUILD/src/quenwick" --source "$IMAGE"
  fi
  echo "wizard: no display; start it from a desktop session:" >&2
  echo "  $BUILD/src/quenwick --source $IMAGE" >&2
  exit 1
fi
exec "$BUILD/src/quenwick" --source "$IMAGE"
