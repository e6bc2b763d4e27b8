// The kernel-side filter: a classic-BPF program over seccomp_data.
#include "seccomp-filter.h"

#include <assert.h>
#include <errno.h>
#include <linux/audit.h>
#include <linux/seccomp.h>
#include <stdint.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

namespace sandbox {
namespace {

// The longest forward jump a conditional jump can take; longer ones go
// through an unconditional BPF_JA, whose offset has 32 bits.
constexpr unsigned max_short_jump = 255;

// [0, filtered_range) cut into maximal intervals of equal verdict: interval
// i starts at start[i] and ends where interval i + 1 starts; verdicts
// alternate, beginning with first_blocked.
struct Intervals {
    uint16_t start[filtered_range];
    int count = 0;
    bool first_blocked = false;

    bool blocked(int i) const { return first_blocked != ((i & 1) != 0); }
};

void cut_intervals(const SyscallSet &set, Intervals &out) {
    out.first_blocked = set.contains(0);
    out.start[0] = 0;
    out.count = 1;
    for (int32_t nr = 1; nr < filtered_range; ++nr)
        if (set.contains(nr) != set.contains(nr - 1))
            out.start[out.count++] = static_cast<uint16_t>(nr);
}

int split(int lo, int hi) { return (lo + hi + 1) / 2; }

// Instructions of the search over intervals lo..hi: a leaf is one return; a
// node is a comparison with the first number of its right half, a BPF_JA
// where the left half is too long to jump over, then both halves.
unsigned tree_size(const Intervals &intervals, int lo, int hi) {
    if (lo == hi)
        return 1;
    int mid = split(lo, hi);
    unsigned left = tree_size(intervals, lo, mid - 1);
    unsigned right = tree_size(intervals, mid, hi);
    return 1 + (left > max_short_jump ? 1 : 0) + left + right;
}

struct Emitter {
    SeccompFilter &out;
    unsigned pos = 0;

    void put(sock_filter insn) {
        assert(pos < max_filter_length);
        out.code[pos++] = insn;
    }
};

// Emits the search over intervals lo..hi, with the number in the accumulator.
void emit_tree(const Intervals &intervals, int lo, int hi, Emitter &emit) {
    if (lo == hi) {
        emit.put(BPF_STMT(BPF_RET | BPF_K, intervals.blocked(lo) ? SECCOMP_RET_TRACE
                                                                 : SECCOMP_RET_ALLOW));
        return;
    }
    int mid = split(lo, hi);
    unsigned left = tree_size(intervals, lo, mid - 1);
    uint32_t bound = intervals.start[mid];
    if (left <= max_short_jump) {
        // nr >= bound: over the left half to the right one.
        emit.put(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, bound, static_cast<uint8_t>(left), 0));
    } else {
        emit.put(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, bound, 0, 1));
        emit.put(BPF_STMT(BPF_JMP | BPF_JA, left));
    }
    emit_tree(intervals, lo, mid - 1, emit);
    emit_tree(intervals, mid, hi, emit);
}

} // namespace

void build_seccomp_filter(const SyscallSet &blocked, SeccompFilter &out) {
    Intervals intervals;
    cut_intervals(blocked, intervals);

    Emitter emit{out};
    // 0: another architecture (i386 through int $0x80) goes to the tracer.
    emit.put(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    emit.put(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 2));
    // 2: numbers outside the range, compared unsigned: x32 numbers, negative
    // and huge ones.
    emit.put(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    emit.put(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, static_cast<uint32_t>(filtered_range), 0, 1));
    emit.put(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
    // 5: calls that would create a process the tracer cannot follow, unless
    // the blacklist names them. clone3 keeps its flags in memory the filter
    // cannot read: it fails with ENOSYS, and callers fall back to clone.
    if (!blocked.contains(SYS_clone3)) {
        emit.put(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1));
        emit.put(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS));
    }
    // clone with CLONE_UNTRACED is refused; any other clone is allowed.
    if (!blocked.contains(SYS_clone)) {
        emit.put(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 4));
        emit.put(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
        emit.put(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_UNTRACED, 0, 1));
        emit.put(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
        emit.put(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }
    // Then the search over the numbers of the range.
    emit_tree(intervals, 0, intervals.count - 1, emit);
    out.length = static_cast<unsigned short>(emit.pos);
}

bool install_seccomp_filter(const SeccompFilter &filter) {
    sock_fprog program{filter.length, const_cast<sock_filter *>(filter.code)};
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0)
        return true;
    // Without CAP_SYS_ADMIN the kernel demands no_new_privs first.
    if (errno != EACCES)
        return false;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

} // namespace sandbox
