#!/usr/bin/env bash
# Builds fuzz_volume with clang in a tree of its own and runs it for a bounded time.
#
# Usage: fuzz/run.sh [SECONDS]            (default 60)
#   QW_PARSER_FUZZ_SECONDS  time for each parser's fuzzer afterwards (the previews', LZNT1's; default 30)
#   QW_DISK_FUZZ_SECONDS    time for fuzz_disk (partition tables, containers) last (default 30)
#   QW_FUZZ_BUILD_DIR    build tree (default build-fuzz)
#   QW_FIXTURE_DIR       fixture images for the seeds (default build/fixtures)
#   QW_FUZZ_KEEP_CORPUS  1: go on from the corpora of the last run instead of the seeds alone
#   QW_FUZZ_SEED         first random seed (default 1; 0 lets libFuzzer pick a new one each run)
#
# With a fixed seed a run of the same code mutates the same inputs in the same
# order, so a fault a run reports can be found again by running it again; give
# QW_FUZZ_SEED=0 and a longer time to look further.
#
# Two fuzzers run side by side for SECONDS, one per core:
#   fresh: seeds from bare mkntfs volumes only. Small inputs run fast, and most
#          mutations land in the boot sector and the system records.
#   all:   the fixture images as well: files, deleted records, attribute lists,
#          a fragmented MFT; larger, so slower, but they reach deeper paths.
# Fails on any crash, sanitizer report, counted-block leak or timeout; the input
# that caused it is left in BUILD/artifacts/ (replay: BUILD/fuzz/fuzz_volume FILE).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SECONDS_TO_RUN=${1:-60}
SEED=${QW_FUZZ_SEED:-1}
[[ $SEED =~ ^[0-9]+$ ]] || { echo "fuzz: QW_FUZZ_SEED must be a number" >&2; exit 2; }
# Each fuzzer gets a seed of its own; 0 stays 0 (libFuzzer's own choice).
seed_of() { ((SEED == 0)) && echo 0 || echo $((SEED + $1)); }
BUILD=${QW_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}
FIXTURES=${QW_FIXTURE_DIR:-$ROOT/build/fixtures}

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQW_FUZZ=ON -DQW_BUILD_TESTS=OFF -DQW_BUILD_BENCH=OFF -DQW_SANITIZE=OFF >/dev/null
PARSERS=()
for p in fuzz_message fuzz_contact fuzz_lznt1; do
  [[ -f $ROOT/fuzz/$p.cpp ]] && PARSERS+=("$p")
done
cmake --build "$BUILD" --target fuzz_volume fuzz_disk "${PARSERS[@]}" -j "$(nproc)"

rm -rf "$BUILD/seeds" "$BUILD/artifacts"
[[ ${QW_FUZZ_KEEP_CORPUS:-0} == 1 ]] || rm -rf "$BUILD/corpus"
"$ROOT/fuzz/make_seeds.sh" "$BUILD/seeds" "$FIXTURES"

largest() { find "$@" -type f -printf '%s\n' | sort -n | tail -1; }

# Usage: start NAME INDEX SEED_DIR...   (runs in the background, pid in PIDS)
PIDS=()
trap '((${#PIDS[@]} == 0)) || kill "${PIDS[@]}" 2>/dev/null' INT TERM
start() {
  local name=$1 seed
  seed=$(seed_of "$2")
  shift 2
  # Inputs may grow to the largest seed; larger ones would only add bytes the
  # target never reads.
  local max_len
  max_len=$(largest "$@")
  mkdir -p "$BUILD/corpus/$name" "$BUILD/artifacts/$name"
  echo "fuzz: $name: ${SECONDS_TO_RUN}s, max_len $max_len, log $BUILD/fuzz-$name.log"
  "$BUILD/fuzz/fuzz_volume" \
    -max_total_time="$SECONDS_TO_RUN" -max_len="$max_len" -timeout=10 -rss_limit_mb=4096 \
    -seed="$seed" -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/$name/" \
    "$BUILD/corpus/$name" "$@" >"$BUILD/fuzz-$name.log" 2>&1 </dev/null &
  PIDS+=($!)
}

start fresh 0 "$BUILD/seeds/fresh"
start all 1 "$BUILD/seeds/fresh" "$BUILD/seeds/fixtures"

