#!/bin/sh
# The HOME every test runs with.
#   test-home.sh set-up DIR   a fresh DIR holding a history file of one line
#   test-home.sh check DIR    fails when that file changed or kelp left
#                             another file of its own there
set -eu
dir=$2
history="$dir/.kelp_history"
expected='_HiStOrY_V2_
echo\040the-suite'"'"'s-own-home
'
case $1 in
set-up)
    rm -rf "$dir"
    mkdir -p "$dir"
    printf '%s' "$expected" >"$history"
    chmod 600 "$history"
    ;;
check)
    status=0
    if [ "$(cat "$history" 2>/dev/null; echo .)" != "$expected." ]; then
        echo "a test wrote into the HOME it was given; $history now holds:" >&2
        cat "$history" >&2 || true
        status=1
    fi
    for file in "$dir"/.kelp_history?*; do
        [ -e "$file" ] || continue
        echo "left in the test HOME: $file" >&2
        status=1
    done
    exit $status
    ;;
*)
    echo "usage: test-home.sh set-up|check DIR" >&2
    exit 2
    ;;
esac
