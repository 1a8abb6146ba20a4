#!/usr/bin/env bash
# Reads a build's output (ninja's "[done/total] step" lines and what comes before them) and keeps
# all of it in the log file named by its argument, while it shows how far the build is as one
# updating line on stderr. Without a terminal it prints a line at every tenth of the build instead.
set -uo pipefail
exec 3>"$1"
tty=false
[[ -t 2 ]] && tty=true
tenth=-1
shown=false
while IFS= read -r line; do
    printf '%s\n' "$line" >&3
    if [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
        done_steps=${BASH_REMATCH[1]}
        steps=${BASH_REMATCH[2]}
        percent=$((100 * done_steps / steps))
        text="building: $done_steps of $steps steps ($percent%)"
        if ! $tty && ((percent / 10 != tenth)); then
            tenth=$((percent / 10))
            echo "$text" >&2
        fi
    else
        text="preparing: ${line:0:70}"
    fi
    if $tty; then
        printf '\r\033[K%s' "$text" >&2
        shown=true
    fi
done
if $shown; then
    printf '\n' >&2
fi
