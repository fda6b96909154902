# Sourced by the bench scripts: builds TARGETS in the Release tree BUILD, the one cache
# they all share, so none of them reconfigures it back and forth.
# Usage: bench_build BUILD TARGET...
bench_build() {
  local build=$1
  shift
  cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQW_BUILD_BENCH=ON \
    -DQW_BUILD_TESTS=ON -DQW_SANITIZE=OFF >/dev/null
  # At most two jobs: the fixture images are large, and the machine may be busy.
  local jobs
  jobs=$(nproc)
  if ((jobs > 2)); then jobs=2; fi
  cmake --build "$build" -j "$jobs" --target "$@"
}
