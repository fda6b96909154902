#!/usr/bin/env bash
# The whole-scan benchmark: `quenwick-cli scan IMAGE` and `quenwick-cli scan --json
# IMAGE` next to the same work done by `ntfsundelete --scan IMAGE` (ntfs-3g) and
# `fls -r -d -p IMAGE` (The Sleuth Kit), in one run, on each volume, with every
# tool's wall time and peak memory as a ratio to ntfsundelete's. Not part of
# scripts/test.sh.
#
# Usage: bench/scan.sh [VOLUME ...]       (default: bigscan benchvol)
#   bigscan   fixtures/bigscan.img (target bench_scan_image): 200,000 messages
#             and contacts, a third deleted, half of them with clusters, some of
#             those clusters taken by later files
#   benchvol  fixtures/benchvol.img (target bench_volume_image): 200,000 messages,
#             contacts and binary files with clusters in 200 folders, 30 % deleted
#             in random order
#   big       fixtures/big.img (target bench_image): 200,000 resident messages,
#             a third deleted
#   IMAGE     any NTFS volume image or device
# Environment:
#   QW_BENCH_BUILD_DIR  build tree (default build-bench), Release
#   QW_SCAN_RUNS        timed runs of each tool (default 5); the best wall time counts
#
# The images are built once and reused until their recipe or the fixture tool
# changes. On each volume every tool first runs once untimed (page cache warm, so
# all of them read from memory), then QW_SCAN_RUNS times in turns, standard output
# to /dev/null. Wall time: the best of the runs (shell clock around GNU time, in
# ms; GNU time's own %e, to 10 ms, is shown too). Peak memory: GNU time's %M, the
# largest of the runs.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${QW_BENCH_BUILD_DIR:-$ROOT/build-bench}
RUNS=${QW_SCAN_RUNS:-5}
[[ $RUNS =~ ^[1-9][0-9]*$ ]] || { echo "scan.sh: QW_SCAN_RUNS must be a positive number" >&2; exit 2; }
VOLUMES=("$@")
((${#VOLUMES[@]})) || VOLUMES=(bigscan benchvol)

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

# Each volume's image, and the targets that build it.
IMAGES=()
targets=(quenwick-cli)
for v in "${VOLUMES[@]}"; do
  case $v in
    bigscan) IMAGES+=("$BUILD/fixtures/bigscan.img"); targets+=(bench_scan_image) ;;
    benchvol) IMAGES+=("$BUILD/fixtures/benchvol.img"); targets+=(bench_volume_image) ;;
    big) IMAGES+=("$BUILD/fixtures/big.img"); targets+=(bench_image) ;;
    *) IMAGES+=("$(realpath "$v")") ;;
  esac
done

# shellcheck source=bench/build-tree.sh
source "$ROOT/bench/build-tree.sh"
bench_build "$BUILD" "${targets[@]}"

CLI=$BUILD/src/quenwick-cli
for IMAGE in "${IMAGES[@]}"; do
  [[ -r $IMAGE ]] || { echo "scan.sh: $IMAGE: cannot read the image" >&2; exit 2; }
done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

NAMES=(quenwick quenwick-json ntfsundelete fls)
COMMANDS=(
  "quenwick-cli scan IMAGE"
  "quenwick-cli scan --json IMAGE"
  "ntfsundelete --scan IMAGE"
  "fls -r -d -p IMAGE"
)
NU=2 # ntfsundelete: what every ratio is taken against
# Runs tool $1 on $IMAGE, under the command given after it (if any).
tool() {
  local i=$1
  shift
  case $i in
    0) "$@" "$CLI" scan "$IMAGE" ;;
    1) "$@" "$CLI" scan --json "$IMAGE" ;;
    2) "$@" "$NTFSUNDELETE" --scan "$IMAGE" ;;
    3) "$@" "$FLS" -r -d -p "$IMAGE" ;;
  esac
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
secs() { awk -v m="$1" 'BEGIN { printf "%.3f", m / 1000 }'; }

