#!/usr/bin/env bash
# Builds everything and runs every test under ctest: the unit and widget tests and one real
# headless start of the console whose first memo line is checked.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
BUILD_DIR=${DORUVURA_BUILD_DIR:-build}
(cd "$BUILD_DIR" && ctest --output-on-failure --parallel "$(nproc)" --timeout 600)
