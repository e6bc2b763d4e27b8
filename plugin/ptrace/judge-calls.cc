// A stopped task's call: read for its ABI, judged by the policy (and by
// whether its target is the program's own), then refused, killed or
// resumed, with the verbose lines out before a call that may write there.
#include "ptrace-supervisor.h"

namespace sandbox {

// The arguments of the call a stopped task is in, as the kernel reads them
// for its ABI: /proc/TID/syscall holds "NR ARG1 ... ARG6 SP PC".
bool kernel_arguments(pid_t tid, uint64_t (&args)[6])
{
    char path[40];
    snprintf(path, sizeof path, "/proc/%d/syscall", static_cast<int>(tid));
    int const fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[256];
    ssize_t const n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return false;
    text[n] = '\0';
    char *p = text;
    strtol(p, &p, 10); // the number
    for (uint64_t &arg : args) {
        char *end = nullptr;
        arg = strtoull(p, &end, 16);
        if (end == p)
            return false;
        p = end;
    }
    return true;
}

// Reads the call at an entry or seccomp stop: one reading, or two where the
// kernel does not tell the ABI. Returns 0 when the task is gone.
int Supervisor::read_call(pid_t pid, bool seccomp_stop, SyscallCall calls[2], bool *entry)
{
    if (syscall_info_) {
        __ptrace_syscall_info info{};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void *>(sizeof info), &info) > 0) {
            switch (info.op) {
            case PTRACE_SYSCALL_INFO_ENTRY:
                *entry = true;
                calls[0] = {info.arch, info.entry.nr, {}};
                memcpy(calls[0].args, info.entry.args, sizeof calls[0].args);
                return 1;
            case PTRACE_SYSCALL_INFO_SECCOMP:
                *entry = true;
                calls[0] = {info.arch, info.seccomp.nr, {}};
                memcpy(calls[0].args, info.seccomp.args, sizeof calls[0].args);
                return 1;
            case PTRACE_SYSCALL_INFO_EXIT:
                *entry = false;
                return 1;
            default:
                break; // not told: the registers say it
            }
        } else if (errno == EIO || errno == EINVAL) {
            syscall_info_ = false; // a kernel before 5.3
        } else {
            return 0;
        }
    }
    user_regs_struct regs{};
    if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0)
        return 0;
    // At an entry the kernel has set rax to -ENOSYS; an exit whose call
    // failed with ENOSYS reads as an entry too, and is judged once more
    // (its number was allowed at its entry, and it did nothing).
    *entry = seccomp_stop || regs.rax == static_cast<unsigned long long>(-ENOSYS);
    int count = possible_calls(regs, calls);
    if (*entry && count > 1) {
        // The kernel reads the arguments of the ABI the call came through;
        // where they fit both readings, both are judged.
        uint64_t args[6];
        if (proc_ok_ && kernel_arguments(pid, args)) {
            int const kept = readings_matching(calls, count, args);
            if (kept > 0)
                count = kept;
        }
    }
    return count;
}

// Judges every reading of a call: it kills if any reading kills, and is
// refused if any is refused; one that acts on a task, group or user outside
// the program's tree is refused. With blind_spot_only, only the x86-64 calls
// the kernel filter cannot see are judged (the filter judges the rest).
Verdict Supervisor::decide(pid_t caller, const SyscallCall *calls, int count, bool blind_spot_only)
{
    Verdict result;
    for (int i = 0; i < count; ++i) {
        NativeCall native{};
        if (!to_native(calls[i], &native))
            continue;
        if (blind_spot_only && filter_sees(native.number))
            continue;
        Verdict v = s_.policy->judge(native);
        if (v.action == Action::confine)
            v = owns(v.target, caller) ? Verdict{} : Verdict{Action::refuse, EPERM, v.number, {}};
        if (v.action == Action::kill)
            return v;
        if (v.action == Action::refuse && result.action == Action::allow)
            result = v;
    }
    return result;
}

// Whether a task or process group is the program's own: a task that this
// tracer traces and has not collected (so that its id is still its own), a
// group whose id is that of such a process (a group's id is its leader's,
// and a process can join only a group of its session that its parent or
// itself names: none outside the tree joins one the program made). The
// program starts in a group of the shell's; a user's processes are never
// all the program's. A new process is listed at its first stop, which may
// not have come yet when its creator names it: then the kernel says
// whether it is a tracee of this thread (waitid with __WNOTHREAD fails
// with ECHILD for any other task, and WNOWAIT takes no report away).
bool Supervisor::owns(const Target &target, pid_t caller)
{
    switch (target.kind) {
    case TargetKind::task: {
        if (tracees_.find(target.id) != nullptr)
            return true;
        siginfo_t info{};
        return target.id > 0 &&
               waitid(P_PID, static_cast<id_t>(target.id), &info,
                      WEXITED | WSTOPPED | WNOHANG | WNOWAIT | __WALL | __WNOTHREAD) == 0;
    }
    case TargetKind::group: {
        pid_t const group = target.id != 0 ? target.id : getpgid(caller);
        Tracee const *leader = group > 0 ? tracees_.find(group) : nullptr;
        return leader != nullptr && leader->tgid == group;
    }
    default:
        return false;
    }
}

