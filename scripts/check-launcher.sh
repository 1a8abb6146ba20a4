#!/usr/bin/env bash
# Checks the installed programs' launcher (packaging/launcher.sh.in) with a stand-in program that
# reports the program folder and the arguments it was started with.
set -uo pipefail
TEMPLATE=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
INSTALLED=$WORK/usr/lib/doruvura
mkdir -p "$INSTALLED/lib"
cat >"$INSTALLED/doruvura" <<'PROGRAM'
#!/bin/sh
printf '%s\n' "$DORUVURA_ROOT" "$@" >"$REPORT"
exit 7
PROGRAM
chmod +x "$INSTALLED/doruvura"
sed -e "s|@PROGRAM_DIR@|$INSTALLED|g" -e "s|@TOOL@|doruvura|g" "$TEMPLATE" >"$WORK/launcher"
chmod +x "$WORK/launcher"

failures=0
CASE=
fail() {
    echo "launcher, $CASE: $*" >&2
    failures=$((failures + 1))
}
# Starts the launcher as a fresh account would: its own HOME, no DORUVURA_ROOT unless given.
start() {
    local home=$1
    shift
    rm -f "$WORK/report"
    env -u DORUVURA_ROOT HOME="$home" REPORT="$WORK/report" "$@" 2>"$WORK/stderr"
    STATUS=$?
}
started_with() { # the program's folder, then its arguments
    local expected
    expected=$(printf '%s\n' "$@")
    [[ $STATUS == 7 ]] || fail "the program did not run (status $STATUS): $(cat "$WORK/stderr")"
    [[ "$(cat "$WORK/report" 2>/dev/null)" == "$expected" ]] ||
        fail "started with '$(tr '\n' ' ' 2>/dev/null <"$WORK/report")', expected '$(echo "$expected" | tr '\n' ' ')'"
}
links_to_installed() {
    [[ -L $1 && "$(readlink "$1")" == "$INSTALLED/lib" ]] || fail "$1 does not point to $INSTALLED/lib"
}

CASE="first start"
HOME_DIR=$WORK/first
mkdir -p "$HOME_DIR"
start "$HOME_DIR" "$WORK/launcher" --headless
started_with "$HOME_DIR/doruvura" --headless
[[ -d $HOME_DIR/doruvura/bin ]] || fail "no bin folder"
links_to_installed "$HOME_DIR/doruvura/lib"

CASE="lib left dangling by an installation elsewhere"
HOME_DIR=$WORK/moved
mkdir -p "$HOME_DIR/doruvura"
ln -s /opt/doruvura-gone/lib/doruvura/lib "$HOME_DIR/doruvura/lib"
start "$HOME_DIR" "$WORK/launcher"
started_with "$HOME_DIR/doruvura"
links_to_installed "$HOME_DIR/doruvura/lib"

for form in separate joined; do
    CASE="--root DIR ($form)"
    HOME_DIR=$WORK/root-$form
    SITE=$WORK/site-$form
    mkdir -p "$HOME_DIR"
    if [[ $form == separate ]]; then
        start "$HOME_DIR" "$WORK/launcher" --simulate s.json --root "$SITE" --headless
        started_with "$SITE" --simulate s.json --root "$SITE" --headless
    else
        start "$HOME_DIR" "$WORK/launcher" "--root=$SITE"
        started_with "$SITE" "--root=$SITE"
    fi
    links_to_installed "$SITE/lib"
    [[ ! -e $HOME_DIR/doruvura ]] || fail "$HOME_DIR/doruvura was made"
done

CASE="DORUVURA_ROOT"
HOME_DIR=$WORK/env
mkdir -p "$HOME_DIR"
start "$HOME_DIR" DORUVURA_ROOT="$WORK/env-root" "$WORK/launcher"
started_with "$WORK/env-root"
links_to_installed "$WORK/env-root/lib"

CASE="a lib folder of the site's own and a working link are kept"
for kind in folder link; do
    HOME_DIR=$WORK/own-$kind
    mkdir -p "$HOME_DIR/doruvura" "$WORK/elsewhere"
    if [[ $kind == folder ]]; then
        mkdir "$HOME_DIR/doruvura/lib"
    else
        ln -s "$WORK/elsewhere" "$HOME_DIR/doruvura/lib"
    fi
    start "$HOME_DIR" "$WORK/launcher"
    started_with "$HOME_DIR/doruvura"
    if [[ $kind == folder ]]; then
        [[ -d $HOME_DIR/doruvura/lib && ! -L $HOME_DIR/doruvura/lib ]] || fail "the lib folder was replaced"
    else
        [[ "$(readlink "$HOME_DIR/doruvura/lib")" == "$WORK/elsewhere" ]] || fail "the working link was replaced"
    fi
done

CASE="a program folder that cannot be made"
touch "$WORK/not-a-folder"
start "$WORK/not-a-folder" "$WORK/launcher" --headless
started_with "$WORK/not-a-folder/doruvura" --headless
grep -q "cannot be prepared" "$WORK/stderr" || fail "nothing said on stderr: $(cat "$WORK/stderr")"

if ((failures > 0)); then
    exit 1
fi
echo "launcher: all cases passed"
