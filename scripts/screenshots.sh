#!/usr/bin/env bash
# Renders every window of the wizard on the sample volume under Xvfb, at scale 1 and
# at scale 2, as PNG files in build/screenshots/scale1 and build/screenshots/scale2,
# named after what they show, the launcher's splash among them, grabbed from the screen
# over a striped desktop. Look at every one after a change to a window.
#
# As root with ntfs-3g at hand, the sample volume is also mounted read-only, so the
# target page's warning is shown for a folder on the source volume.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target quenwick-screenshots fixture_images fixture_disks

IMAGE=$ROOT/build/fixtures/sample.img
ON_SOURCE=
MOUNT=
cleanup() {
  if [[ -n $MOUNT ]]; then
    umount "$MOUNT" 2>/dev/null || fusermount -u "$MOUNT" 2>/dev/null || true
    rmdir "$MOUNT" 2>/dev/null || true
  fi
}
trap cleanup EXIT
if [[ $(id -u) -eq 0 ]] && command -v ntfs-3g >/dev/null && [[ -e /dev/fuse ]]; then
  MOUNT=$(mktemp -d)
  if ntfs-3g -o ro "$IMAGE" "$MOUNT" 2>/dev/null; then
    ON_SOURCE=$MOUNT/Mail
  else
    rmdir "$MOUNT"
    MOUNT=
  fi
fi

# A compositing manager on the virtual screen blends windows with per-pixel alpha (the
# launcher's splash) over what lies behind them, as a desktop does.
for SCALE in 1 2; do
  OUT=$ROOT/build/screenshots/scale$SCALE
  rm -rf "$OUT"
  QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$SCALE \
    xvfb-run -a -s "-screen 0 2560x1600x24 +extension Composite" \
    sh -c 'xcompmgr -n & compositor=$!; sleep 1; "$@"; status=$?; kill $compositor; exit $status' \
    sh "$ROOT/build/tests/quenwick-screenshots" "$OUT" "$IMAGE" $ON_SOURCE
done
