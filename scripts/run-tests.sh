#!/bin/bash
# run-tests.sh JOBS LABEL=BUILD_DIR...
#
# Builds each build tree and runs its test suite, in order, and ends with
# the summaries of them all, the last build's last. A build's output goes to
# BUILD_DIR/build.log and is shown only when it fails; while the tests run
# one line tells how far they are (on a terminal it is rewritten in place,
# elsewhere it comes at every tenth of the suite), and a failing test's
# output is shown as soon as it has ended. The exit status is 0 when every
# build built and passed.
set -uo pipefail

jobs=$1
shift

on_terminal=false
[ -t 1 ] && on_terminal=true

# Reads ctest's output: shows the progress and the failures, and keeps the
# closing summary (from the "tests passed" line on) in the file $2.
follow_ctest() {
    local label=$1 summary=$2
    local done=0 total=0 failed=0 next_step=0 in_failure=false in_summary=false
    local line progress=""
    : >"$summary"
    while IFS= read -r line; do
        if $in_summary; then
            printf '%s\n' "$line" >>"$summary"
            continue
        fi
        # ctest -j tells when each test starts: no part of any output.
        [[ $line =~ ^\ +Start\ +[0-9]+:\  ]] && continue
        if [[ $line =~ ^\ *([0-9]+)/([0-9]+)\ Test\ +#[0-9]+: ]]; then
            done=${BASH_REMATCH[1]}
            total=${BASH_REMATCH[2]}
            in_failure=false
            if [[ $line != *" Passed "* && $line != *"Skipped "* && $line != *"(Disabled)"* ]]; then
                failed=$((failed + 1))
                in_failure=true
                $on_terminal && [ -n "$progress" ] && printf '\n'
                printf '%s\n' "$line"
                progress=""
                continue # its output comes next; the count after it
            fi
            local now="$label: $done/$total tests run, $failed failed"
            if $on_terminal; then
                printf '\r\033[K%s' "$now"
                progress=$now
            elif [ $((done * 10)) -ge $((next_step * total)) ] || [ "$done" -eq "$total" ]; then
                printf '%s\n' "$now"
                next_step=$((done * 10 / total + 1))
            fi
        elif [[ $line =~ ^[0-9]+%\ tests\ passed ]]; then
            in_summary=true
            printf '%s\n' "$line" >>"$summary"
        elif $in_failure; then
            $on_terminal && [ -n "$progress" ] && printf '\n' && progress=""
            printf '%s\n' "$line"
        fi
    done
    $on_terminal && [ -n "$progress" ] && printf '\n'
    return 0
}

# The summary kept by follow_ctest, reordered so that the line that counts
# the passed and failed tests and the total time come last.
print_summary() {
    local summary=$1
    grep -v -E '^[0-9]+% tests passed|^Total Test time|^Errors while running CTest|^Output from these tests|^Use "--rerun-failed' \
        "$summary" | sed -e '/./,$!d' | cat -s
    grep -E '^[0-9]+% tests passed|^Total Test time' "$summary"
}

status=0
labels=()
summaries=()
for build in "$@"; do
    label=${build%%=*}
    dir=${build#*=}
    labels+=("$label")
    summaries+=("$dir/test-summary.txt")
    echo "$label: building in $dir"
    if ! cmake --build "$dir" -j "$jobs" >"$dir/build.log" 2>&1; then
        cat "$dir/build.log"
        echo "$label: the build failed (its output above, and in $dir/build.log)" >"$dir/test-summary.txt"
        status=1
        continue
    fi
    echo "$label: running the tests (ctest's whole output in $dir/ctest.log)"
    (cd "$dir" && ctest --output-on-failure -j "$jobs") </dev/null 2>&1 |
        tee "$dir/ctest.log" | follow_ctest "$label" "$dir/test-summary.txt"
    [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
    [ -s "$dir/test-summary.txt" ] || echo "$label: ctest gave no summary (see $dir/ctest.log)" >"$dir/test-summary.txt"
done

for i in "${!labels[@]}"; do
    echo
    echo "== ${labels[$i]}"
    print_summary "${summaries[$i]}"
done
exit $status
