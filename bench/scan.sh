#!/usr/bin/env bash
# The whole-scan benchmark: `quenwick-cli scan IMAGE` next to the same work done
# by `ntfsundelete --scan IMAGE` (ntfs-3g) and `fls -r -d -p IMAGE` (The Sleuth
# Kit), in one run, on one image, with the ratios. Not part of scripts/test.sh.
#
# Usage: bench/scan.sh [bigscan | big | IMAGE]
#   bigscan  fixtures/bigscan.img (default, target bench_scan_image): 200,000
#            messages and contacts, a third deleted, half of them with clusters,
#            some of those clusters taken by later files
#   big      fixtures/big.img (target bench_image): 200,000 resident messages,
#            a third deleted
#   IMAGE    any NTFS volume image or device
# Environment:
#   QW_BENCH_BUILD_DIR  build tree (default build-bench), Release
#   QW_SCAN_RUNS        timed runs of each tool (default 5); the best wall time counts
#
# The image is built once and reused until its recipe or the fixture tool
# changes. Each tool first runs once untimed (page cache warm, so all three read
# from memory), then QW_SCAN_RUNS times in turns, standard output to /dev/null.
# Wall time: the best of the runs (shell clock around GNU time, in ms; GNU time's
# own %e, to 10 ms, is shown too). Peak memory: GNU time's %M, the largest of
# the runs.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${QW_BENCH_BUILD_DIR:-$ROOT/build-bench}
RUNS=${QW_SCAN_RUNS:-5}
WHAT=${1:-bigscan}
[[ $RUNS =~ ^[1-9][0-9]*$ ]] || { echo "scan.sh: QW_SCAN_RUNS must be a positive number" >&2; exit 2; }

"$ROOT/scripts/setup.sh"

# GNU time (Debian package time) measures peak memory; bash's time keyword does not.
GNU_TIME=/usr/bin/time
if ! "$GNU_TIME" -f '%M' true >/dev/null 2>&1; then
  if [[ $(id -u) -eq 0 ]]; then
    echo "scan.sh: installing GNU time (package time)"
    DEBIAN_FRONTEND=noninteractive apt-get install -y time </dev/null >/dev/null ||
      { apt-get update </dev/null >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y time </dev/null >/dev/null; }
  else
    echo "scan.sh: GNU time is missing: sudo apt-get install time" >&2
    exit 2
  fi
fi
NTFSUNDELETE=$(PATH=$PATH:/usr/sbin:/sbin command -v ntfsundelete || true)
FLS=$(command -v fls || true)
[[ -n $NTFSUNDELETE ]] || { echo "scan.sh: ntfsundelete (package ntfs-3g) is missing" >&2; exit 2; }
[[ -n $FLS ]] || { echo "scan.sh: fls (package sleuthkit) is missing" >&2; exit 2; }

case $WHAT in
  bigscan) IMAGE=$BUILD/fixtures/bigscan.img; targets=(quenwick-cli bench_scan_image) ;;
  big) IMAGE=$BUILD/fixtures/big.img; targets=(quenwick-cli bench_image) ;;
  *) IMAGE=$(realpath "$WHAT"); targets=(quenwick-cli) ;;
esac

# The same cache as bench/run.sh, so the two scripts share build-bench without
# reconfiguring it back and forth.
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQW_BUILD_BENCH=ON \
  -DQW_BUILD_TESTS=ON -DQW_SANITIZE=OFF >/dev/null
JOBS=$(nproc)
if ((JOBS > 2)); then JOBS=2; fi
cmake --build "$BUILD" -j "$JOBS" --target "${targets[@]}"

CLI=$BUILD/src/quenwick-cli
[[ -r $IMAGE ]] || { echo "scan.sh: $IMAGE: cannot read the image" >&2; exit 2; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

NAMES=(quenwick ntfsundelete fls)
COMMANDS=(
  "quenwick-cli scan IMAGE"
  "ntfsundelete --scan IMAGE"
  "fls -r -d -p IMAGE"
)
# Runs tool $1 on the image, under the command given after it (if any).
tool() {
  local i=$1
  shift
  case $i in
    0) "$@" "$CLI" scan "$IMAGE" ;;
    1) "$@" "$NTFSUNDELETE" --scan "$IMAGE" ;;
    2) "$@" "$FLS" -r -d -p "$IMAGE" ;;
  esac
}

