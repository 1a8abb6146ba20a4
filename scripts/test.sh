#!/usr/bin/env bash
# Builds everything and runs every test: the whole suite under AddressSanitizer with
# UndefinedBehaviorSanitizer, the threaded camera tests under ThreadSanitizer, then the plain
# build's suite under ctest (unit, widget and end-to-end tests, one real headless start of the
# console, the replayed fuzz findings). The fuzz targets themselves run with scripts/fuzz.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
DORUVURA_FUZZ_SECONDS=0 scripts/test-sanitizers.sh
BUILD_DIR=${DORUVURA_BUILD_DIR:-build}
(cd "$BUILD_DIR" && ctest --output-on-failure --parallel "$(nproc)" --timeout 600)
