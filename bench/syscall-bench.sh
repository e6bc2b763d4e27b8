#!/bin/bash
# The cost of running programs under `sandbox`: median wall and CPU times of
# a set of workloads run natively, under the sandbox's own seccomp filter
# without a tracer (the floor), under a one-instruction filter that allows
# everything, under the sandbox with small and large blacklists, under
# `sandbox -v`, under the sandbox held to its ptrace supervisor (kelp under
# tests/programs/without_user_notif, which refuses seccomp listeners), and
# under strace and firejail where they are installed, each with its ratio to
# native measured in the same run, as Markdown tables; and the time of a
# command killed at a blacklisted call, with and without a fork storm, under
# each supervisor.
#
#   bench/syscall-bench.sh                   build, then measure (5 to 6 minutes)
#   RUNS=5 bench/syscall-bench.sh            runs per cell (at least 5; default 15)
#   ROWS=i386,sh-loop bench/syscall-bench.sh only these rows (ROWS=help lists them)
#   BUILD=dir bench/syscall-bench.sh         build directory (default build)
#   RAW=file bench/syscall-bench.sh          also keep every run's times there
#
# Needs python3; strace and firejail columns are left out where those are
# missing (firejail is installed with apt-get when missing and run as root).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
started=$(date +%s)

runs=${RUNS:-15}
if ! [[ $runs =~ ^[0-9]+$ ]] || ((runs < 5)); then
    echo "RUNS must be a number, at least 5" >&2
    exit 2
fi
# Cells that stop at every system call are slow: fewer runs there, no
# warm-up, and the dd workload shortened (its native time is measured at the
# same length).
slow_runs=5

# --- The rows -------------------------------------------------------------

all_rows=(dd sh200 gcc i386 sh-loop signals threads find startup scripts parts kill)
declare -A row_help=(
    [dd]="dd bs=1, 200,000 bytes"
    [sh200]="a sh loop running /bin/true 200 times"
    [gcc]="gcc -O0 -c of a generated C file"
    [i386]="a 32-bit program making 200,000 getppid calls"
    [sh-loop]="a sh loop running /bin/true 1000 times"
    [signals]="20,000 raise() of a handled signal"
    [threads]="8 threads, each making 200,000 getppid calls"
    [find]="find /usr/share -name '*.h'"
    [startup]="start-up: /bin/true alone, in kelp, in the sandbox, under strace"
    [scripts]="kelp scripts of 1000 lines: /bin/true, sandbox /bin/true, sandbox -C execve /bin/true, sandbox -C futex /bin/true"
    [parts]="the parts of the start without ptrace, one by one (bench/start-parts)"
    [kill]="a command killed at its first call, and at a call made amid a fork storm"
)
if [[ ${ROWS:-} == help ]]; then
    for r in "${all_rows[@]}"; do printf '%-8s %s\n' "$r" "${row_help[$r]}"; done
    exit 0
fi
rows=()
if [[ -n ${ROWS:-} ]]; then
    IFS=, read -ra rows <<<"$ROWS"
    for r in "${rows[@]}"; do
        if [[ -z ${row_help[$r]+set} ]]; then
            echo "Unknown row '$r'; the rows are: ${all_rows[*]}" >&2
            exit 2
        fi
    done
else
    rows=("${all_rows[@]}")
fi

# --- Tools ----------------------------------------------------------------

build=${BUILD:-build}
echo "Building in $build..." >&2
mkdir -p "$build"
if ! make -s build BUILD="$build" >"$build/bench-build.log" 2>&1; then
    cat "$build/bench-build.log" >&2
    exit 1
fi
build=$(cd "$build" && pwd)
kelp=$build/kelp
helpers=$build/bench
for helper in runner filter-exec workload getppid32 start-parts; do
    if [[ ! -x $helpers/$helper ]]; then
        echo "$helpers/$helper is missing (a sanitized build has no benchmark helpers)" >&2
        exit 1
    fi
