#!/usr/bin/env bash
# Builds the tests that run camera-library callbacks on their own threads with ThreadSanitizer
# (into build-tsan/, or $DORUVURA_TSAN_BUILD_DIR) and runs those labelled "tsan". The tests get
# their ThreadSanitizer options and the third-party suppressions (tests/sanitizers/tsan.supp)
# from the build.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${DORUVURA_TSAN_BUILD_DIR:-build-tsan}
JOBS=${DORUVURA_JOBS:-2}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORUVURA_SANITIZE=thread \
  -DDORUVURA_BENCHMARKS=OFF >/dev/null
# Each test is built by the target of its name: build exactly the tests with the label.
mapfile -t TESTS < <(ctest --test-dir "$BUILD_DIR" -N --label-regex '^tsan$' | sed -n 's/^ *Test *#[0-9]*: *//p')
cmake --build "$BUILD_DIR" --parallel "$JOBS" --target "${TESTS[@]}"
ctest --test-dir "$BUILD_DIR" --label-regex '^tsan$' --output-on-failure --timeout 900
