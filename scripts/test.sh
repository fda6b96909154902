#!/usr/bin/env bash
# Sets everything up and runs every check that gates a change:
#   1. build/       GCC, RelWithDebInfo: build all, ctest
#   2. build-asan/  GCC, AddressSanitizer + UBSan (QW_SANITIZE=ON): build, ctest
#   3. build-fuzz/  clang, libFuzzer: fuzz_volume for QW_FUZZ_SECONDS (default 60) seconds,
#                   seeded from mkntfs volumes and build/fixtures (fuzz/run.sh)
# Packages are installed first when run as root (scripts/setup.sh).
# Ends with a summary; the exit status is non-zero if any step failed.
#
#   QW_FUZZ_SECONDS  fuzzing time (default 60)
#   QW_CTEST_JOBS    tests run at once (default: nproc)
set -uo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
JOBS=$(nproc)
CTEST_JOBS=${QW_CTEST_JOBS:-$JOBS}
FUZZ_SECONDS=${QW_FUZZ_SECONDS:-60}
START=$SECONDS

LOGDIR=$(mktemp -d)
trap 'rm -rf "$LOGDIR"' EXIT
summary=()
passed=0
failed=0

elapsed() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
banner() { printf '\n==== %s ====\n' "$*"; }

# Configures and builds one tree, then runs its tests; the counts go into the summary.
# Usage: test_tree NAME BUILD_DIR CMAKE_ARGS...
test_tree() {
  local name=$1 dir=$2 t0=$SECONDS log=$LOGDIR/$1.ctest
  shift 2
  banner "$name: configure and build $dir"
  if ! cmake -S . -B "$dir" -G Ninja "$@" || ! cmake --build "$dir" -j "$JOBS"; then
    summary+=("FAIL  $name: build failed ($(elapsed $((SECONDS - t0))))")
    failed=$((failed + 1))
    return
  fi
  banner "$name: ctest in $dir"
  ctest --test-dir "$dir" --output-on-failure -j "$CTEST_JOBS" --timeout 900 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  # "100% tests passed, 0 tests failed out of 57"
  local line total bad
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.*, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  if [[ -z $line ]]; then
    # No closing line: ctest found no tests or did not get that far.
    total=0 bad=1
  fi
  if ((total == 0)); then
    summary+=("FAIL  $name: ctest ran no test (exit $rc)")
    failed=$((failed + 1))
    return
  fi
  passed=$((passed + total - bad))
  failed=$((failed + bad))
  if ((rc == 0 && bad == 0)); then
    summary+=("ok    $name: $total tests passed ($(elapsed $((SECONDS - t0))))")
  else
    summary+=("FAIL  $name: $bad of $total tests failed, ctest exit $rc ($(elapsed $((SECONDS - t0))))")
    ((bad > 0)) || failed=$((failed + 1))
  fi
}

banner "setup: packages"
if ! "$ROOT/scripts/setup.sh"; then
  echo "test.sh: package setup failed"
  echo "summary: 0 passed, 1 failed"
  exit 1
fi

test_tree release build -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The sanitizers report through the test's exit status; a stack trace shows where.
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1
test_tree sanitizers build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQW_SANITIZE=ON \
  -DQW_BUILD_BENCH=OFF
unset UBSAN_OPTIONS ASAN_OPTIONS

banner "fuzz: fuzz_volume for ${FUZZ_SECONDS}s, then the preview parsers"
t0=$SECONDS
if QW_FIXTURE_DIR=$ROOT/build/fixtures "$ROOT/fuzz/run.sh" "$FUZZ_SECONDS"; then
  summary+=("ok    fuzz: the fuzzers found no crash, leak or timeout (volume ${FUZZ_SECONDS}s) ($(elapsed $((SECONDS - t0))))")
  passed=$((passed + 1))
else
  summary+=("FAIL  fuzz: a fuzzer found a fault; report above, inputs in build-fuzz/artifacts/")
  failed=$((failed + 1))
fi

banner "summary"
printf '%s\n' "${summary[@]}"
if ((failed == 0)); then
  echo "test.sh: PASSED in $(elapsed $((SECONDS - START)))"
else
  echo "test.sh: FAILED in $(elapsed $((SECONDS - START)))"
fi
echo "summary: $passed passed, $failed failed"
((failed == 0))
