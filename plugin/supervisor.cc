// The supervisor: forks the program, seizes it, and follows it and
// everything it creates from one stop to the next.
//
// Every stop is handled by its kind, as the wait status and the kernel tell
// it, never by guessing from a task's history: a system-call stop, a seccomp
// stop, an event stop, a PTRACE_EVENT_STOP (a new task's first stop or a
// group stop), or a signal on its way to the program. The one task with a
// history is the program's first process before its exec, which runs the
// sandbox's own code.
//
// Kernel behaviours relied on:
// - waitpid(-1, __WALL | __WNOTHREAD) in the thread that forked the program
//   reports exactly that child and the tasks this thread traces, never
//   another child of the shell; ECHILD says that all of them are gone.
// - With PTRACE_SEIZE, a task created under PTRACE_O_TRACEFORK/VFORK/CLONE
//   starts traced with a PTRACE_EVENT_STOP trap, which no signal can
//   discard (a SIGCONT does discard the SIGSTOP that PTRACE_ATTACH queues
//   instead). A group stop is a PTRACE_EVENT_STOP with the stop signal;
//   after PTRACE_LISTEN the task stays stopped and the tracer hears of a
//   SIGCONT through another PTRACE_EVENT_STOP, with SIGTRAP.
// - At the entry of a call the ptrace entry stop comes first, then the
//   seccomp filters run (Linux 4.8 and later); a SECCOMP_RET_TRACE stop
//   therefore follows the entry stop of the same call.
// - A tracer skips a call by setting orig_rax to -1 at its entry or seccomp
//   stop; rax then is what the call returns.
// - A task killed with SIGKILL at an entry or seccomp stop does not carry
//   out the call.
// - PTRACE_O_EXITKILL kills every tracee when the tracer thread exits, and
//   with it the shell; until the seize, the child's PR_SET_PDEATHSIG does
//   the same. Both are tied to the tracer thread, not to the shell process.
#include "supervisor.h"

#include <fcntl.h>
#include <libaudit.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelp-sys-utils.h"
#include "program-start.h"
#include "tracee-table.h"

namespace sandbox {

namespace {

constexpr int syscall_stop_signal = SIGTRAP | 0x80;
constexpr long trace_options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC |
                               PTRACE_O_EXITKILL | PTRACE_O_TRACEFORK |
                               PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE |
                               PTRACE_O_TRACESECCOMP;
constexpr size_t orig_rax_offset = offsetof(user, regs.orig_rax);

// How the program's process is in the supervision.
enum class RunState {
    preparing, // forked, not yet executed the program: the sandbox's own code
    running,   // the program runs
    killing,   // everything left is being killed
};

// What a resumed task runs to.
enum class Resume {
    to_next_call,        // PTRACE_SYSCALL: the entry and exit of every call
    to_next_filter_stop, // PTRACE_CONT: only the calls the filter sends
};

// Where calls are judged.
enum class DecideAt {
    filter_stops, // the filter is in place: at its TRACE stops
    entry_stops,  // no filter: at every entry stop
};

// While stops come this soon after the tracer starts waiting for them, the
// tracer waits for the next one a while without sleeping, but only after
// this many in a row.
constexpr long spin_ns = 100 * 1000;
constexpr int quick_to_spin = 2;

long now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000L + t.tv_nsec;
}

bool is_stop_signal(int signal)
{
    return signal == SIGSTOP || signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
}

// The verbose trace: lines gather while stops come in quick succession and
// go out in one write before the tracer waits for the program.
class VerboseTrace {
public:
    ~VerboseTrace() { flush(); }
    void add(int32_t number)
    {
        if (length_ + line_room > sizeof buffer_)
            flush();
        int const n = snprintf(buffer_ + length_, sizeof buffer_ - length_,
                               "Caught syscall %i\n", number);
        if (n > 0)
            length_ += static_cast<size_t>(n);
    }
    bool pending() const { return length_ != 0; }
    void flush()
    {
        if (length_ != 0)
            fwrite(buffer_, 1, length_, stderr);
        length_ = 0;
    }

private:
    static constexpr size_t line_room = 32;
    char buffer_[4096];
    size_t length_ = 0;
};

class Supervisor {
public:
    explicit Supervisor(const Supervision &supervision) : s_(supervision) {}
    ~Supervisor();
    Supervisor(const Supervisor &) = delete;
    Supervisor &operator=(const Supervisor &) = delete;

