#!/usr/bin/env bash
# Builds a small throw-away CMake project with Ninja through scripts/build-progress.sh and checks
# what a newcomer sees: one line rewritten in place on a terminal, a line at every tenth without
# one, and the build's whole output in the log.
set -euo pipefail
PROGRESS=$(cd "$(dirname "$0")" && pwd)/build-progress.sh
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/src"
{
    echo 'cmake_minimum_required(VERSION 3.25)'
    echo 'project(progress NONE)'
    for i in $(seq 1 20); do
        echo "add_custom_command(OUTPUT step$i COMMAND \${CMAKE_COMMAND} -E touch step$i COMMENT \"making step $i\")"
    done
    echo "add_custom_target(all_steps ALL DEPENDS $(printf 'step%s ' $(seq 1 20)))"
} >"$WORK/src/CMakeLists.txt"
build() { # the build as scripts/build.sh runs it: configure, then build
    rm -rf "$WORK/build"
    cmake -S "$WORK/src" -B "$WORK/build" -G Ninja && cmake --build "$WORK/build" -j 1
}
failures=0
fail() {
    echo "build progress: $*" >&2
    failures=$((failures + 1))
}

build 2>&1 | "$PROGRESS" "$WORK/plain.log" 2>"$WORK/plain.err"
grep -q 'making step 20' "$WORK/plain.log" || fail "the log lacks the build's output"
# A line at every tenth of the 20 steps, the last at 100%.
[[ $(grep -c '^building: ' "$WORK/plain.err") -ge 5 ]] || fail "too few lines without a terminal: $(cat "$WORK/plain.err")"
[[ $(grep -c '^building: ' "$WORK/plain.err") -le 11 ]] || fail "a line per step without a terminal"
tail -n 1 "$WORK/plain.err" | grep -Eqx 'building: ([0-9]+) of \1 steps \(100%\)' ||
    fail "the last line is not the end of the build: $(tail -n 1 "$WORK/plain.err")"

# On a terminal (script(1) gives the progress a pseudo-terminal): one line, rewritten in place.
export -f build
export WORK PROGRESS
# shellcheck disable=SC2016 # expanded by the shell script(1) starts
SHELL=/bin/bash script -qec 'build 2>&1 | "$PROGRESS" "$WORK/tty.log"' /dev/null >"$WORK/tty.out" </dev/null
[[ $(tr -cd '\r' <"$WORK/tty.out" | wc -c) -ge 20 ]] || fail "the line is not rewritten on a terminal"
[[ $(tr -d '\r' <"$WORK/tty.out" | grep -c .) -le 1 ]] || fail "more than one line on a terminal: $(cat -v "$WORK/tty.out")"
grep -Eq 'building: ([0-9]+) of \1 steps \(100%\)' "$WORK/tty.out" || fail "the terminal never showed the end of the build"

if ((failures > 0)); then
    exit 1
fi
echo "build progress: one updating line"