failed=0
for i in "${!PIDS[@]}"; do
  name=$([[ $i == 0 ]] && echo fresh || echo all)
  log=$BUILD/fuzz-$name.log
  rc=0
  wait "${PIDS[$i]}" || rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  found=$(find "$BUILD/artifacts/$name" -type f | wc -l)
  if ((rc != 0 || found != 0)); then
    # The report sits at the end, after libFuzzer's progress lines.
    grep -v -E '^#[0-9]+' "$log" | tail -n 80
    echo "fuzz: $name: FAILED (exit $rc); inputs kept in $BUILD/artifacts/$name/:"
    ls -l "$BUILD/artifacts/$name"
    failed=1
  else
    echo "fuzz: $name: ${runs:-?} inputs, no crash, leak or timeout;" \
      "corpus $(find "$BUILD/corpus/$name" -type f | wc -l) inputs"
  fi
done
# The preview parsers: messages and contacts as the disk gives them back, seeded
# with the test corpora and the sample volume's files; and the LZNT1 decoder, seeded
# with compressed units (fuzz/make_seeds.sh). Side by side.
PARSER_SECONDS=${QW_PARSER_FUZZ_SECONDS:-30}
PIDS=()
for i in "${!PARSERS[@]}"; do
  p=${PARSERS[$i]}
  case $p in
  fuzz_message) seeds=("$ROOT/tests/mail" "$ROOT/tests/fixtures/sample/mail") ;;
  fuzz_contact) seeds=("$ROOT/tests/contacts" "$ROOT/tests/fixtures/sample/contacts") ;;
  fuzz_lznt1) seeds=("$BUILD/seeds/lznt1") ;;
  esac
  existing=()
  for d in "${seeds[@]}"; do [[ -d $d ]] && existing+=("$d"); done
  mkdir -p "$BUILD/corpus/$p" "$BUILD/artifacts/$p"
  echo "fuzz: $p: ${PARSER_SECONDS}s, log $BUILD/fuzz-$p.log"
  "$BUILD/fuzz/$p" -max_total_time="$PARSER_SECONDS" -max_len=65536 -timeout=10 -rss_limit_mb=4096 \
    -seed="$(seed_of $((i + 2)))" -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/$p/" \
    "$BUILD/corpus/$p" "${existing[@]}" >"$BUILD/fuzz-$p.log" 2>&1 </dev/null &
  PIDS+=($!)
done
for i in "${!PIDS[@]}"; do
  p=${PARSERS[$i]}
  log=$BUILD/fuzz-$p.log
  rc=0
  wait "${PIDS[$i]}" || rc=$?
  found=$(find "$BUILD/artifacts/$p" -type f | wc -l)
  if ((rc != 0 || found != 0)); then
    grep -v -E '^#[0-9]+' "$log" | tail -n 80
    echo "fuzz: $p: FAILED (exit $rc); inputs kept in $BUILD/artifacts/$p/"
    failed=1
  else
    echo "fuzz: $p: $(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1) inputs," \
      "no crash, leak or timeout"
  fi
done
# Whole disks and containers: the table reader and the container libraries' opening,
# seeded with small disks in every container make_seeds.sh could write.
DISK_SECONDS=${QW_DISK_FUZZ_SECONDS:-30}
mkdir -p "$BUILD/corpus/fuzz_disk" "$BUILD/artifacts/fuzz_disk"
echo "fuzz: fuzz_disk: ${DISK_SECONDS}s, log $BUILD/fuzz-fuzz_disk.log"
rc=0
LSAN_OPTIONS=suppressions=$ROOT/fuzz/lsan-disk.supp \
  "$BUILD/fuzz/fuzz_disk" -max_total_time="$DISK_SECONDS" -max_len="$(largest "$BUILD/seeds/disks")" \
  -timeout=10 -rss_limit_mb=4096 -seed="$(seed_of 4)" -print_final_stats=1 \
  -artifact_prefix="$BUILD/artifacts/fuzz_disk/" "$BUILD/corpus/fuzz_disk" "$BUILD/seeds/disks" \
  >"$BUILD/fuzz-fuzz_disk.log" 2>&1 </dev/null || rc=$?
if ((rc != 0)) || [[ -n $(find "$BUILD/artifacts/fuzz_disk" -type f) ]]; then
  grep -v -E '^#[0-9]+' "$BUILD/fuzz-fuzz_disk.log" | tail -n 80
  echo "fuzz: fuzz_disk: FAILED (exit $rc); inputs kept in $BUILD/artifacts/fuzz_disk/"
  failed=1
else
  echo "fuzz: fuzz_disk: $(sed -n 's/^stat::number_of_executed_units: *//p' \
    "$BUILD/fuzz-fuzz_disk.log" | tail -1) inputs, no crash, leak or timeout"
fi
exit "$failed"