    bool start(const SeccompFilter &filter);
    void loop();

private:
    pid_t wait_next(int *status);
    void on_stop(Tracee &tracee, int status);
    void on_syscall_stop(Tracee &tracee);
    void on_seccomp_stop(Tracee &tracee);
    void on_event(Tracee &tracee, int event);
    void on_event_stop(Tracee &tracee, int signal);
    void on_end(pid_t pid);
    void on_program_executed(pid_t pid);
    int read_call(pid_t pid, bool seccomp_stop, SyscallCall calls[2], bool *entry);
    Verdict decide(const SyscallCall *calls, int count, bool blind_spot_only) const;
    void enforce(Tracee &tracee, const Verdict &verdict);
    bool refuse(Tracee &tracee, int error);
    void stop_unreadable(pid_t pid);
    void trace_number_at(pid_t pid);
    void resume(pid_t pid, int signal);
    void kill_everything();
    void report_kill(int32_t number);
    void report_exec_failure();
    void cannot_follow(pid_t pid);

    const Supervision &s_;
    TraceeTable tracees_;
    VerboseTrace trace_;
    RunState state_ = RunState::preparing;
    Resume resume_ = Resume::to_next_filter_stop;
    DecideAt decide_at_ = DecideAt::entry_stops;
    bool syscall_info_ = true; // PTRACE_GET_SYSCALL_INFO works (Linux 5.3 and later)
    pid_t program_ = -1;
    pid_t exec_exit_of_ = -1;  // its next stop is the exit of the program's first exec
    int channel_ = -1;
    int quick_stops_ = 0; // stops in a row that came within spin_ns
};

Supervisor::~Supervisor()
{
    trace_.flush();
    if (channel_ >= 0)
        close(channel_);
}

// A child that will not run the program: killed and collected, before it
// is traced.
void abandon_child(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, __WALL);
}

bool Supervisor::start(const SeccompFilter &filter)
{
    int channel[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
        kelp_sys_error("sandbox: cannot start %s: ", s_.argv[0]);
        return false;
    }
    StartPlan const plan{s_.argv, &filter, s_.shell_mask, getpid(), channel[1], !s_.shell_dumpable};
    pid_t const pid = fork();
    if (pid == 0)
        start_program(plan);
    int const fork_error = errno;
    close(channel[1]);
    channel_ = channel[0];
    if (pid < 0) {
        errno = fork_error;
        kelp_sys_error("sandbox: cannot start %s: ", s_.argv[0]);
        return false;
    }
    program_ = pid;

    // The child is ours and unreaped: it may be signalled from here on.
    if (tracees_.add(pid) == nullptr) {
        abandon_child(pid);
        errno = ENOMEM;
        kelp_sys_error("sandbox: cannot follow a new process: ");
        return false;
    }
    char message = 0;
    if (plan.make_traceable && (read(channel_, &message, 1) != 1 || message != ready_to_be_traced)) {
        abandon_child(pid);
        return false;
    }
    if (ptrace(PTRACE_SEIZE, pid, nullptr, reinterpret_cast<void *>(trace_options)) != 0) {
        int const error = errno;
        abandon_child(pid);
        errno = error;
        kelp_sys_error("sandbox: cannot trace %s: ", s_.argv[0]);
        return false;
    }
    // From here until the command ends the shell is not dumpable: a
    // program without CAP_SYS_PTRACE can then neither ptrace it, nor read
    // or write its memory (/proc/PID/mem, process_vm_readv/writev), nor
    // take its descriptors (pidfd_getfd). (Until the seize it was only as
    // reachable as before the command, with nothing of the program running.)
    if (s_.shell_dumpable)
        prctl(PR_SET_DUMPABLE, 0);
    message = go_on;
    // A failure means the child is gone; the wait reports it.
    (void)!write(channel_, &message, 1);
    return true;
}

