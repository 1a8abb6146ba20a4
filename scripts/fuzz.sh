#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang++ into build-fuzz/ (or $DORUVURA_FUZZ_BUILD_DIR)
# and runs each for a bounded time: scripts/fuzz.sh [seconds-per-target] [target-name-pattern].
# Each target starts from its seeds in fuzz/corpus/<name>/ and keeps what it learns in
# <build>/corpus/<name>/; a crashing input is saved as <build>/artifacts/<name>-crash-<sha1>.
# Prints the executions of every target; exits non-zero when a target found a fault.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${1:-60}
PATTERN=${2:-.}
BUILD_DIR=${DORUVURA_FUZZ_BUILD_DIR:-build-fuzz}
JOBS=${DORUVURA_JOBS:-2}
if [[ ! -f "$BUILD_DIR/build.ninja" ]]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DDORUVURA_FUZZ=ON -DDORUVURA_BENCHMARKS=OFF >/dev/null
fi
cmake --build "$BUILD_DIR" --parallel "$JOBS" --target fuzzers

export ASAN_OPTIONS="detect_leaks=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 ${UBSAN_OPTIONS:-}"
export QT_QPA_PLATFORM=offscreen
mkdir -p "$BUILD_DIR/artifacts"
failed=()
printf '%-24s %12s %10s\n' target executions exec/s
for source in fuzz/fuzz_*.cpp; do
  name=$(basename "$source" .cpp)
  [[ $name =~ $PATTERN ]] || continue
  corpus="$BUILD_DIR/corpus/${name#fuzz_}"
  mkdir -p "$corpus"
  log="$BUILD_DIR/artifacts/$name.log"
  status=0
  "$BUILD_DIR/fuzz/$name" -max_total_time="$SECONDS_PER_TARGET" -print_final_stats=1 -rss_limit_mb=2048 \
    -artifact_prefix="$BUILD_DIR/artifacts/$name-" "$corpus" "fuzz/corpus/${name#fuzz_}" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  printf '%-24s %12s %10s\n' "$name" "${runs:-?}" "${rate:-?}"
  if ((status != 0)); then
    failed+=("$name")
    echo "  FAULT (exit $status), see $log:" >&2
    grep -m 5 -E 'ERROR|runtime error|SUMMARY|Test unit written' "$log" >&2 || tail -20 "$log" >&2
  fi
done
if ((${#failed[@]} > 0)); then
  echo "fuzz targets with findings: ${failed[*]}" >&2
  exit 1
fi
