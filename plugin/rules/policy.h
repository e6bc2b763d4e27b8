// The rules of one sandbox command, read alike by the kernel-side filter and
// by the tracer: the blacklist as a set, the calls that are always refused
// (and with which error), and the calls the kernel filter cannot see.
#ifndef SANDBOX_POLICY_H
#define SANDBOX_POLICY_H

#include <stddef.h>
#include <stdint.h>

#include "command/blacklist.h"
#include "syscall-abi.h"
#include "syscall-set.h"

namespace sandbox __attribute__((visibility("hidden"))) {

enum class Action : uint8_t {
    allow,  // the call goes on
    kill,   // blacklisted: everything of the program dies before the call
    refuse, // the call fails with `error` and the program goes on
    // The call acts on another task, a process group or a user (see
    // target_of): the supervisor, which knows the program's tree, lets it
    // go on for the tree's own and refuses it (EPERM) otherwise.
    confine,
};

// What a call that changes a process's limits, priority, scheduling,
// affinity or I/O priority acts on, beside the caller itself.
enum class TargetKind : uint8_t {
    none,  // the caller only, or nothing (the kernel refuses the call)
    task,  // the task whose id is `id`
    group, // the process group `id`; 0: the caller's own group
    user,  // every process of a user
};

struct Target {
    TargetKind kind = TargetKind::none;
    int32_t id = 0;
};

struct Verdict {
    Action action = Action::allow;
    int error = 0;      // for refuse
    int32_t number = 0; // the x86-64 number judged, for the kill report
    Target target;      // for confine
};

// The calls that would let the program escape the tracer, refused unless
// the blacklist names them (then they kill): clone with CLONE_UNTRACED
// (EPERM: its child could not be traced), clone3 (ENOSYS: its flags lie in
// memory that the filter cannot read and another thread may change; the C
// library then falls back to clone), seccomp creating a listener (EPERM: a
// SECCOMP_RET_USER_NOTIF answer outranks SECCOMP_RET_TRACE and would let a
// task of the program decide its own calls), ioctl TIOCSTI or TIOCLINUX
// (EPERM: they type into the shell's terminal) and ioctl TIOCSETD (EPERM:
// another line discipline, the null one say, leaves the terminal dead for
// the shell and for the shell behind it). The error, or 0.
// (io_uring is refused by the policy, which knows whether it must be.)
int refusal_error(const NativeCall &call);

// The x86-64 numbers of the refused calls: clone3 always, the others by
// their arguments.
inline constexpr int32_t ioctl_number = 16;
inline constexpr int32_t setpgid_number = 109;
inline constexpr int32_t setsid_number = 112;
inline constexpr int32_t clone_number = 56;
inline constexpr int32_t seccomp_number = 317;
inline constexpr int32_t clone3_number = 435;
inline constexpr int32_t io_uring_setup_number = 425;
inline constexpr int32_t io_uring_enter_number = 426;
inline constexpr int32_t io_uring_register_number = 427;

// Whether an x86-64 call does what some io_uring operation does too (an
// unlinkat, a connect, a read...): a ring would let the program do it
// without making the call.
bool io_uring_performs(int32_t number);

inline constexpr int32_t setpriority_number = 141;
inline constexpr int32_t sched_setparam_number = 142;
inline constexpr int32_t sched_setscheduler_number = 144;
inline constexpr int32_t sched_setaffinity_number = 203;
inline constexpr int32_t ioprio_set_number = 251;
inline constexpr int32_t prlimit64_number = 302;
inline constexpr int32_t sched_setattr_number = 314;

// What a call acts on besides the caller: the task of prlimit64,
// sched_setparam, sched_setscheduler, sched_setattr and sched_setaffinity
// (their first argument; 0 is the caller), the task, process group or user
// of setpriority and ioprio_set (the first argument says which, the second
// names it; 0 is the caller, its group, its user). Landlock keeps the
// calls that the kernel allows only where the caller may trace the target
// (migrate_pages, move_pages, process_madvise, kcmp, perf_event_open on a
// task, process_vm_readv...) to the program's tree; these ones the kernel
// allows on every process of the caller's user. The kernel takes these
// arguments as 32-bit values, and so does the filter.
Target target_of(const NativeCall &call);

// The kinds of target of setpriority and ioprio_set (their first argument).
inline constexpr uint32_t prio_process = 0;        // PRIO_PROCESS
inline constexpr uint32_t prio_pgrp = 1;           // PRIO_PGRP
inline constexpr uint32_t prio_user = 2;           // PRIO_USER
inline constexpr uint32_t ioprio_who_process = 1;  // IOPRIO_WHO_PROCESS
inline constexpr uint32_t ioprio_who_pgrp = 2;     // IOPRIO_WHO_PGRP
inline constexpr uint32_t ioprio_who_user = 3;     // IOPRIO_WHO_USER

// Whether an x86-64 call does what some Linux AIO command (IOCB_CMD_*) can
// do: io_submit would let the program do it without making the call.
bool aio_performs(int32_t number);

inline constexpr int32_t io_setup_number = 206;
inline constexpr int32_t io_submit_number = 209;

// Whether the kernel consults seccomp filters for this x86-64 call. Linux
// runs uretprobe (335) and uprobe (336) without them (they can only be
// called from the kernel's own trampolines).
bool filter_sees(int32_t number);

class Policy {
public:
    Policy() = default;
    ~Policy();
    Policy(const Policy &) = delete;
    Policy &operator=(const Policy &) = delete;