pid_t Supervisor::wait_next(int *status)
{
    constexpr int flags = __WALL | __WNOTHREAD;
    long const started = now_ns();
    if (quick_stops_ >= quick_to_spin) {
        // Stops have been coming in quick succession: a short wait without
        // sleeping spares the tracer (and so the stopped task) a wake-up.
        do {
            pid_t const pid = waitpid(-1, status, flags | WNOHANG);
            if (pid != 0)
                return pid;
        } while (now_ns() - started < spin_ns);
        quick_stops_ = 0; // none came: back to sleeping until they are quick again
    } else if (trace_.pending()) {
        pid_t const pid = waitpid(-1, status, flags | WNOHANG);
        if (pid != 0)
            return pid;
    }
    // Nothing has stopped yet: the lines so far go out before the tracer
    // sleeps.
    trace_.flush();
    pid_t const pid = waitpid(-1, status, flags);
    if (now_ns() - started < spin_ns)
        ++quick_stops_;
    else
        quick_stops_ = 0;
    return pid;
}

void Supervisor::loop()
{
    for (;;) {
        int status = 0;
        pid_t const pid = wait_next(&status);
        if (pid < 0) {
            if (errno == EINTR)
                continue;
            break; // ECHILD: nothing of the program is left
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            on_end(pid);
            continue;
        }
        if (!WIFSTOPPED(status))
            continue;
        Tracee *tracee = tracees_.add(pid);
        if (tracee == nullptr) {
            cannot_follow(pid);
            continue;
        }
        if (state_ == RunState::killing) {
            kill(pid, SIGKILL);
            continue;
        }
        on_stop(*tracee, status);
    }
}

void Supervisor::on_stop(Tracee &tracee, int status)
{
    int const signal = WSTOPSIG(status);
    int const event = status >> 16;
    if (signal == syscall_stop_signal)
        on_syscall_stop(tracee);
    else if (event == PTRACE_EVENT_STOP)
        on_event_stop(tracee, signal);
    else if (event != 0)
        on_event(tracee, event);
    else
        resume(tracee.pid, signal); // a signal on its way to the program
}

void Supervisor::on_syscall_stop(Tracee &tracee)
{
    pid_t const pid = tracee.pid;
    if (tracee.refused >= 0) {
        // The exit of a call refused at its entry: after an entry stop the
        // next system-call stop is always that call's exit (only seccomp
        // and event stops come between). Its number goes back, so that the
        // call reads the same in every mode.
        long const number = tracee.refused;
        tracee.refused = -1;
        ptrace(PTRACE_POKEUSER, pid, reinterpret_cast<void *>(orig_rax_offset),
               reinterpret_cast<void *>(number));
        if (s_.verbose)
            trace_.add(static_cast<int32_t>(number));
        resume(pid, 0);
        return;
    }
    bool const exec_exit = pid == exec_exit_of_;
    if (exec_exit)
        exec_exit_of_ = -1;

    if (decide_at_ == DecideAt::filter_stops && !s_.policy->blind_spot()) {
        // The filter judges every call; this stop is only for the trace.
        if (s_.verbose && !exec_exit)
            trace_number_at(pid);
        resume(pid, 0);
        return;
    }
    SyscallCall calls[2];
    bool entry = false;
    int const count = read_call(pid, false, calls, &entry);
    if (count == 0) {
        stop_unreadable(pid);
        return;
    }
    if (!entry) {
        if (s_.verbose && !exec_exit)
            trace_number_at(pid);
        resume(pid, 0);
        return;
    }
    if (s_.verbose)
        trace_.add(static_cast<int32_t>(calls[0].nr));
    enforce(tracee, decide(calls, count, decide_at_ == DecideAt::filter_stops));
}

