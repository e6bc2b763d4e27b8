#!/bin/bash
# The cost of running programs under `sandbox`: median wall times of three
# workloads run natively, under the sandbox with small and large blacklists,
# under `sandbox -v`, and under strace where it is installed, each with its
# ratio to native, as a Markdown table.
#
#   bench/syscall-bench.sh            build, then measure (about 3-5 minutes)
#   RUNS=5 bench/syscall-bench.sh     runs per cell (at least 5; default 15)
#   BUILD=dir bench/syscall-bench.sh  build directory (default build)
#
# Needs hyperfine (installed with apt-get when missing and run as root) and
# python3.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

runs=${RUNS:-15}
if ((runs < 5)); then
    echo "RUNS must be at least 5" >&2
    exit 2
fi
# Cells that stop at every system call are slow: fewer runs there, and the
# dd workload shortened (its native time is measured at the same length).
slow_runs=5

build=${BUILD:-build}
echo "Building in $build..." >&2
make build BUILD="$build" >/dev/null
kelp=$(cd "$build" && pwd)/kelp

if ! command -v hyperfine >/dev/null; then
    if [[ $(id -u) == 0 ]]; then
        echo "Installing hyperfine..." >&2
        apt-get update -qq >/dev/null
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq hyperfine >/dev/null
    else
        echo "hyperfine is missing: apt-get install hyperfine" >&2
        exit 1
    fi
fi
command -v python3 >/dev/null || { echo "python3 is missing" >&2; exit 1; }
have_strace=false
command -v strace >/dev/null && have_strace=true

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# --- The workloads --------------------------------------------------------

dd_count=200000
dd_short_count=20000
printf 'for i in $(seq 200); do /bin/true; done\n' >"$tmp/loop.sh"

# A C file of a few hundred lines for the compiler.
python3 - "$tmp/job.c" <<'EOF'
import sys
with open(sys.argv[1], "w") as out:
    out.write("#include <stdio.h>\n#include <string.h>\n\n")
    for i in range(60):
        out.write(f"""struct rec{i} {{ int key; double weight; char name[16]; }};
static int step{i}(struct rec{i} *r, int n) {{
    int total = 0;
    for (int j = 0; j < n; ++j) {{
        switch ((r[j].key + {i}) % 4) {{
        case 0: total += r[j].key * {i + 1}; break;
        case 1: total -= (int)r[j].weight; break;
        default: total ^= (int)strlen(r[j].name);
        }}
    }}
    return total;
}}
""")
    out.write("int main(void) {\n    int sum = 0;\n")
    for i in range(60):
        out.write(f"    {{ struct rec{i} r[2] = {{{{1, 2.0, \"a\"}}, {{3, 4.0, \"bb\"}}}}; sum += step{i}(r, 2); }}\n")
    out.write('    printf("%d\\n", sum);\n    return 0;\n}\n')
EOF

workload_names=("dd bs=1 count=$dd_count" "/bin/true 200 times (sh loop)" "gcc -O0 -c, $(wc -l <"$tmp/job.c") lines")
workloads=(
    "dd if=/dev/zero of=/dev/null bs=1 count=$dd_count"
    "sh $tmp/loop.sh"
    "gcc -O0 -c $tmp/job.c -o $tmp/job.o"
)
# The same workloads for the cells that stop at every call.
short_workloads=(
    "dd if=/dev/zero of=/dev/null bs=1 count=$dd_short_count"
    "${workloads[1]}"
    "${workloads[2]}"
)

# --- The blacklists: calls none of the workloads makes --------------------