SUMMARY=()
for IMAGE in "${IMAGES[@]}"; do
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
      echo "scan.sh: ${NAMES[$i]} failed: ${COMMANDS[$i]/IMAGE/$IMAGE}" >&2
      tail -5 "$WORK/err.$i" >&2
      exit 1
    fi
  done
  LISTED=(
    "$(awk '/^[^ ].* \([0-9]+\)$/ { gsub(/[()]/, "", $NF); n += $NF } END { print n + 0 }' "$WORK/out.0")"
    "$(grep -c '"record":' "$WORK/out.1" || true)"
    "$(sed -n 's/^Files with potentially recoverable content: //p' "$WORK/out.2")"
    "$(grep -c '' "$WORK/out.3" || true)"
  )

  LOAD=$(cut -d' ' -f1 /proc/loadavg)

  # Runs in turns (quenwick, quenwick-json, ntfsundelete, fls, quenwick, ...) so
  # that a slow moment of the machine does not fall on one tool only.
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
        echo "scan.sh: ${NAMES[$i]} failed: ${COMMANDS[$i]/IMAGE/$IMAGE}" >&2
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

  echo
  echo "Whole scan of $IMAGE"
  echo "  volume of $VOLUME_MIB MiB, $RECORDS MFT records${DELETED:+, $DELETED deleted files (fixture map)}"
  echo "  best of $RUNS runs after one warm-up run each; page cache warm; output to /dev/null"
  echo "  load average before the runs: $LOAD ($(nproc) cores): other work on the machine slows all of them"
  echo
  printf '%-14s %10s %8s %12s %9s %9s %9s  %s\n' tool "wall (s)" "%e (s)" "peak (KiB)" "listed" \
    "time /nu" "mem /nu" command
  for i in "${!NAMES[@]}"; do
    printf '%-14s %10s %8s %12s %9s %9s %9s  %s\n' "${NAMES[$i]}" "$(secs "${BEST_MS[$i]}")" \
      "${GNU_E[$i]}" "${PEAK_KB[$i]}" "${LISTED[$i]}" "$(ratio "${BEST_MS[$i]}" "${BEST_MS[$NU]}")" \
      "$(ratio "${PEAK_KB[$i]}" "${PEAK_KB[$NU]}")" "${COMMANDS[$i]}"
  done
  echo
  echo "listed: quenwick: deleted messages and contacts (*.eml, *.contact), in the text's group"
  echo "counts and as JSON records; ntfsundelete: deleted records with recoverable content;"
  echo "fls: deleted names (files, folders, orphans)."
  echo "time /nu, mem /nu: the tool's figure divided by ntfsundelete's."
  echo
  echo "scan ratio quenwick/ntfsundelete: $(ratio "${BEST_MS[0]}" "${BEST_MS[$NU]}")"
  echo "memory ratio quenwick/ntfsundelete: $(ratio "${PEAK_KB[0]}" "${PEAK_KB[$NU]}")"
  echo "json scan ratio quenwick/ntfsundelete: $(ratio "${BEST_MS[1]}" "${BEST_MS[$NU]}")"
  echo "json memory ratio quenwick/ntfsundelete: $(ratio "${PEAK_KB[1]}" "${PEAK_KB[$NU]}")"
  echo "time ratio quenwick/fls: $(ratio "${BEST_MS[0]}" "${BEST_MS[3]}")"
  echo "memory ratio quenwick/fls: $(ratio "${PEAK_KB[0]}" "${PEAK_KB[3]}")"

  SUMMARY+=("$(printf '%-14s %9s %9s %9s %9s' "$(basename "$IMAGE" .img)" \
    "$(ratio "${BEST_MS[0]}" "${BEST_MS[$NU]}")" "$(ratio "${PEAK_KB[0]}" "${PEAK_KB[$NU]}")" \
    "$(ratio "${BEST_MS[1]}" "${BEST_MS[$NU]}")" "$(ratio "${PEAK_KB[1]}" "${PEAK_KB[$NU]}")")")
done

if ((${#IMAGES[@]} > 1)); then
  echo
  echo "quenwick against ntfsundelete --scan, all volumes (the aim: time at most 0.50, memory at most 1.50)"
  printf '%-14s %9s %9s %9s %9s\n' volume "text time" "text mem" "json time" "json mem"
  printf '%s\n' "${SUMMARY[@]}"
fi