void Supervisor::on_seccomp_stop(Tracee &tracee)
{
    // The child's own exec (which may try several PATH entries) and the few
    // calls before it are the sandbox's, not the program's.
    if (state_ == RunState::preparing) {
        resume(tracee.pid, 0);
        return;
    }
    // Without the sandbox's filter every call was judged at its entry stop,
    // which comes first: this stop is from a filter of the program's own.
    if (decide_at_ == DecideAt::entry_stops) {
        resume(tracee.pid, 0);
        return;
    }
    SyscallCall calls[2];
    bool entry = true;
    int const count = read_call(tracee.pid, true, calls, &entry);
    if (count == 0) {
        stop_unreadable(tracee.pid);
        return;
    }
    enforce(tracee, decide(calls, count, false));
}

void Supervisor::on_event(Tracee &tracee, int event)
{
    switch (event) {
    case PTRACE_EVENT_SECCOMP:
        on_seccomp_stop(tracee);
        return;
    case PTRACE_EVENT_EXEC: {
        // A thread other than the leader executed: it took over the
        // leader's id, and its own id is gone without a report.
        unsigned long former = 0;
        if (ptrace(PTRACE_GETEVENTMSG, tracee.pid, nullptr, &former) == 0 &&
            static_cast<pid_t>(former) != tracee.pid)
            tracees_.remove(static_cast<pid_t>(former));
        tracee.refused = -1;
        if (state_ == RunState::preparing && tracee.pid == program_)
            on_program_executed(tracee.pid);
        break;
    }
    default:
        // fork, vfork, clone: the new task reports its own first stop.
        break;
    }
    resume(tracee.pid, 0);
}

void Supervisor::on_event_stop(Tracee &tracee, int signal)
{
    // A group stop: the program stays stopped, as it would without the
    // sandbox, until SIGCONT or SIGKILL.
    if (is_stop_signal(signal) && ptrace(PTRACE_LISTEN, tracee.pid, nullptr, nullptr) == 0)
        return;
    // A new task's first stop, or the end of a group stop.
    resume(tracee.pid, 0);
}

void Supervisor::on_program_executed(pid_t pid)
{
    state_ = RunState::running;
    // The child wrote whether its filter is in place before the exec.
    char filtered = 0;
    bool const filter = read(channel_, &filtered, 1) == 1 && filtered == 1;
    decide_at_ = filter ? DecideAt::filter_stops : DecideAt::entry_stops;
    resume_ = s_.verbose || !filter || s_.policy->blind_spot() ? Resume::to_next_call
                                                               : Resume::to_next_filter_stop;
    // Resumed from inside the exec, the program next stops at its exit.
    if (resume_ == Resume::to_next_call)
        exec_exit_of_ = pid;
}

void Supervisor::on_end(pid_t pid)
{
    tracees_.remove(pid);
    if (pid != program_)
        return;
    if (state_ == RunState::preparing)
        report_exec_failure();
    // Whatever the program leaves behind does not run on.
    if (state_ != RunState::killing)
        kill_everything();
}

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
        if (kernel_arguments(pid, args)) {
            int const kept = readings_matching(calls, count, args);
            if (kept > 0)
                count = kept;
        }
    }
    return count;
}

// Judges every reading of a call: it kills if any reading kills, and is
// refused if any is refused. With blind_spot_only, only the x86-64 calls
// the kernel filter cannot see are judged (the filter judges the rest).
Verdict Supervisor::decide(const SyscallCall *calls, int count, bool blind_spot_only) const
{
    Verdict result;
    for (int i = 0; i < count; ++i) {
        NativeCall native{};
        if (!to_native(calls[i], &native))
            continue;
        if (blind_spot_only && filter_sees(native.number))
            continue;
        Verdict const v = s_.policy->judge(native);
        if (v.action == Action::kill)
            return v;
        if (v.action == Action::refuse && result.action == Action::allow)
            result = v;
    }
    return result;
}

