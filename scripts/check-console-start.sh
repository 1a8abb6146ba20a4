#!/usr/bin/env bash
# Starts the real console once headless in a fresh program folder and checks its first memo line.
set -euo pipefail
CONSOLE=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -m 700 -p "$WORK/runtime"
export XDG_RUNTIME_DIR="$WORK/runtime" XDG_CONFIG_HOME="$WORK/config" DORUVURA_MACHINE_STORE="$WORK/machine.ini"
timeout 20 "$CONSOLE" --root "$WORK/root" --headless >"$WORK/out.txt" 2>"$WORK/err.txt" &
PID=$!
for _ in $(seq 1 100); do
  [[ -s "$WORK/out.txt" ]] && break
  sleep 0.1
done
kill "$PID" 2>/dev/null || true
wait "$PID" 2>/dev/null || true
FIRST=$(head -n 1 "$WORK/out.txt")
if [[ "$FIRST" =~ ^[0-9]{2}-[0-9]{2}-[0-9]{2}\ [0-9]{2}:[0-9]{2}\ quorImageCamera\ 开始启动21\.12\.23\.109$ ]]; then
  echo "console start: first memo line ok: $FIRST"
else
  echo "console start: unexpected first memo line: '$FIRST'" >&2
  cat "$WORK/err.txt" >&2
  exit 1
fi