done
# The sandbox held to its ptrace supervisor: a listener is refused.
with_ptrace=$build/tests/programs/without_user_notif
[[ -x $with_ptrace ]] || { echo "$with_ptrace is missing" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is missing" >&2; exit 1; }

left_out=() # why a column is not there, for the output
have_strace=false
if command -v strace >/dev/null; then
    have_strace=true
else
    left_out+=("strace columns: strace is not installed")
fi
if ! command -v firejail >/dev/null && [[ $(id -u) == 0 ]]; then
    echo "Installing firejail..." >&2
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq firejail; } \
        </dev/null >/dev/null 2>&1 || true
fi
firejail=(firejail --quiet --noprofile --seccomp)
have_firejail=false
if ! command -v firejail >/dev/null; then
    left_out+=("firejail column: firejail is not installed")
elif ! "${firejail[@]}" /bin/true </dev/null >/dev/null 2>&1; then
    left_out+=("firejail column: \`${firejail[*]} /bin/true\` fails here")
else
    have_firejail=true
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# strace's peer of the sandbox's filter: with --seccomp-bpf its filter sends
# only the named calls to strace, which must stop them. Each way of stopping
# a call is tried first on `rm` of a file, and the column uses the first
# that works: killing at the call (SIGKILL injected), else refusing it
# (EPERM injected: the call has no effect, but the program goes on), else
# the column is left out. strace 6.1 does not deliver a signal injected at
# a call its filter sent (rm removes its file and ends with 0), so there
# the column refuses, and says so.
strace_action=""
strace_note=""
kill_seen=""
if $have_strace; then
    probe=$tmp/strace-probe
    for action in signal=KILL error=EPERM; do
        touch "$probe"
        if strace -f -qq -o /dev/null --seccomp-bpf -e trace=unlink,unlinkat \
            -e "inject=unlink,unlinkat:$action" rm -f "$probe" >/dev/null 2>&1; then
            rc=0
        else
            rc=$?
        fi
        if [[ ! -e $probe ]]; then
            seen="removed its file and ended with $rc"
        elif [[ $action == signal=KILL && $rc != $((128 + 9)) ]]; then
            seen="kept its file but was not killed: it ended with $rc"
        elif [[ $action == error=EPERM && $rc == 0 ]]; then
            seen="kept its file but ended with 0"
        else
            strace_action=$action
            break
        fi
        [[ $action != signal=KILL ]] || kill_seen=$seen
    done
    rm -f "$probe"
    case $strace_action in
    signal=KILL) strace_label="strace --seccomp-bpf (3 calls, killed)" ;;
    error=EPERM)
        strace_label="strace --seccomp-bpf (3 calls, refused: not killed)"
        strace_note="strace --seccomp-bpf: \`-e inject=CALLS:signal=KILL\` does not kill here (\`rm\` under it $kill_seen), so the column refuses the calls with \`-e inject=CALLS:error=EPERM\` instead, which kept \`rm\`'s file: it enforces the blacklist but does not kill."
        ;;
    *) left_out+=("strace --seccomp-bpf column: neither a SIGKILL nor an EPERM that strace injects kept \`rm\` from removing its file") ;;
    esac
fi

# --- The workloads --------------------------------------------------------

dd_count=200000
dd_short_count=20000
printf 'for i in $(seq 200); do /bin/true; done\n' >"$tmp/loop200.sh"
printf 'for i in $(seq 1000); do /bin/true; done\n' >"$tmp/loop1000.sh"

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