void Supervisor::enforce(Tracee &tracee, const Verdict &verdict, bool call_may_output)
{
    if (verdict.action == Action::kill) {
        // Everything dies first; then, once it has gone (see loop), the
        // report, which may wait for a stopped terminal.
        kill_everything(tracee.pid);
        if (!kill_report_due_) {
            kill_report_due_ = true;
            killed_for_ = verdict.number;
        }
        return;
    }
    if (verdict.action == Action::refuse) {
        if (!refuse(tracee, verdict.error))
            stop_unreadable(tracee);
        else
            resume(tracee.pid, 0); // the call does not run
        return;
    }
    resume(tracee.pid, 0, call_may_output);
}

// A stop at which the call could not be read or refused: the call does not
// go on. ESRCH means the task is no longer stopped, which only SIGKILL does
// behind the tracer's back (another thread's exec, say): it is dying, and
// does not carry out the call. Otherwise it is killed, and its process with
// it.
void Supervisor::stop_unreadable(const Tracee &tracee)
{
    if (errno != ESRCH)
        signal_task(tracee, SIGKILL);
}

bool Supervisor::refuse(Tracee &tracee, int error)
{
    user_regs_struct regs{};
    if (ptrace(PTRACE_GETREGS, tracee.pid, nullptr, &regs) != 0)
        return false;
    uint64_t const number = regs.orig_rax;
    regs.orig_rax = static_cast<unsigned long long>(-1);
    regs.rax = static_cast<unsigned long long>(-static_cast<long long>(error));
    if (ptrace(PTRACE_SETREGS, tracee.pid, nullptr, &regs) != 0)
        return false;
    if (resume_ == Resume::to_next_call) {
        tracee.has_refused = true;
        tracee.refused = number;
    }
    return true;
}

// The verbose line of a stop: orig_rax as the kernel holds it, which is
// returned (or -1 where it cannot be read).
uint64_t Supervisor::trace_number_at(pid_t pid)
{
    errno = 0;
    long const number = ptrace(PTRACE_PEEKUSER, pid, reinterpret_cast<void *>(orig_rax_offset), nullptr);
    if (errno != 0)
        return static_cast<uint64_t>(-1);
    trace_.add(static_cast<int32_t>(number));
    return static_cast<uint64_t>(number);
}

// Whether any reading of a call may write where a line of the trace goes.
bool may_output(const SyscallCall *calls, int count)
{
    for (int i = 0; i < count; ++i)
        if (call_may_output(calls[i].nr))
            return true;
    return false;
}

int Supervisor::resume_request() const
{
    // Before its exec the child runs the sandbox's code: only the exec
    // event (and the calls its filter sends) matter there; without a filter
    // its calls are judged as they come, in case something else is running
    // there by then.
    bool const every_call = state_ == RunState::running ? resume_ == Resume::to_next_call
                                                        : decide_at_ == DecideAt::entry_stops;
    return every_call ? PTRACE_SYSCALL : PTRACE_CONT;
}

// Resumes a task. Each verbose line is out before the call it shows can
// put anything where the line goes: lines wait in the buffer only while
// the calls let run since cannot (and go out before the tracer sleeps).
// Should the terminal's output be stopped meanwhile, the wait ends when the
// program is to die anyway (Ctrl-C, say): it is killed, and the call never
// runs.
void Supervisor::resume(pid_t pid, int signal, bool call_may_output)
{
    if (call_may_output && trace_.pending()) {
        WaitCheck const check{give_up_waiting, this};
        held_ = pid;
        trace_.flush(&check);
        held_ = -1;
        if (state_ == RunState::killing)
            return;
    }
    // A failure means the task is gone; its end is reported by a wait.
    ptrace(static_cast<__ptrace_request>(resume_request()), pid, nullptr,
           reinterpret_cast<void *>(static_cast<long>(signal)));
}

void Supervisor::flush_before_sleep()
{
    WaitCheck const check{give_up_waiting, this};
    trace_.flush(&check);
}

} // namespace sandbox
