// The kernel-side filter: a classic-BPF program over seccomp_data.
//
// The kernel runs every filter stacked on a task and takes the strongest
// action among their answers (KILL, then TRAP, ERRNO, USER_NOTIF, TRACE,
// LOG, ALLOW), so a refusal made here cannot be undone by a filter of the
// program's own, and a TRACE reaches the tracer unless a filter of the
// program answers ERRNO, TRAP or KILL, which stop the call as well.
#include "seccomp-filter.h"

#include "argument-checks.h"
#include "bpf-emitter.h"

#include <assert.h>
#include <errno.h>
#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sandbox {
namespace {

// The longest forward jump a conditional jump can take; longer ones go
// through an unconditional BPF_JA, whose offset has 32 bits.
constexpr unsigned max_short_jump = 255;

// What the filter does with one number.
enum class Class : uint8_t {
    allow,
    trace,         // the tracer kills
    enosys,        // clone3
    eperm,         // io_uring or AIO, where the policy refuses it
    clone_check,   // EPERM with CLONE_UNTRACED
    seccomp_check, // EPERM when it would create a listener
    ioctl_check,   // EPERM for TIOCSTI, TIOCLINUX and TIOCSETD
    ioctl_check_background, // the same, and for TIOCSPGRP and TIOCNOTTY
    setpgid_check, // EPERM for a group other than 0 (a command in the background)
    self_task,     // ALLOW when the first argument is 0 (the caller), else to the supervisor
    self_process,  // setpriority: ALLOW for PRIO_PROCESS 0, else to the supervisor
    self_io,       // ioprio_set: ALLOW for IOPRIO_WHO_PROCESS 0, else to the supervisor
    socketcall,    // TRACE for the blacklisted calls it stands for
    ipc,           // likewise
};

Class native_class(const Policy &policy, int32_t number) {
    if (policy.blacklisted(number))
        return Class::trace;
    switch (number) {
    case clone3_number:
        return Class::enosys;
    case clone_number:
        return Class::clone_check;
    case seccomp_number:
        return Class::seccomp_check;
    case ioctl_number:
        return policy.refuses_terminal_control() ? Class::ioctl_check_background
                                                  : Class::ioctl_check;
    case setpgid_number:
        return policy.refuses_terminal_control() ? Class::setpgid_check : Class::allow;
    case setsid_number:
        return policy.refuses_terminal_control() ? Class::eperm : Class::allow;
    case io_uring_setup_number:
    case io_uring_enter_number:
    case io_uring_register_number:
        return policy.refuses_io_uring() ? Class::eperm : Class::allow;
    case io_setup_number:
    case io_submit_number:
        return policy.refuses_aio() ? Class::eperm : Class::allow;
    case prlimit64_number:
    case sched_setparam_number:
    case sched_setscheduler_number:
    case sched_setattr_number:
    case sched_setaffinity_number:
        return Class::self_task;
    case setpriority_number:
        return Class::self_process;
    case ioprio_set_number:
        return Class::self_io;
    default:
        return Class::allow;
    }
}

// The socketcall and ipc selectors (their first argument) whose call is
// blacklisted.
struct Selectors {
    uint32_t values[32];
    unsigned count = 0;
};

void blacklisted_selectors(const Policy &policy, bool ipc, Selectors &out) {
    // ipc's calls all lie below 32 (in the low 16 bits; the rest is a
    // version).
    uint32_t const first = ipc ? 0 : socketcall_first;
    uint32_t const last = ipc ? 31 : socketcall_last;
    for (uint32_t v = first; v <= last; ++v) {
        int32_t const meaning = ipc ? ipc_meaning(v) : socketcall_meaning(v);
        if (meaning != i386_no_counterpart && policy.blacklisted(meaning))
            out.values[out.count++] = v;
    }
}

Class i386_class(const Policy &policy, uint32_t nr, const Selectors &sockets,
                 const Selectors &ipcs) {
    int32_t const meaning = i386_meaning(nr);
    switch (meaning) {
    case i386_no_counterpart:
        return Class::allow;
    case i386_socketcall:
        return sockets.count != 0 ? Class::socketcall : Class::allow;
    case i386_ipc:
        return ipcs.count != 0 ? Class::ipc : Class::allow;
    default:
        return native_class(policy, meaning);
    }
}

// [0, filtered_range) cut into maximal intervals of one class: interval i
// starts at start[i] and ends where interval i + 1 starts.
struct Intervals {
    uint16_t start[filtered_range];
    Class cls[filtered_range];
    int count = 0;
};

template <typename ClassOf> void cut_intervals(ClassOf class_of, Intervals &out) {
    out.count = 0;
    for (int32_t nr = 0; nr < filtered_range; ++nr) {
        Class const c = class_of(nr);
        if (out.count == 0 || out.cls[out.count - 1] != c) {
            out.start[out.count] = static_cast<uint16_t>(nr);
            out.cls[out.count] = c;
            ++out.count;
        }
    }
}

// The multiplexers' checks, from the selectors the blacklist names: ipc's
// call is the low 16 bits of its first argument (the rest is a version).
ArgCheck multiplexer_check(const Selectors &selectors, uint32_t mask) {
    return selector_check(selectors.values, selectors.count, mask);
}

struct Checks {
    ArgCheck socketcall, ipc;
};

const ArgCheck *check_of(Class c, const Checks &checks) {
    switch (c) {
    case Class::clone_check:
        return &clone_untraced;
    case Class::seccomp_check:
        return &seccomp_listener;
    case Class::ioctl_check:
        return &ioctl_injection;
    case Class::ioctl_check_background:
        return &ioctl_injection_background;
    case Class::setpgid_check:
        return &setpgid_own_group;
    case Class::self_task:
        return &self_task_only;
    case Class::self_process:
        return &self_process_only;
    case Class::self_io:
        return &self_io_only;
    case Class::socketcall:
        return &checks.socketcall;
    case Class::ipc:
        return &checks.ipc;
    default:
        return nullptr;
    }
}

unsigned leaf_size(Class c, const Checks &checks) {
    const ArgCheck *check = check_of(c, checks);
    return check != nullptr ? emit_check(*check, nullptr) : 1;
}

void emit_leaf(Class c, const Checks &checks, Emitter &emit) {
    if (const ArgCheck *check = check_of(c, checks)) {
        emit_check(*check, &emit);
        return;
    }
    switch (c) {
    case Class::trace:
        emit.ret(emit.stop);
        break;
    case Class::enosys:
        emit.ret(SECCOMP_RET_ERRNO | ENOSYS);
        break;
    case Class::eperm:
        emit.ret(SECCOMP_RET_ERRNO | EPERM);
        break;
    default:
        emit.ret(SECCOMP_RET_ALLOW);
        break;
    }
}

int split(int lo, int hi) { return (lo + hi + 1) / 2; }

struct Tree {
    const Intervals &intervals;
    const Checks &checks;