# Each workload: its words (split on blanks, never globbed), its title, the
# shortened words for the cells that stop at every call (where different)
# and the columns it is measured in.
declare -A workload title short columns
workload[dd]="dd if=/dev/zero of=/dev/null bs=1 count=$dd_count"
title[dd]="dd bs=1 count=$dd_count"
short[dd]="dd if=/dev/zero of=/dev/null bs=1 count=$dd_short_count"
columns[dd]="native floor allow sandbox3 ptrace3 sandbox-exec ptrace-exec sandbox300 verbose strace-seccomp strace firejail"
workload[sh200]="sh $tmp/loop200.sh"
title[sh200]="/bin/true 200 times (sh loop)"
columns[sh200]="native floor allow sandbox3 ptrace3 sandbox300 verbose strace-seccomp strace firejail"
workload[gcc]="gcc -O0 -c $tmp/job.c -o $tmp/job.o"
title[gcc]="gcc -O0 -c, $(wc -l <"$tmp/job.c") lines"
columns[gcc]="native floor allow sandbox3 ptrace3 sandbox300 verbose strace-seccomp strace firejail"
workload[i386]="$helpers/getppid32 200000"
title[i386]="32-bit program, 200k getppid"
columns[i386]="native floor allow sandbox3 ptrace3 sandbox-exec ptrace-exec sandbox300 strace-seccomp firejail"
workload[sh-loop]="sh $tmp/loop1000.sh"
title[sh-loop]="/bin/true 1000 times (sh loop)"
columns[sh-loop]="native floor allow sandbox3 ptrace3 sandbox300 strace-seccomp firejail"
workload[signals]="$helpers/workload signals 20000"
title[signals]="20k raise() of a handled signal"
# The blacklist is not looked at when a signal stops the program.
columns[signals]="native floor allow sandbox3 ptrace3 sandbox-exec ptrace-exec strace-seccomp firejail"
workload[threads]="$helpers/workload threads 8 200000"
title[threads]="8 threads × 200k getppid"
# No strace --seccomp-bpf: it stops these threads at every call (about 40 s a
# run in a trial), which would take most of the benchmark's time.
columns[threads]="native floor allow sandbox3 ptrace3 sandbox-exec ptrace-exec sandbox300 firejail"
workload[find]="find /usr/share -name *.h"
title[find]="find /usr/share -name '*.h'"
columns[find]="native floor allow sandbox3 ptrace3 sandbox-exec ptrace-exec verbose strace-seccomp strace firejail"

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
    left_out+=("sandbox columns: the sandbox command does not kill at a blacklisted call")
fi
floor_works=true
if ! "$helpers/filter-exec" sandbox -C "$three" -- /bin/true 2>/dev/null ||
   ! "$helpers/filter-exec" allow /bin/true 2>/dev/null; then
    floor_works=false
    left_out+=("filter columns: no seccomp filter can be installed here")
else
    # The programs run under a filter, and the sandbox's filter is built from
    # the blacklist given: a blacklisted getppid fails there (ENOSYS, with no
    # tracer to send it to), which the thread workload reports.
    for mode in "sandbox --" allow; do
        if ! "$helpers/filter-exec" $mode grep -q '^Seccomp:[[:space:]]*2' /proc/self/status; then
            echo "filter-exec $mode runs its program without a filter" >&2
            exit 1
        fi
    done
    if "$helpers/filter-exec" sandbox -C getppid -- "$helpers/workload" threads 1 1 2>/dev/null; then
        echo "filter-exec sandbox does not build the filter from its blacklist" >&2
        exit 1
    fi
fi

# --- The cells ------------------------------------------------------------

# One line per cell for the runner: key (row/column), runs, whether it is
# warmed up (and its warm-up's error output checked), then its words.
cells=$tmp/cells.tsv
: >"$cells"
checked=() # keys of the cells whose warm-up output is checked
add_cell() {
    local key=$1 n=$2 warm=$3
    shift 3
    ((n <= runs)) || n=$runs
    local IFS=$'\t'
    echo "$key"$'\t'"$n"$'\t'"$warm"$'\t'"$*" >>"$cells"
    [[ $warm == 0 ]] || checked+=("$key")
}
# The words as one kelp command line: each word single-quoted.
kelp_line() {
    local line="" word
    for word in "$@"; do line+=" '$word'"; done
    echo "${line# }"
}

