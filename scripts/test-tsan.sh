#!/usr/bin/env bash
# Builds the tests that run camera-library callbacks on their own threads with ThreadSanitizer
# (into build-tsan/, or $DORUVURA_TSAN_BUILD_DIR) and runs those labelled "tsan".
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${DORUVURA_TSAN_BUILD_DIR:-build-tsan}
JOBS=${DORUVURA_JOBS:-2}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORUVURA_SANITIZE=thread \
  -DDORUVURA_BENCHMARKS=OFF >/dev/null
cmake --build "$BUILD_DIR" --parallel "$JOBS" --target tst_plate_stress
# Qt is not built with ThreadSanitizer: the one hand-over through its event queue states its
# ordering in PlateResultEvent, so no report needs suppressing.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
ctest --test-dir "$BUILD_DIR" --label-regex '^tsan$' --output-on-failure --timeout 900
