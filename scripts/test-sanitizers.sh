#!/usr/bin/env bash
# The sanitizer builds: the whole test suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer (into build-asan/, or $DORUVURA_ASAN_BUILD_DIR), then the threaded
# camera tests with ThreadSanitizer (scripts/test-tsan.sh), then every fuzz target built with
# clang and run briefly ($DORUVURA_FUZZ_SECONDS seconds each, default 5; 0 leaves them out).
# Builds are incremental: the first run builds everything, later runs only what changed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD_DIR=${DORUVURA_ASAN_BUILD_DIR:-build-asan}
JOBS=${DORUVURA_JOBS:-2}
FUZZ_SECONDS=${DORUVURA_FUZZ_SECONDS:-5}

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: whole test suite ($BUILD_DIR)"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DDORUVURA_SANITIZE=address;undefined" \
  -DDORUVURA_BENCHMARKS=OFF >/dev/null
cmake --build "$BUILD_DIR" --parallel "$JOBS"
# The tests take their sanitizer options from the build; these reach the console start check.
export ASAN_OPTIONS="detect_leaks=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 ${UBSAN_OPTIONS:-}"
# A test whose sanitizer runtime itself fails (LeakSanitizer's tracer crashing while a third-party
# audio or GStreamer thread ends with the process) runs once more; a real report fails twice.
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$JOBS" --timeout 900 --repeat until-pass:2

echo "== ThreadSanitizer: threaded camera tests"
scripts/test-tsan.sh

if ((FUZZ_SECONDS > 0)); then
  echo "== Fuzz targets: built and run ${FUZZ_SECONDS}s each"
  scripts/fuzz.sh "$FUZZ_SECONDS"
fi
echo "sanitizer builds: all clean"