    // Takes the numbers of a blacklist: the one walk over its entries.
    // False when no memory could be had; the policy is then empty.
    bool build(Blacklist &blacklist);

    // Whether an x86-64 number is on the blacklist: a bitmap lookup inside
    // [0, filtered_range), a binary search outside it.
    bool blacklisted(int32_t number) const;

    // The decision for one call, whatever its ABI.
    Verdict judge(const SyscallCall &call) const;
    Verdict judge(const NativeCall &call) const;

    // The blacklisted numbers inside [0, filtered_range).
    const SyscallSet &in_range() const { return in_range_; }

    // Whether a blacklisted call is one the kernel filter does not see, so
    // that the tracer must stop at every call to enforce it.
    bool blind_spot() const { return blind_spot_; }

    // Whether io_uring_setup, io_uring_enter and io_uring_register are
    // refused (EPERM, so that programs fall back to system calls): when the
    // blacklist names a call that an io_uring operation performs as well.
    // Blacklisted themselves, they kill.
    bool refuses_io_uring() const { return refuses_io_uring_; }

    // Likewise for Linux AIO: io_setup and io_submit are refused (EPERM)
    // when the blacklist names a call that an AIO command performs.
    bool refuses_aio() const { return refuses_aio_; }

    // Whether the calls that would take the terminal from its foreground
    // group are refused too (EPERM): for a command that started outside its
    // terminal's foreground process group. The kernel lets a background
    // process that ignores or blocks SIGTTOU make any group of its session
    // the foreground one (ioctl TIOCSPGRP, tcsetpgrp), lets it join any
    // group of its session (setpgid with a group other than 0, a new one of
    // its own), and applies the terminal's job control only to a process
    // whose controlling terminal it is (setsid, ioctl TIOCNOTTY leave it):
    // each would let it read the line typed next at the shell's prompt.
    void refuse_terminal_control() { refuses_terminal_control_ = true; }
    bool refuses_terminal_control() const { return refuses_terminal_control_; }

private:
    SyscallSet in_range_;
    int32_t *others_ = nullptr; // sorted, without repeats
    size_t other_count_ = 0;
    bool blind_spot_ = false;
    bool refuses_io_uring_ = false;
    bool refuses_aio_ = false;
    bool refuses_terminal_control_ = false;
};

} // namespace sandbox

#endif