for row in "${rows[@]}"; do
    [[ $row == startup || $row == scripts || $row == parts || $row == kill ]] && continue
    read -ra w <<<"${workload[$row]}"
    read -ra s <<<"${short[$row]:-${workload[$row]}}"
    if [[ ${short[$row]:-} ]]; then
        add_cell "$row/native-short" "$runs" 1 "${s[@]}"
    fi
    for column in ${columns[$row]}; do
        case $column in
        native) add_cell "$row/native" "$runs" 1 "${w[@]}" ;;
        floor) $floor_works &&
            add_cell "$row/floor" "$runs" 1 "$helpers/filter-exec" sandbox -C "$three" -- "${w[@]}" ;;
        allow) $floor_works && add_cell "$row/allow" "$runs" 1 "$helpers/filter-exec" allow "${w[@]}" ;;
        sandbox3) $sandbox_works &&
            add_cell "$row/sandbox3" "$runs" 1 "$kelp" -c "sandbox -C $three -- $(kelp_line "${w[@]}")" ;;
        ptrace3) $sandbox_works &&
            add_cell "$row/ptrace3" "$runs" 1 "$with_ptrace" "$kelp" -c "sandbox -C $three -- $(kelp_line "${w[@]}")" ;;
        sandbox-exec) $sandbox_works &&
            add_cell "$row/sandbox-exec" "$runs" 1 "$kelp" -c "sandbox -C execve,$three -- $(kelp_line "${w[@]}")" ;;
        ptrace-exec) $sandbox_works &&
            add_cell "$row/ptrace-exec" "$runs" 1 "$with_ptrace" "$kelp" -c "sandbox -C execve,$three -- $(kelp_line "${w[@]}")" ;;
        sandbox300) $sandbox_works &&
            add_cell "$row/sandbox300" "$runs" 1 "$kelp" -c "sandbox -C $large_list -- $(kelp_line "${w[@]}")" ;;
        verbose) $sandbox_works &&
            add_cell "$row/verbose" "$slow_runs" 0 "$kelp" -c "sandbox -v -- $(kelp_line "${s[@]}")" ;;
        strace-seccomp) [[ -n $strace_action ]] &&
            add_cell "$row/strace-seccomp" "$runs" 1 strace -f -qq -o /dev/null --seccomp-bpf \
                -e "trace=$three" -e "inject=$three:$strace_action" "${w[@]}" ;;
        strace) $have_strace && add_cell "$row/strace" "$slow_runs" 0 strace -f -qq -o /dev/null "${s[@]}" ;;
        firejail) $have_firejail && add_cell "$row/firejail" "$runs" 1 "${firejail[@]}" "${w[@]}" ;;
        esac
    done
done
if [[ " ${rows[*]} " == *" startup "* ]]; then
    add_cell startup/native "$runs" 1 /bin/true
    add_cell startup/kelp "$runs" 1 "$kelp" -c /bin/true
    if $sandbox_works; then
        add_cell startup/sandbox "$runs" 1 "$kelp" -c 'sandbox /bin/true'
        add_cell startup/sandbox-socket "$runs" 1 "$kelp" -c 'sandbox -C socket /bin/true'
    fi
    $sandbox_works && add_cell startup/sandbox-ptrace "$runs" 1 "$with_ptrace" "$kelp" -c 'sandbox /bin/true'
    $floor_works && add_cell startup/floor "$runs" 1 "$helpers/filter-exec" sandbox -C socket -- /bin/true
    [[ -n $strace_action ]] && add_cell startup/strace-seccomp "$runs" 1 strace -f -qq -o /dev/null \
        --seccomp-bpf -e trace=socket -e "inject=socket:$strace_action" /bin/true
    $have_firejail && add_cell startup/firejail "$runs" 1 "${firejail[@]}" /bin/true
fi

# kelp scripts of 1000 commands each: the sandbox's cost per command, in a
# shell that runs one command after another. Few runs: each takes seconds.
if [[ " ${rows[*]} " == *" scripts "* ]]; then
    for ((i = 0; i < 1000; ++i)); do echo /bin/true; done >"$tmp/plain.kelp"
    for ((i = 0; i < 1000; ++i)); do echo 'sandbox /bin/true'; done >"$tmp/sandbox.kelp"
    for ((i = 0; i < 1000; ++i)); do echo 'sandbox -C execve /bin/true'; done >"$tmp/execve.kelp"
    # With futex blacklisted the program's process waits for the
    # supervisor's word with a spin instead of a futex.
    for ((i = 0; i < 1000; ++i)); do echo 'sandbox -C futex /bin/true'; done >"$tmp/futex.kelp"
    add_cell scripts/plain "$slow_runs" 1 "$kelp" "$tmp/plain.kelp"
    if $sandbox_works; then
        add_cell scripts/sandbox "$slow_runs" 1 "$kelp" "$tmp/sandbox.kelp"
        add_cell scripts/sandbox-execve "$slow_runs" 1 "$kelp" "$tmp/execve.kelp"
        add_cell scripts/sandbox-futex "$slow_runs" 1 "$kelp" "$tmp/futex.kelp"
        add_cell scripts/ptrace "$slow_runs" 1 "$with_ptrace" "$kelp" "$tmp/sandbox.kelp"
    fi
