#!/usr/bin/env bash
# The copy benchmark: `quenwick-cli recover` of every deleted message and contact
# that the scan lists, into a fresh folder, next to `cp -r` copying the recovered
# tree into another fresh folder on the same file system; the throughput of each
# and their ratio. Not part of scripts/test.sh.
#
# Usage: bench/copy.sh [benchvol | IMAGE]     (default: benchvol)
#   benchvol  fixtures/benchvol.img (target bench_volume_image): 200,000 messages,
#             contacts and binary files in 200 folders, 30 % deleted in random order
#   IMAGE     any NTFS volume image or device
# Environment:
#   QW_BENCH_BUILD_DIR  build tree (default build-bench), Release
#   QW_COPY_RUNS        timed runs of each (default 3); the best wall time counts
#   QW_COPY_DIR         where the copies go (default: a fresh folder in the build
#                       tree); both tools write there, so both write to one file system
#
# One untimed recovery first warms the page cache (the image is read beforehand
# too) and makes the tree that cp copies; that tree is read once more before the
# runs. Then the runs go in turns (quenwick, cp, quenwick, ...), each into a fresh
# folder, after `sync`, so that no run pays for the writing back of the one
# before. MB/s: bytes of the recovered files (10^6 a MB) over the best wall time.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${QW_BENCH_BUILD_DIR:-$ROOT/build-bench}
RUNS=${QW_COPY_RUNS:-3}
[[ $RUNS =~ ^[1-9][0-9]*$ ]] || { echo "copy.sh: QW_COPY_RUNS must be a positive number" >&2; exit 2; }
WHAT=${1:-benchvol}

"$ROOT/scripts/setup.sh"

GNU_TIME=/usr/bin/time
"$GNU_TIME" -f '%M' true >/dev/null 2>&1 ||
  { echo "copy.sh: GNU time is missing: sudo apt-get install time" >&2; exit 2; }

case $WHAT in
  benchvol) IMAGE=$BUILD/fixtures/benchvol.img; targets=(quenwick-cli bench_volume_image) ;;
  *) IMAGE=$(realpath "$WHAT"); targets=(quenwick-cli) ;;
esac

# shellcheck source=bench/build-tree.sh
source "$ROOT/bench/build-tree.sh"
bench_build "$BUILD" "${targets[@]}"

CLI=$BUILD/src/quenwick-cli
[[ -r $IMAGE ]] || { echo "copy.sh: $IMAGE: cannot read the image" >&2; exit 2; }

PARENT=${QW_COPY_DIR:-$BUILD}
mkdir -p "$PARENT"
WORK=$(mktemp -d "$PARENT/copy-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# What the scan lists is what the recovery copies: --select all.
recover() {
  "$CLI" recover --to "$1" --select all --mode tree --conflict rename --yes "$IMAGE"
}
# Milliseconds since an $EPOCHREALTIME.
since() {
  local now=$EPOCHREALTIME
  echo $(((10#${now//[.,]/} - 10#${1//[.,]/}) / 1000))
}

cat "$IMAGE" >/dev/null
LISTED=$("$CLI" scan "$IMAGE" | awk '/^[^ ].* \([0-9]+\)$/ { gsub(/[()]/, "", $NF); n += $NF } END { print n + 0 }')
recover "$WORK/tree" >"$WORK/warm.log" 2>&1 || { tail -5 "$WORK/warm.log" >&2; exit 1; }
# The recovery's report is no recovered file.
FILES=$(find "$WORK/tree" -type f ! -name 'quenwick-report*.xml' | wc -l)
BYTES=$(find "$WORK/tree" -type f ! -name 'quenwick-report*.xml' -printf '%s\n' | awk '{ n += $1 } END { printf "%.0f", n }')
if ((FILES != LISTED)); then
  echo "copy.sh: the scan lists $LISTED files, the recovery wrote $FILES" >&2
  tail -3 "$WORK/warm.log" >&2
  exit 1
fi
find "$WORK/tree" -type f -exec cat {} + >/dev/null

LOAD=$(cut -d' ' -f1 /proc/loadavg)
BEST_Q="" BEST_C="" PEAK_Q=0 PEAK_C=0
for ((run = 1; run <= RUNS; run++)); do
  sync
  start=$EPOCHREALTIME
  "$GNU_TIME" -f '%M' -o "$WORK/time" "$CLI" recover --to "$WORK/q$run" --select all --mode tree \
    --conflict rename --yes "$IMAGE" >"$WORK/q.log" 2>&1 || { tail -5 "$WORK/q.log" >&2; exit 1; }
  ms=$(since "$start")
  if [[ -z $BEST_Q ]] || ((ms < BEST_Q)); then BEST_Q=$ms; fi
  kb=$(tail -1 "$WORK/time")
  if ((kb > PEAK_Q)); then PEAK_Q=$kb; fi
  rm -rf "$WORK/q$run"

  sync
  start=$EPOCHREALTIME
  "$GNU_TIME" -f '%M' -o "$WORK/time" cp -r "$WORK/tree" "$WORK/c$run"
  ms=$(since "$start")
  if [[ -z $BEST_C ]] || ((ms < BEST_C)); then BEST_C=$ms; fi
  kb=$(tail -1 "$WORK/time")
  if ((kb > PEAK_C)); then PEAK_C=$kb; fi
  rm -rf "$WORK/c$run"
done

mbs() { awk -v b="$BYTES" -v m="$1" 'BEGIN { if (m > 0) printf "%.1f", b / 1e6 / (m / 1000); else print "-" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

echo
echo "Copy of every deleted message and contact of $IMAGE"
echo "  $FILES files, $BYTES bytes ($(awk -v b="$BYTES" 'BEGIN { printf "%.1f", b / 1e6 }') MB), $(awk -v b="$BYTES" -v f="$FILES" 'BEGIN { printf "%.0f", b / f }') bytes a file on average"
echo "  best of $RUNS runs each, in turns; page cache warm (image and recovered tree); into fresh folders in $PARENT"
echo "  load average before the runs: $LOAD ($(nproc) cores)"
echo
printf '%-10s %10s %10s %12s  %s\n' tool "wall (s)" "MB/s" "peak (KiB)" command
printf '%-10s %10s %10s %12s  %s\n' quenwick "$(awk -v m="$BEST_Q" 'BEGIN { printf "%.3f", m / 1000 }')" \
  "$(mbs "$BEST_Q")" "$PEAK_Q" "quenwick-cli recover --to NEW --select all --mode tree IMAGE"
printf '%-10s %10s %10s %12s  %s\n' cp "$(awk -v m="$BEST_C" 'BEGIN { printf "%.3f", m / 1000 }')" \
  "$(mbs "$BEST_C")" "$PEAK_C" "cp -r TREE NEW"
echo
echo "throughput ratio quenwick/cp: $(ratio "$BEST_C" "$BEST_Q")"