# The volume, as quenwick-cli and the fixture map see it.
"$CLI" info "$IMAGE" >"$WORK/info"
RECORDS=$(sed -n 's/^MFTRecordCount: //p' "$WORK/info")
VOLUME_MIB=$(awk '/^ClusterSize:/ { c = $2 } /^NumberOfClusters:/ { n = $2 } END { printf "%.0f", c * n / 1048576 }' "$WORK/info")
DELETED=""
if [[ -r $IMAGE.map ]]; then
  DELETED=$(awk -F'\t' '!/^#/ && $3 == "deleted" && $6 !~ /dir/ { n++ } END { print n + 0 }' "$IMAGE.map")
fi

# Warm the page cache: the image, then one untimed run of each tool, whose
# output tells how much each one listed.
cat "$IMAGE" >/dev/null
for i in "${!NAMES[@]}"; do
  if ! tool "$i" >"$WORK/out.$i" 2>"$WORK/err.$i"; then
    echo "scan.sh: ${NAMES[$i]} failed: ${COMMANDS[$i]}" >&2
    tail -5 "$WORK/err.$i" >&2
    exit 1
  fi
done
LISTED=(
  "$(awk '/^[^ ].* \([0-9]+\)$/ { gsub(/[()]/, "", $NF); n += $NF } END { print n + 0 }' "$WORK/out.0")"
  "$(sed -n 's/^Files with potentially recoverable content: //p' "$WORK/out.1")"
  "$(grep -c '' "$WORK/out.2" || true)"
)

LOAD=$(cut -d' ' -f1 /proc/loadavg)

# Runs in turns (quenwick, ntfsundelete, fls, quenwick, ...) so that a slow
# moment of the machine does not fall on one tool only.
declare -a BEST_MS PEAK_KB GNU_E
for i in "${!NAMES[@]}"; do
  BEST_MS[i]=""
  PEAK_KB[i]=0
  GNU_E[i]=""
done
for ((run = 1; run <= RUNS; run++)); do
  for i in "${!NAMES[@]}"; do
    start=$EPOCHREALTIME
    if ! tool "$i" "$GNU_TIME" -f '%e %M' -o "$WORK/time" >/dev/null 2>"$WORK/err.$i"; then
      echo "scan.sh: ${NAMES[$i]} failed: ${COMMANDS[$i]}" >&2
      tail -5 "$WORK/err.$i" >&2
      exit 1
    fi
    end=$EPOCHREALTIME
    ms=$(((10#${end//[.,]/} - 10#${start//[.,]/}) / 1000))
    read -r e kb <"$WORK/time"
    if [[ -z ${BEST_MS[i]} ]] || ((ms < BEST_MS[i])); then
      BEST_MS[i]=$ms
      GNU_E[i]=$e
    fi
    if ((kb > PEAK_KB[i])); then PEAK_KB[i]=$kb; fi
  done
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
secs() { awk -v m="$1" 'BEGIN { printf "%.3f", m / 1000 }'; }

echo
echo "Whole scan of $IMAGE"
echo "  volume of $VOLUME_MIB MiB, $RECORDS MFT records${DELETED:+, $DELETED deleted files (fixture map)}"
echo "  best of $RUNS runs after one warm-up run each; page cache warm; output to /dev/null"
echo "  load average before the runs: $LOAD ($(nproc) cores): other work on the machine slows all three"
echo
printf '%-13s %10s %8s %12s %9s %9s %9s  %s\n' tool "wall (s)" "%e (s)" "peak (KiB)" "listed" "time q/x" "mem q/x" command
for i in "${!NAMES[@]}"; do
  printf '%-13s %10s %8s %12s %9s %9s %9s  %s\n' "${NAMES[$i]}" "$(secs "${BEST_MS[$i]}")" "${GNU_E[$i]}" \
    "${PEAK_KB[$i]}" "${LISTED[$i]}" "$(ratio "${BEST_MS[0]}" "${BEST_MS[$i]}")" \
    "$(ratio "${PEAK_KB[0]}" "${PEAK_KB[$i]}")" "${COMMANDS[$i]}"
done
echo
echo "listed: quenwick: deleted messages and contacts (*.eml, *.contact); ntfsundelete: deleted"
echo "records with recoverable content; fls: deleted names (files, folders, orphans)."
echo "time q/x, mem q/x: quenwick's figure divided by the tool's."
echo
echo "time ratio quenwick/fls: $(ratio "${BEST_MS[0]}" "${BEST_MS[2]}")"
echo "memory ratio quenwick/ntfsundelete: $(ratio "${PEAK_KB[0]}" "${PEAK_KB[1]}")"
echo "memory ratio quenwick/fls: $(ratio "${PEAK_KB[0]}" "${PEAK_KB[2]}")"
echo "scan ratio quenwick/ntfsundelete: $(ratio "${BEST_MS[0]}" "${BEST_MS[1]}")"