fi

# The kills: not warmed up (a warm-up's report of a kill is what is measured
# here, not a fault). Against the same command not killed.
if [[ " ${rows[*]} " == *" kill "* ]] && $sandbox_works; then
    for storm in 0 8; do
        add_cell "kill/native-$storm" "$runs" 1 "$helpers/workload" kill "$storm"
        add_cell "kill/alive-$storm" "$runs" 1 "$kelp" -c "sandbox -C socket -- $helpers/workload kill $storm"
        add_cell "kill/notify-$storm" "$runs" 0 "$kelp" -c "sandbox -C getppid -- $helpers/workload kill $storm"
        add_cell "kill/ptrace-$storm" "$runs" 0 "$with_ptrace" "$kelp" -c "sandbox -C getppid -- $helpers/workload kill $storm"
    done
fi

# --- Measuring ------------------------------------------------------------

# The warm-up run of each cell keeps its error output: a sandboxed workload
# must run to its end as it runs natively, and a kill, a blacklist entry
# that could not be read, an option the sandbox took from the workload or a
# workload's own check would make the number meaningless.
"$helpers/runner" warm-up "$cells" "$tmp/warm"
bad=(-e 'Blacklisted syscall' -e 'can not be found' -e 'invalid option' -e 'requires an argument'
     -e 'error running command' -e 'workload failed' -e 'sandbox: ')
