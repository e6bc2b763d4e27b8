#!/bin/bash
# All benchmarks: the list library against std::list, then the cost of the
# sandbox command against native runs, seccomp filters without a tracer,
# strace and firejail.
#   bench/run.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
cd "$root"
# Quiet: the build's output is shown only when it fails.
mkdir -p "$build"
if ! make -s build BUILD="$build" >"$build/bench-build.log" 2>&1; then
    cat "$build/bench-build.log" >&2
    exit 1
fi

echo "== list library: $build/bench/list_bench, medians of 5 repetitions =="
json=$(mktemp)
trap 'rm -f "$json"' EXIT
# Its own report (the machine, the caches, the load) is kept in a log,
# shown only when it fails: the table below says what it measured.
if ! "$build/bench/list_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_out="$json" --benchmark_out_format=json >/dev/null 2>"$build/list-bench.log"; then
    cat "$build/list-bench.log" >&2
    exit 1
fi
python3 - "$json" <<'PY'
import json, sys
rows = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
def ns(name):
    b = rows[name]
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
    return b["real_time"] * scale
def show(value):
    for unit, div in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if value >= div:
            return f"{value / div:.3g} {unit}"
    return f"{value:.3g} ns"
print("| benchmark | list | std::list | ratio (list / std::list) |")
print("|---|---|---|---|")
for name in rows:
    if name.startswith("list_") and "std_" + name in rows:
        ours, theirs = ns(name), ns("std_" + name)
        print(f"| {name} | {show(ours)} | {show(theirs)} | {ours / theirs:.2f} |")
PY
echo
echo "== sandbox command: bench/syscall-bench.sh =="
BUILD="$build" bench/syscall-bench.sh
echo
echo "== kill delay: $build/bench/kill-delay, ${KILL_RUNS:-15} runs a cell =="
"$build/bench/kill-delay" "$build/kelp" "$build/sandbox.so" "$build/tests/programs/storm_strike" \
    "$build/tests/programs/spin_strike" "${KILL_RUNS:-15}"