three="kexec_load,reboot,swapon"
unused_calls=(kexec_load reboot swapon swapoff init_module delete_module finit_module acct
    pivot_root umount2 settimeofday clock_settime adjtimex clock_adjtime sethostname
    setdomainname iopl ioperm quotactl lookup_dcookie kexec_file_load bpf perf_event_open
    userfaultfd fanotify_init fanotify_mark open_by_handle_at name_to_handle_at
    process_vm_writev process_vm_readv mbind migrate_pages move_pages add_key request_key
    syslog vhangup uselib ustat sysfs _sysctl setns io_uring_setup memfd_secret
    landlock_create_ruleset fsopen fsmount move_mount open_tree fspick mount_setattr
    quotactl_fd nfsservctl create_module query_module get_kernel_syms vserver tuxcall
    afs_syscall security putpmsg getpmsg mount set_mempolicy_home_node process_mrelease
    pidfd_getfd)
# Filled up to 300 with numbers no x86-64 call has, spaced apart so that the
# filter has 300 separate entries to search, not a few long runs.
large=("${unused_calls[@]}")
for ((nr = 337; nr <= 421 && ${#large[@]} < 300; nr += 2)); do large+=("$nr"); done
for ((nr = 601; nr <= 1023 && ${#large[@]} < 300; nr += 2)); do large+=("$nr"); done
large_list=$(IFS=,; echo "${large[*]}")

sandbox_works=true
if ! "$kelp" -c 'sandbox -C write /bin/echo hi' 2>&1 | grep -q 'Blacklisted syscall: write caught.'; then
    sandbox_works=false
    echo "The sandbox command does not kill at a blacklisted call: its columns are left out." >&2
fi

# --- Measuring ------------------------------------------------------------

# The cells are measured in interleaved rounds, one run of each cell per
# round, so that a change in the machine's load (other jobs on a shared
# machine) falls on all of them alike instead of on the cells that happened
# to run at that time. Each run is one hyperfine run without a shell (-N);
# hyperfine discards the programs' output.
cell_columns=() cell_rows=() cell_commands=() cell_runs=()
add_cell() {
    cell_columns+=("$1") cell_rows+=("$2") cell_runs+=("$3") cell_commands+=("$4")
}

# A sandboxed workload must run to its end as it runs natively: a kill, a
# blacklist entry that could not be read or an option the sandbox took from
# the workload would make the number meaningless.
check_sandboxed() {
    local err
    err=$(eval "$1" 2>&1 >/dev/null || true)
    local bad=(-e 'Blacklisted syscall' -e 'can not be found' -e 'invalid option'
               -e 'requires an argument' -e 'error running command')
    if grep -q "${bad[@]}" <<<"$err"; then
        echo "Unusable sandboxed run: $1" >&2
        grep "${bad[@]}" <<<"$err" | head -3 >&2
        exit 1
    fi
}

for i in "${!workloads[@]}"; do
    w=${workloads[i]}
    s=${short_workloads[i]}
    add_cell native "$i" "$runs" "$w"
    [[ $s == "$w" ]] || add_cell native-short "$i" "$runs" "$s"
    if $sandbox_works; then
        check_sandboxed "$kelp -c 'sandbox -C $three -- $w'"
        check_sandboxed "$kelp -c 'sandbox -C $large_list -- $w'"
        add_cell sandbox3 "$i" "$runs" "$kelp -c 'sandbox -C $three -- $w'"
        add_cell sandbox300 "$i" "$runs" "$kelp -c 'sandbox -C $large_list -- $w'"
        add_cell verbose "$i" "$slow_runs" "$kelp -c 'sandbox -v -- $s'"
    fi
    if $have_strace; then
        add_cell strace-seccomp "$i" "$runs" \
            "strace -f -qq -o /dev/null --seccomp-bpf -e trace=$three -e inject=$three:signal=KILL $w"
        add_cell strace "$i" "$slow_runs" "strace -f -qq -o /dev/null $s"
    fi
done
add_cell startup-native 0 "$runs" "/bin/true"
add_cell startup-kelp 0 "$runs" "$kelp -c /bin/true"
if $sandbox_works; then
    add_cell startup-sandbox 0 "$runs" "$kelp -c 'sandbox /bin/true'"
fi

times="$tmp/times.tsv"
: >"$times"
ncells=${#cell_commands[@]}
echo "Warming up ($ncells cells)..." >&2
for ((c = 0; c < ncells; ++c)); do
    hyperfine -N --style none --runs 1 "${cell_commands[c]}" >/dev/null
done
for ((round = 1; round <= runs; ++round)); do
    echo "Round $round of $runs" >&2
    for ((c = 0; c < ncells; ++c)); do
        ((round <= cell_runs[c])) || continue
        hyperfine -N --style none --runs 1 --export-json "$tmp/run.json" \
            "${cell_commands[c]}" >/dev/null
        python3 - "$tmp/run.json" "${cell_columns[c]}" "${cell_rows[c]}" >>"$times" <<'EOF'
import json, sys
for time in json.load(open(sys.argv[1]))["results"][0]["times"]:
    print(sys.argv[2], sys.argv[3], time, sep="\t")
EOF
    done
done

# --- The table ------------------------------------------------------------

cpu=$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')
python3 - "$times" "$dd_count" "$dd_short_count" "$(nproc)" "$cpu" "$(uname -r)" \
    "$sandbox_works" "$have_strace" "${#large[@]}" "${workload_names[@]}" <<'EOF'
import statistics, sys
results, dd_count, dd_short, ncpu, cpu, kernel, sandbox_works, have_strace, nlarge = sys.argv[1:10]
names = sys.argv[10:]
samples = {}
for line in open(results):
    column, row, time = line.rstrip("\n").split("\t")
    samples.setdefault((column, int(row)), []).append(float(time))
cells = {key: statistics.median(times) for key, times in samples.items()}
runs = {column: len(times) for (column, row), times in samples.items()}

# Columns: heading, key, whether they ran the shortened workload.
columns = [("native", "native", False)]
if sandbox_works == "true":
    columns += [("sandbox -C (3 calls)", "sandbox3", False),
                (f"sandbox -C ({nlarge} entries)", "sandbox300", False),
                ("sandbox -v", "verbose", True)]
if have_strace == "true":
    columns += [("strace --seccomp-bpf (3 calls)", "strace-seccomp", False),
                ("strace -f", "strace", True)]

def cell(key, row, short):
    if (key, row) not in cells:
        return "n/a"
    base_key = "native-short" if short and ("native-short", row) in cells else "native"
    time, base = cells[key, row], cells[base_key, row]
    mark = " †" if base_key == "native-short" else ""
    return f"{time * 1000:.1f} ms ({time / base:.2f}×){mark}"

print("| workload | " + " | ".join(c[0] for c in columns) + " |")
print("|---|" + "---|" * len(columns))
for row, name in enumerate(names):
    print(f"| {name} | " + " | ".join(cell(k, row, s) for _, k, s in columns) + " |")
print()
print(f"Median wall time of {runs['native']} runs per cell ({runs.get('verbose', runs.get('strace', 5))} "
      f"for `sandbox -v` and `strace -f`), ratio to native in parentheses. "
      f"† dd shortened to count={dd_short} in that cell, against native at the same count "
      f"({cells.get(('native-short', 0), 0) * 1000:.1f} ms).")
print(f"Machine: {ncpu} CPUs, {cpu}, Linux {kernel}.")
native, kelp = cells["startup-native", 0], cells["startup-kelp", 0]
line = (f"Start-up: `/bin/true` {native * 1000:.2f} ms, `kelp -c /bin/true` {kelp * 1000:.2f} ms")
if ("startup-sandbox", 0) in cells:
    sandbox = cells["startup-sandbox", 0]
    line += (f", `kelp -c 'sandbox /bin/true'` {sandbox * 1000:.2f} ms: the sandbox command "
             f"adds {(sandbox - kelp) * 1000:.2f} ms per run")
print(line + ".")
EOF