for key in "${checked[@]}"; do
    err=$tmp/warm/${key//\//.}.err
    if grep -q "${bad[@]}" "$err"; then
        echo "Unusable run of cell $key:" >&2
        grep "${bad[@]}" "$err" | head -3 >&2
        exit 1
    fi
done
times=$tmp/times.tsv
"$helpers/runner" measure "$cells" "$runs" >"$times"
# The parts of the start: their own rounds, after the others.
parts=$tmp/parts.tsv
: >"$parts"
if [[ " ${rows[*]} " == *" parts "* ]]; then
    "$helpers/start-parts" "$runs" 100 >"$parts"
fi
[[ -z ${RAW:-} ]] || cp "$times" "$RAW"

# --- The tables -----------------------------------------------------------

cpu=$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')
elapsed=$(($(date +%s) - started))
{
    printf 'machine\t%s CPUs, %s, Linux %s\n' "$(nproc)" "$cpu" "$(uname -r)"
    printf 'elapsed\t%s\n' "$elapsed"
    printf 'runs\t%s\t%s\n' "$runs" "$slow_runs"
    printf 'dd\t%s\t%s\n' "$dd_count" "$dd_short_count"
    printf 'large\t%s\n' "${#large[@]}"
    for row in "${rows[@]}"; do
        [[ $row == startup || $row == scripts || $row == parts || $row == kill ]] ||
            printf 'row\t%s\t%s\n' "$row" "${title[$row]}"
    done
    for why in "${left_out[@]}"; do printf 'left-out\t%s\n' "$why"; done
    printf 'strace\t%s\t%s\t%s\n' "${strace_label:-}" "$strace_action" "$strace_note"
} >"$tmp/meta.tsv"
python3 - "$times" "$tmp/meta.tsv" "$parts" <<'EOF'
import statistics, sys

samples = {}  # (row, column) -> {round: (wall, cpu)}
for line in open(sys.argv[1]):
    key, rnd, wall, user, system = line.rstrip("\n").split("\t")
    row, column = key.split("/")
    samples.setdefault((row, column), {})[int(rnd)] = (float(wall), float(user) + float(system))
meta = {"row": [], "left-out": []}
for line in open(sys.argv[2]):
    kind, *values = line.rstrip("\n").split("\t")
    if kind in ("row", "left-out"):
        meta[kind].append(values)
    else:
        meta[kind] = values

def median(row, column, which):
    runs = samples.get((row, column))
    return statistics.median(r[which] for r in runs.values()) if runs else None

def paired(row, column, base, which, op=lambda a, b: a / b):
    """The median over the rounds of op(cell, base) within each round."""
    a, b = samples.get((row, column)), samples.get((row, base))
    if not a or not b:
        return None
    values = [op(a[r][which], b[r][which]) for r in a if r in b]
    return statistics.median(values) if values else None

def ms(seconds):
    return f"{seconds * 1000:.1f} ms" if seconds >= 0.01 else f"{seconds * 1000:.2f} ms"

slow = {"verbose", "strace"}
columns = [("native", "native"), ("floor", "floor: its filter, no tracer"),
           ("allow", "allow-all filter"), ("sandbox3", "sandbox -C (3 calls)"),
           ("ptrace3", "sandbox -C (3 calls), ptrace supervisor"),
           ("sandbox-exec", "sandbox -C execve (+3)"),
           ("ptrace-exec", "sandbox -C execve (+3), ptrace supervisor"),
           ("sandbox300", f"sandbox -C ({meta['large'][0]} entries)"), ("verbose", "sandbox -v"),
           ("strace-seccomp", meta["strace"][0]), ("strace", "strace -f"),
           ("firejail", "firejail --seccomp")]
columns = [c for c in columns if any((r, c[0]) in samples for r, _ in meta["row"])]
rows = meta["row"]

def base_of(row, column):
    if column in slow and (row, "native-short") in samples:
        return "native-short"
    return "native"

def table(which, heading):
    print(f"**{heading}**")
    print()
    extra = ["sandbox -v / strace -f"] if which == 0 and any(
        (r, "verbose") in samples and (r, "strace") in samples for r, _ in rows) else []
    print("| workload | " + " | ".join([c[1] for c in columns] + extra) + " |")
    print("|---|" + "---|" * (len(columns) + len(extra)))
    for row, name in rows:
        cells = []
        for column, _ in columns:
            value = median(row, column, which)
            if value is None:
                cells.append("-")
                continue
            base = base_of(row, column)
            ratio = paired(row, column, base, which)
            mark = " †" if base == "native-short" else ""
            cells.append(f"{ms(value)} ({ratio:.2f}×){mark}")
        if extra:
            ratio = paired(row, "verbose", "strace", which)
            cells.append("-" if ratio is None else f"{ratio:.2f}×")
        print(f"| {name} | " + " | ".join(cells) + " |")
    print()

runs, slow_runs = meta["runs"]
dd_count, dd_short = meta["dd"]
if rows:
    table(0, "Wall time")
    table(1, "CPU time (user + system of the whole process tree)")
    print(f"Medians of {runs} runs per cell ({slow_runs} for `sandbox -v` and `strace -f`), "
          f"the runs of all cells interleaved round by round "
          f"(a row's cells next to each other, in a new order each round); "
          f"in parentheses the median over the rounds of the cell's ratio to native in the "
          f"same round.")
    if ("dd", "native-short") in samples:
        print(f"† dd shortened to count={dd_short} in that cell, against native at the same "
              f"count ({ms(median('dd', 'native-short', 0))}).")
    print("floor: the sandbox's own filter for the same 3 calls, installed by "
          "`bench/filter-exec` with no tracer (the calls it sends to a tracer fail there "
          "with ENOSYS). allow-all filter: a one-instruction SECCOMP_RET_ALLOW filter. "
          "firejail: `firejail --quiet --noprofile --seccomp`.")
    print()

if ("startup", "native") in samples:
    print("**Start-up**")
    print()
    print("| command | wall | ratio to /bin/true | CPU |")
    print("|---|---|---|---|")
    startup = [("native", "`/bin/true`"), ("kelp", "`kelp -c /bin/true`"),
               ("sandbox", "`kelp -c 'sandbox /bin/true'`"),
               ("sandbox-socket", "`kelp -c 'sandbox -C socket /bin/true'`"),
               ("sandbox-ptrace", "`kelp -c 'sandbox /bin/true'`, ptrace supervisor"),
               ("floor", "`filter-exec sandbox -C socket -- /bin/true`"),
               ("strace-seccomp", f"`strace -f --seccomp-bpf -e trace=socket "
                                  f"-e inject=socket:{meta['strace'][1]} /bin/true`"),
               ("firejail", "`firejail --quiet --noprofile --seccomp /bin/true`")]
    for column, name in startup:
        if ("startup", column) in samples:
            print(f"| {name} | {ms(median('startup', column, 0))} | "
                  f"{paired('startup', column, 'native', 0):.2f}× | "
                  f"{ms(median('startup', column, 1))} |")
    print()
    diff = lambda a, b: a - b
    for column, name in (("sandbox-socket", "sandbox -C socket"), ("sandbox", "sandbox")):
        if ("startup", column) in samples:
            print(f"The `{name}` command itself costs {ms(paired('startup', column, 'kelp', 0, diff))} "
                  f"of wall time and {ms(paired('startup', column, 'kelp', 1, diff))} of CPU per run "
                  f"(median over the rounds of its difference with `kelp -c /bin/true`).")
    print()

if ("scripts", "plain") in samples:
    print("**kelp scripts of 1000 commands**")
    print()
    print("| script | wall | per command, against `/bin/true` lines |")
    print("|---|---|---|")
    per_command = lambda a, b: (a - b) / 1000
    for column, name in (("plain", "1000 lines `/bin/true`"),
                         ("sandbox", "1000 lines `sandbox /bin/true`"),
                         ("sandbox-execve", "1000 lines `sandbox -C execve /bin/true`"),
                         ("sandbox-futex", "1000 lines `sandbox -C futex /bin/true` (a spin for the word)"),
                         ("ptrace", "1000 lines `sandbox /bin/true`, ptrace supervisor")):
        if ("scripts", column) in samples:
            extra = "-" if column == "plain" else \
                f"+{ms(paired('scripts', column, 'plain', 0, per_command))}"
            print(f"| {name} | {ms(median('scripts', column, 0))} | {extra} |")
    print()
    print(f"Medians of {slow_runs} runs of `kelp SCRIPT`; the cost per command is the "
          f"median over the rounds of the difference with the `/bin/true` script, over 1000.")
    print()

parts = [line.rstrip("\n").split("\t") for line in open(sys.argv[3]) if line.strip()]
if parts:
    print("**The parts of the start without ptrace** (`bench/start-parts`)")
    print()
    print("| step | per start | the part's own cost |")
    print("|---|---|---|")
    for name, total, part in parts:
        print(f"| {name} | {float(total):.3f} ms | {float(part):+.3f} ms |")
    print()
    print(f"Each step adds one part to the steps above it: a process that executes "
          f"`/bin/true`, a process between it and the caller (the init), the init's pid and "
          f"mount namespaces (and a user namespace when not root), a `/proc` of the "
          f"namespace, the program's Landlock domain, its filter with a listener sent to "
          f"the caller. Medians of {runs} rounds of 100 starts each, the steps interleaved.")
    print()

if ("kill", "native-0") in samples:
    print("**Kills**")
    print()
    print("| program | native | sandbox, not killed | killed, without ptrace | killed, ptrace supervisor |")
    print("|---|---|---|---|---|")
    for storm, name in (("0", "one blacklisted call"),
                        ("8", "8 threads forking for 20 ms, then the call")):
        cells = [ms(median("kill", f"native-{storm}", 0))]
        for column in ("alive", "notify", "ptrace"):
            key = f"{column}-{storm}"
            if ("kill", key) in samples:
                cells.append(f"{ms(median('kill', key, 0))}")
            else:
                cells.append("-")
        print(f"| {name} | " + " | ".join(cells) + " |")
    print()
    print("Wall times of the whole command (kelp's start included): the program "
          "`workload kill T` under `sandbox -C getppid` (killed at the call) and "
          "under `sandbox -C socket` (not killed), medians of the rounds. The report "
          "is written once every task of the program has died.")
    print()

if meta["strace"][2]:
    print(meta["strace"][2])
    print()
for (why,) in meta["left-out"]:
    print(f"Left out: {why}.")
print(f"Machine: {meta['machine'][0]}.")
print(f"Measured in {int(meta['elapsed'][0]) // 60} min {int(meta['elapsed'][0]) % 60} s.")
EOF
