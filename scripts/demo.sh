#!/usr/bin/env bash
# Builds the console and starts it: with a display it shows the window, without one it runs
# headless and prints the memo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
BUILD_DIR=${DORUVURA_BUILD_DIR:-build}
ROOT=${DORUVURA_DEMO_ROOT:-$(mktemp -d)}
ARGS=(--root "$ROOT" --first-tick 1000)
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then ARGS+=(--headless); fi
echo "program folder: $ROOT"
exec "$BUILD_DIR/bin/doruvura" "${ARGS[@]}"
