#!/bin/bash
# All benchmarks: the list library against std::list, then the cost of the
# sandbox command against native runs and strace.
#   bench/run.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
cd "$root"
make build BUILD="$build" >/dev/null
echo "== list library (build/bench/list_bench) =="
"$build/bench/list_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
echo
echo "== sandbox command (bench/syscall-bench.sh) =="
BUILD="$build" bench/syscall-bench.sh