void Supervisor::enforce(Tracee &tracee, const Verdict &verdict)
{
    if (verdict.action == Action::kill) {
        // Everything dies first; then the report, which may block on a
        // stopped terminal.
        kill_everything();
        report_kill(verdict.number);
        return;
    }
    if (verdict.action == Action::refuse && !refuse(tracee, verdict.error)) {
        stop_unreadable(tracee.pid);
        return;
    }
    resume(tracee.pid, 0);
}

// A stop at which the call could not be read or refused: the call does not
// go on. ESRCH means the task is no longer stopped, which only SIGKILL does
// behind the tracer's back (another thread's exec, say): it is dying, and
// does not carry out the call. Otherwise it is killed, and its process with
// it.
void Supervisor::stop_unreadable(pid_t pid)
{
    if (errno != ESRCH)
        kill(pid, SIGKILL);
}

bool Supervisor::refuse(Tracee &tracee, int error)
{
    user_regs_struct regs{};
    if (ptrace(PTRACE_GETREGS, tracee.pid, nullptr, &regs) != 0)
        return false;
    long const number = static_cast<long>(regs.orig_rax);
    regs.orig_rax = static_cast<unsigned long long>(-1);
    regs.rax = static_cast<unsigned long long>(-static_cast<long long>(error));
    if (ptrace(PTRACE_SETREGS, tracee.pid, nullptr, &regs) != 0)
        return false;
    if (resume_ == Resume::to_next_call)
        tracee.refused = number;
    return true;
}

// The verbose line of a stop: orig_rax as the kernel holds it.
void Supervisor::trace_number_at(pid_t pid)
{
    errno = 0;
    long const number = ptrace(PTRACE_PEEKUSER, pid, reinterpret_cast<void *>(orig_rax_offset), nullptr);
    if (errno == 0)
        trace_.add(static_cast<int32_t>(number));
}

void Supervisor::resume(pid_t pid, int signal)
{
    // Before its exec the child runs the sandbox's code: only the exec
    // event matters there.
    bool const every_call = state_ == RunState::running && resume_ == Resume::to_next_call;
    // A failure means the task is gone; its end is reported by the next wait.
    ptrace(every_call ? PTRACE_SYSCALL : PTRACE_CONT, pid, nullptr,
           reinterpret_cast<void *>(static_cast<long>(signal)));
}

void Supervisor::kill_everything()
{
    state_ = RunState::killing;
    tracees_.for_each([](Tracee &t) { kill(t.pid, SIGKILL); });
}

void Supervisor::report_kill(int32_t number)
{
    trace_.flush();
    const char *name = audit_syscall_to_name(number, audit_detect_machine());
    if (name != nullptr)
        fprintf(stderr, "Blacklisted syscall: %s caught.\n", name);
    else
        fprintf(stderr, "Blacklisted syscall: %d caught.\n", number);
    fprintf(stderr, "Killing\n");
}

void Supervisor::report_exec_failure()
{
    // The child's end is closed: these reads do not wait.
    char filtered = 0;
    int error = 0;
    if (read(channel_, &filtered, 1) == 1 && read(channel_, &error, sizeof error) == sizeof error) {
        trace_.flush();
        fprintf(stderr, "Sandbox: error running command: %s\n", strerror(error));
    }
}

void Supervisor::cannot_follow(pid_t pid)
{
    int const error = errno;
    kill(pid, SIGKILL); // it has just reported a stop
    if (state_ == RunState::killing)
        return;
    kill_everything();
    trace_.flush();
    errno = error;
    kelp_sys_error("sandbox: cannot follow a new process: ");
}

} // namespace

void supervise(const Supervision &supervision)
{
    SeccompFilter filter;
    build_seccomp_filter(*supervision.policy, filter);
    Supervisor supervisor(supervision);
    if (supervisor.start(filter))
        supervisor.loop();
}

} // namespace sandbox
