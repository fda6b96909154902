#!/usr/bin/env bash
# Builds bench_records and its volume (fixtures/big.img, target bench_image) in
# a Release tree of its own, build-bench/, and runs it. Not part of scripts/test.sh.
#
# Usage: bench/run.sh [benchmark flags] [IMAGE [RECORDS]]
#   e.g. bench/run.sh --benchmark_repetitions=10
#        bench/run.sh /path/to/volume.img 20000
#   QW_BENCH_BUILD_DIR  build tree (default build-bench)
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${QW_BENCH_BUILD_DIR:-$ROOT/build-bench}

"$ROOT/scripts/setup.sh"

# An image named on the command line needs no big.img.
targets=(bench_records bench_image)
for arg in "$@"; do
  [[ $arg == --* ]] || { targets=(bench_records); break; }
done

# shellcheck source=bench/build-tree.sh
source "$ROOT/bench/build-tree.sh"
bench_build "$BUILD" "${targets[@]}"

# Repeated runs, so that the ratio is taken from medians rather than one noisy pass.
exec "$BUILD/bench/bench_records" --benchmark_repetitions=5 \
  --benchmark_display_aggregates_only=true "$@"