    // Instructions of the search over intervals lo..hi: a leaf is its
    // class's code; a node is a comparison with the first number of its
    // right half, a BPF_JA where the left half is too long to jump over,
    // then both halves.
    unsigned size(int lo, int hi) const {
        if (lo == hi)
            return leaf_size(intervals.cls[lo], checks);
        int const mid = split(lo, hi);
        unsigned const left = size(lo, mid - 1);
        return 1 + (left > max_short_jump ? 1 : 0) + left + size(mid, hi);
    }

    // The search over intervals lo..hi, with the number in the accumulator.
    void emit(int lo, int hi, Emitter &out) const {
        if (lo == hi) {
            emit_leaf(intervals.cls[lo], checks, out);
            return;
        }
        int const mid = split(lo, hi);
        unsigned const left = size(lo, mid - 1);
        uint32_t const bound = intervals.start[mid];
        if (left <= max_short_jump) {
            // nr >= bound: over the left half to the right one.
            out.jump(BPF_JGE, bound, static_cast<uint8_t>(left), 0);
        } else {
            out.jump(BPF_JGE, bound, 0, 1);
            out.put(BPF_STMT(BPF_JMP | BPF_JA, left));
        }
        emit(lo, mid - 1, out);
        emit(mid, hi, out);
    }
};

// The fixed instructions around the two searches (see the layout below).
constexpr unsigned x86_64_head = 6;
constexpr unsigned i386_head = 5;

} // namespace

void build_seccomp_filter(const Policy &policy, SeccompFilter &out, uint32_t stop_action) {
    Selectors sockets, ipcs;
    blacklisted_selectors(policy, false, sockets);
    blacklisted_selectors(policy, true, ipcs);

    Intervals native, i386;
    cut_intervals([&](int32_t nr) { return native_class(policy, nr); }, native);
    cut_intervals([&](int32_t nr) { return i386_class(policy, static_cast<uint32_t>(nr), sockets, ipcs); },
                  i386);
    Checks const checks{multiplexer_check(sockets, no_mask), multiplexer_check(ipcs, 0xffff)};
    Tree const native_tree{native, checks};
    Tree const i386_tree{i386, checks};
    unsigned const native_size = native_tree.size(0, native.count - 1);
    unsigned const i386_size = i386_tree.size(0, i386.count - 1);
    out.decides_i386 = x86_64_head + native_size + i386_head + i386_size <= max_filter_length;

    Emitter emit{out, stop_action};
    // 0: x86-64 (and x32) calls go on at 3, any other at the i386 section.
    emit.load(offsetof(seccomp_data, arch));
    emit.jump(BPF_JEQ, AUDIT_ARCH_X86_64, 1, 0);
    emit.put(BPF_STMT(BPF_JMP | BPF_JA, 3 + native_size));
    // 3: numbers outside the range, compared unsigned (x32 numbers, negative
    // and huge ones), go to the tracer.
    emit.load(offsetof(seccomp_data, nr));
    emit.jump(BPF_JGE, static_cast<uint32_t>(filtered_range), 0, 1);
    emit.ret(stop_action);
    native_tree.emit(0, native.count - 1, emit);
    // The i386 section; calls of any other architecture go to the tracer.
    if (!out.decides_i386) {
        emit.ret(stop_action);
    } else {
        emit.jump(BPF_JEQ, AUDIT_ARCH_I386, 1, 0);
        emit.ret(stop_action);
        emit.load(offsetof(seccomp_data, nr));
        // No i386 call has a number this large.
        emit.jump(BPF_JGE, i386_table_size, 0, 1);
        emit.ret(SECCOMP_RET_ALLOW);
        i386_tree.emit(0, i386.count - 1, emit);
    }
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

int install_seccomp_listener(const SeccompFilter &filter) {
    sock_fprog program{filter.length, const_cast<sock_filter *>(filter.code)};
    // The kernel opens the listener close-on-exec.
    long fd = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program);
    if (fd < 0 && errno == EACCES && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
        fd = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program);
    return fd < 0 ? -1 : static_cast<int>(fd);
}

} // namespace sandbox
