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
// Stops are served a round at a time: every report the kernel holds is
// taken, each is decided, the verbose lines of the round are written, and
// only then is any task resumed. So no task waits behind an endless run of
// others, and no call runs before its line is out.
//
// Kernel behaviours relied on:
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
//   out the call; one with SIGKILL pending makes no further seccomp stop and
//   carries out no call its filter sends to the tracer.
// - The id of a traced task stays taken until its tracer has waited for its
//   end, except the id of a thread that executes, which it gives up for its
//   leader's without a report.
// - PTRACE_O_EXITKILL kills every tracee when the tracer thread exits, and
//   with it the shell; until the seize, the child's PR_SET_PDEATHSIG does
//   the same. Both are tied to the tracer thread, not to the shell process.
#include "supervisor.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <sys/mman.h>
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
#include <new>

#include "kelp-sys-utils.h"
#include "run/landlock-domain.h"
#include "program-start.h"
#include "stop-batch.h"
#include "run/stuck-tasks.h"
#include "run/task-status.h"
#include "run/trace-output.h"
#include "tracee-table.h"

namespace sandbox {

namespace {

constexpr int syscall_stop_signal = SIGTRAP | 0x80;
constexpr long trace_options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC |
                               PTRACE_O_EXITKILL | PTRACE_O_TRACEFORK |
                               PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE |
                               PTRACE_O_TRACESECCOMP;
constexpr size_t orig_rax_offset = offsetof(user, regs.orig_rax);
constexpr uint64_t execve_number = 59;

long now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000L + t.tv_nsec;
}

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

void signal_task(const Tracee &task, int signal);
bool may_output(const SyscallCall *calls, int count);

bool is_stop_signal(int signal)
{
    return signal == SIGSTOP || signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
}

// The handshake page, shared with the child across the fork.
class SharedHandshake {
public:
    SharedHandshake()
    {
        void *page = mmap(nullptr, sizeof(StartHandshake), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (page != MAP_FAILED)
            handshake_ = new (page) StartHandshake{};
    }
    ~SharedHandshake()
    {
        if (handshake_ != nullptr)
            munmap(handshake_, sizeof(StartHandshake));
    }
    SharedHandshake(const SharedHandshake &) = delete;
    SharedHandshake &operator=(const SharedHandshake &) = delete;
    StartHandshake *get() const { return handshake_; }

private:
    StartHandshake *handshake_ = nullptr;
};

class Supervisor {
public:
    explicit Supervisor(const Supervision &supervision)
        : s_(supervision), trace_(output_) {}
    ~Supervisor();
    Supervisor(const Supervisor &) = delete;
    Supervisor &operator=(const Supervisor &) = delete;

    bool start(const SeccompFilter &filter);
    void loop();

private:
    bool wait_until_ready(pid_t pid);
    void serve_round();
    void serve_stop(const Reported &report);
    void sweep();
    void on_stop(Tracee &tracee, int status);
    void on_syscall_stop(Tracee &tracee);
    void on_seccomp_stop(Tracee &tracee);
    void on_call_before_exec(Tracee &tracee, bool seccomp_stop);
    void judge_before_exec(Tracee &tracee, const SyscallCall *calls, int count);
    void on_event(Tracee &tracee, int event);
    void on_event_stop(Tracee &tracee, int signal);
    void on_end(pid_t pid, int status);
    void on_program_executed(pid_t pid);
    void on_created(pid_t creator, pid_t creator_group);
    Tracee *follow(pid_t pid);
    int resume_request() const;
    int read_call(pid_t pid, bool seccomp_stop, SyscallCall calls[2], bool *entry);
    Verdict decide(pid_t caller, const SyscallCall *calls, int count, bool blind_spot_only);
    bool owns(const Target &target, pid_t caller);
    void enforce(Tracee &tracee, const Verdict &verdict, bool call_may_output);
    bool refuse(Tracee &tracee, int error);
    void stop_unreadable(const Tracee &tracee);
    uint64_t trace_number_at(pid_t pid);
    void resume(pid_t pid, int signal, bool call_may_output = false);
    void flush_before_sleep();
    bool program_must_end();
    void kill_everything();
    bool outlived_the_kill();
    void report_kill(int32_t number);
    void report_kill_once_gone();
    void report_exec_failure(int status);
    void cannot_follow(pid_t pid);

    static bool give_up_waiting(void *self)
    {
        return static_cast<Supervisor *>(self)->program_must_end();
    }
    static void before_sleep(void *self)
    {
        static_cast<Supervisor *>(self)->flush_before_sleep();
    }
    static bool lines_pending(void *self)
    {
        return static_cast<Supervisor *>(self)->trace_.pending();
    }
    static bool is_seccomp_stop(int status)
    {
        return WIFSTOPPED(status) && (status >> 16) == PTRACE_EVENT_SECCOMP;
    }
    SleepHook hook() { return SleepHook{before_sleep, lines_pending, this}; }

    const Supervision &s_;
    TraceeTable tracees_;
    TraceOutput output_;
    VerboseTrace trace_;
    StopBatch round_;
    pid_t held_ = -1; // the task whose call waits for the lines to be written
    SharedHandshake handshake_;
    RunState state_ = RunState::preparing;
    Resume resume_ = Resume::to_next_filter_stop;
    DecideAt decide_at_ = DecideAt::entry_stops;
    bool syscall_info_ = true; // PTRACE_GET_SYSCALL_INFO works (Linux 5.3 and later)
    bool program_ended_ = false;
    bool kill_report_due_ = false; // a call killed; reported once all has gone
    int32_t killed_for_ = 0;       // that call
    bool proc_ok_ = false;     // /proc/PID shows the tasks this process knows as PID
    pid_t program_ = -1;
    pid_t exec_exit_of_ = -1;  // its next stop is the exit of the program's first exec
    int wake_up_ = -1;
    size_t since_sweep_ = 0; // reports served since every task was last asked
    long killed_at_ns_ = 0;
    bool fuse_aborted_ = false;
};

// Every so many reports (this many, or as many as there are tasks, so that
// a sweep costs at most one wait per report), every known task is asked
// for its own.
constexpr size_t sweep_every = 32;

Supervisor::~Supervisor()
{
    trace_.flush();
    if (wake_up_ >= 0)
        close(wake_up_);
}

// A child that will not run the program: killed and collected, before it
// is traced.
void abandon_child(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, __WALL);
}

// Waits for the child to say that it may be seized: its wake-up byte, or,
// where its filter refused the byte's write, its word in shared memory. A
// child that ends first has been collected (false).
bool Supervisor::wait_until_ready(pid_t pid)
{
    int timeout_ms = 1;
    for (;;) {
        if (handshake_.get()->ready.load(std::memory_order_acquire) != 0)
            return true;
        pollfd p{wake_up_, POLLIN, 0};
        int const n = poll(&p, 1, timeout_ms);
        if (n > 0 && (p.revents & POLLIN) != 0) {
            char byte;
            if (read(wake_up_, &byte, 1) == 1)
                continue; // its write is done: `ready` follows at once
        }
        if (n > 0 && (p.revents & (POLLHUP | POLLERR)) != 0 &&
            handshake_.get()->ready.load(std::memory_order_acquire) == 0) {
            waitpid(pid, nullptr, __WALL); // it ended before its exec
            return false;
        }
        if (n == 0 && timeout_ms < 64)
            timeout_ms *= 2;
    }
}

bool Supervisor::start(const SeccompFilter &filter)
{
    if (handshake_.get() == nullptr) {
        kelp_sys_error("sandbox: cannot start %s: ", s_.argv[0]);
        return false;
    }
    int channel[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
        kelp_sys_error("sandbox: cannot start %s: ", s_.argv[0]);
        return false;
    }
    proc_ok_ = proc_is_own_namespace();
    SeccompState const own_filters = seccomp_state(0);
    // From before the fork until the command ends the shell is not dumpable:
    // a program without CAP_SYS_PTRACE can then neither ptrace it, nor read
    // or write its memory (/proc/PID/mem, process_vm_readv/writev), nor take
    // its descriptors (pidfd_getfd); and the child starts as a copy that is
    // not dumpable either, out of reach until its filter is in place.
    if (s_.shell_dumpable)
        prctl(PR_SET_DUMPABLE, 0);
    StartPlan const plan{s_.argv, &filter, s_.shell_mask, getpid(), channel[1], handshake_.get()};
    pid_t const pid = fork();
    if (pid == 0)
        start_program(plan);
    int const fork_error = errno;
    close(channel[1]);
    wake_up_ = channel[0];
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
    if (!wait_until_ready(pid)) {
        int const error = handshake_.get()->confine_error.load(std::memory_order_acquire);
        if (error != 0)
            report_landlock_failure(s_.argv[0], error);
        return false;
    }
    if (ptrace(PTRACE_SEIZE, pid, nullptr, reinterpret_cast<void *>(trace_options)) != 0) {
        int const error = errno;
        abandon_child(pid);
        errno = error;
        kelp_sys_error("sandbox: cannot trace %s: ", s_.argv[0]);
        return false;
    }
    // The kernel, not the child, says whether the filter is in place: once
    // the child is dumpable, another process might write what it says.
    // (Where /proc is another namespace's, nothing it says of the child can
    // be trusted, and every call is judged by the tracer.)
    bool const filtered = proc_ok_ && has_more_filters(seccomp_state(pid), own_filters);
    decide_at_ = filtered ? DecideAt::filter_stops : DecideAt::entry_stops;
    resume_ = s_.verbose || !filtered || s_.policy->blind_spot() ? Resume::to_next_call
                                                                 : Resume::to_next_filter_stop;
    handshake_.get()->go.store(1, std::memory_order_release);
    return true;
}

void Supervisor::loop()
{
    for (;;) {
        if (!round_.wait_next(hook())) {
            if (errno == ETIMEDOUT && outlived_the_kill())
                continue;
            break; // ECHILD: nothing of the program is left (or what is, cannot die)
        }
        if (++since_sweep_ >= (tracees_.size() > sweep_every ? tracees_.size() : sweep_every) &&
            tracees_.size() > 1)
            sweep();
        serve_round();
        if (program_ended_ && state_ != RunState::killing) {
            // The program has ended: the stops its other tasks made before
            // are still judged (and a blacklisted call among them reported),
            // then whatever it leaves behind does not run on.
            round_.clear();
            sweep();
            serve_round();
            if (state_ != RunState::killing)
                kill_everything();
        }
        if (kill_report_due_)
            report_kill_once_gone();
    }
}

// Every task has SIGKILL, but one that has it pending may still be finishing
// a write (a writer woken on a pipe copies its data first): the report waits
// until every task has ended and been collected, so that nothing of the
// program comes after it; but not for ever, since a task in an
// uninterruptible wait may not end for a long time (see stuck-tasks.h: the
// FUSE connections of the tasks left are aborted meanwhile).
void Supervisor::report_kill_once_gone()
{
    kill_report_due_ = false;
    long const deadline = killed_at_ns_ + give_up_after_ms * 1000000L;
    long const abort_at = killed_at_ns_ + abort_fuse_after_ms * 1000000L;
    long pause_ns = 20 * 1000;
    for (;;) {
        int status = 0;
        // waitpid(-1, __WALL | __WNOTHREAD) here answers for this thread's
        // child and tracees only (see stop-batch.cc); ECHILD once all are
        // gone.
        pid_t const pid = waitpid(-1, &status, __WALL | __WNOTHREAD | WNOHANG);
        if (pid > 0) {
            Reported const report{pid, status};
            if (WIFSTOPPED(status))
                serve_stop(report); // killed again: it has not got there yet
            else
                on_end(pid, status);
            continue;
        }
        if (pid < 0 && errno == EINTR)
            continue;
        if (pid < 0 || now_ns() >= deadline)
            break;
        if (!fuse_aborted_ && now_ns() >= abort_at)
            outlived_the_kill();
        timespec const pause{0, pause_ns};
        nanosleep(&pause, nullptr);
        if (pause_ns < 1000 * 1000)
            pause_ns *= 2;
    }
    report_kill(killed_for_);
}

// Adds to the round the report of every known task that has one: the
// kernel's order (newest first) cannot keep an old task waiting longer
// than a sweep's interval.
void Supervisor::sweep()
{
    since_sweep_ = 0;
    pid_t const already = round_.size() > 0 ? round_[0].pid : -1;
    tracees_.for_each([&](Tracee &t) {
        if (t.pid != already)
            round_.take(t.pid);
    });
}

// Serves the reports of one round: the seccomp stops first (where the
// calls that kill are caught), then the other stops, then the ends, so that
// an end in the same round (the program's, which kills the rest) does not
// hide a call that was made.
void Supervisor::serve_round()
{
    for (size_t i = 0; i < round_.size(); ++i)
        if (is_seccomp_stop(round_[i].status))
            serve_stop(round_[i]);
    for (size_t i = 0; i < round_.size(); ++i)
        if (WIFSTOPPED(round_[i].status) && !is_seccomp_stop(round_[i].status))
            serve_stop(round_[i]);
    for (size_t i = 0; i < round_.size(); ++i) {
        Reported &r = round_[i];
        if (WIFEXITED(r.status) || WIFSIGNALED(r.status))
            on_end(r.pid, r.status);
    }
}

void Supervisor::serve_stop(const Reported &report)
{
    Tracee *tracee = follow(report.pid);
    if (tracee == nullptr)
        return;
    if (state_ == RunState::killing)
        signal_task(*tracee, SIGKILL);
    else
        on_stop(*tracee, report.status);
}

// Whether a task that is ours and cannot have executed (its id is its own)
// leads a thread group: tgkill with its id as both succeeds only then.
bool is_leader(pid_t pid)
{
    return tgkill(pid, pid, 0) == 0;
}

// The task of a stop, listed on its first stop (unless its creator's event
// listed it first). A leader is a thread group of its own; a thread's group
// is its creator's, which its creator's event tells.
Tracee *Supervisor::follow(pid_t pid)
{
    if (Tracee *known = tracees_.find(pid))
        return known;
    Tracee *tracee = tracees_.add(pid);
    if (tracee == nullptr) {
        cannot_follow(pid);
        return nullptr;
    }
    if (!is_leader(pid))
        tracee->tgid = 0;
    return tracee;
}

// A new task, told by its creator's fork, vfork or clone event (the event
// says nothing of CLONE_THREAD: a clone with SIGCHLD as its exit signal is
// a fork event, one with CLONE_VFORK a vfork event): a thread is listed
// with its creator's group, and let go if it was held at its first stop for
// want of it. Only a thread still alive in that group is listed: as a
// tracee it keeps its id until its end is waited for, while one that has
// ended already has given its id up to anyone. A process is listed as a
// leader at its first stop.
void Supervisor::on_created(pid_t creator, pid_t creator_group)
{
    unsigned long message = 0;
    if (ptrace(PTRACE_GETEVENTMSG, creator, nullptr, &message) != 0)
        return;
    pid_t const pid = static_cast<pid_t>(message);
    Tracee *task = tracees_.find(pid);
    if (task == nullptr) {
        if (tgkill(creator_group, pid, 0) != 0)
            return; // a process, or gone
        task = tracees_.add(pid);
        if (task == nullptr) {
            cannot_follow(pid);
            return;
        }
        task->tgid = creator_group;
        return;
    }
    if (task->tgid == 0)
        task->tgid = creator_group;
    if (task->held) {
        // Its first stop showed no call: nothing of it waits for the lines.
        task->held = false;
        ptrace(static_cast<__ptrace_request>(resume_request()), pid, nullptr, nullptr);
    }
}

void signal_task(const Tracee &task, int signal)
{
    // A thread whose group is not known yet is held at its first stop:
    // alive, with its own id.
    if (task.tgid == 0)
        kill(task.pid, signal);
    else
        tgkill(task.tgid, task.pid, signal);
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
    if (tracee.has_refused) {
        // The exit of a call refused at its entry: after an entry stop the
        // next system-call stop is always that call's exit (only seccomp
        // and event stops come between). Its number goes back, so that the
        // call reads the same in every mode.
        uint64_t const number = tracee.refused;
        tracee.has_refused = false;
        ptrace(PTRACE_POKEUSER, pid, reinterpret_cast<void *>(orig_rax_offset),
               reinterpret_cast<void *>(number));
        if (s_.verbose)
            trace_.add(static_cast<int32_t>(number));
        resume(pid, 0);
        return;
    }
    if (state_ == RunState::preparing) {
        on_call_before_exec(tracee, false);
        return;
    }
    bool const exec_exit = pid == exec_exit_of_;
    if (exec_exit)
        exec_exit_of_ = -1;

    bool const filter_judges = decide_at_ == DecideAt::filter_stops && !s_.policy->blind_spot();
    if (filter_judges && (!s_.verbose || exec_exit)) {
        resume(pid, 0);
        return;
    }
    SyscallCall calls[2];
    bool entry = false;
    int const count = read_call(pid, false, calls, &entry);
    if (count == 0) {
        stop_unreadable(tracee);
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
    if (filter_judges) {
        // The filter judges every call, and refuses at its own stop; but a
        // call that kills is killed here already, at its entry: should the
        // program end before the call's seccomp stop, the rest would be
        // killed first, and the call would go unreported.
        Verdict const verdict = decide(pid, calls, count, false);
        if (verdict.action == Action::kill)
            enforce(tracee, verdict, false);
        else
            resume(pid, 0, may_output(calls, count));
        return;
    }
    enforce(tracee, decide(pid, calls, count, decide_at_ == DecideAt::filter_stops),
            may_output(calls, count));
}

void Supervisor::on_seccomp_stop(Tracee &tracee)
{
    if (state_ == RunState::preparing) {
        on_call_before_exec(tracee, true);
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
        stop_unreadable(tracee);
        return;
    }
    enforce(tracee, decide(tracee.pid, calls, count, false), may_output(calls, count));
}

// Before the program's exec the child runs the sandbox's code, whose only
// calls after the seize are the exec (which execvp may try in several
// places) and, should it fail, the exit. Anything else is not the
// sandbox's code and is judged like the program's. Its calls stop here at
// the seccomp stops of its filter or, without one, at their entry and exit
// stops; none gets a verbose line (they are the sandbox's own).
void Supervisor::on_call_before_exec(Tracee &tracee, bool seccomp_stop)
{
    SyscallCall calls[2];
    bool entry = seccomp_stop;
    int const count = read_call(tracee.pid, seccomp_stop, calls, &entry);
    if (count == 0) {
        stop_unreadable(tracee);
        return;
    }
    if (!entry) {
        resume(tracee.pid, 0);
        return;
    }
    judge_before_exec(tracee, calls, count);
}

void Supervisor::judge_before_exec(Tracee &tracee, const SyscallCall *calls, int count)
{
    if (tracee.pid == program_ && count == 1 && calls[0].arch == AUDIT_ARCH_X86_64 &&
        calls[0].nr == execve_number) {
        resume(tracee.pid, 0);
        return;
    }
    if (handshake_.get()->exec_error.load(std::memory_order_acquire) != 0) {
        // On its way out after a failed exec: it dies here instead, and the
        // error is reported at its end.
        signal_task(tracee, SIGKILL);
        return;
    }
    enforce(tracee, decide(tracee.pid, calls, count, false), may_output(calls, count));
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
        tracee.has_refused = false;
        tracee.tgid = tracee.pid;
        if (state_ == RunState::preparing && tracee.pid == program_)
            on_program_executed(tracee.pid);
        break;
    }
    case PTRACE_EVENT_FORK:
    case PTRACE_EVENT_VFORK:
    case PTRACE_EVENT_CLONE: {
        // Listing the new task may move every entry of the table.
        pid_t const pid = tracee.pid;
        on_created(pid, tracee.tgid);
        resume(pid, 0);
        return;
    }
    default:
        break;
    }
    resume(tracee.pid, 0);
}

void Supervisor::on_event_stop(Tracee &tracee, int signal)
{
    // A new thread whose group its creator's event has not told yet: it
    // waits here, where it can neither execute nor give up its id.
    if (tracee.tgid == 0) {
        tracee.held = true;
        return;
    }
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
    // Resumed from inside the exec, the program next stops at its exit.
    if (resume_ == Resume::to_next_call)
        exec_exit_of_ = pid;
}

void Supervisor::on_end(pid_t pid, int status)
{
    Tracee *tracee = tracees_.find(pid);
    // A leader's end is reported after every other thread of its group:
    // nothing of the group is left, whatever ids it still has listed.
    if (tracee != nullptr && tracee->tgid == pid)
        tracees_.remove_group(pid);
    else
        tracees_.remove(pid);
    if (pid != program_)
        return;
    if (state_ == RunState::preparing)
        report_exec_failure(status);
    program_ended_ = true;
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
        kill_everything();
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

// Whether the program is to end while its tasks wait for a line to be
// written: a signal is pending that its default action turns into the end
// of the program (Ctrl-C, Ctrl-\), or the program is gone. If so,
// everything is killed.
bool Supervisor::program_must_end()
{
    bool must_end = program_ended_ || (proc_ok_ && ends_on_pending_signal(program_)) ||
                    (proc_ok_ && held_ > 0 && ends_on_pending_signal(held_));
    if (must_end)
        kill_everything();
    return must_end;
}

void Supervisor::kill_everything()
{
    if (state_ != RunState::killing) {
        killed_at_ns_ = StopBatch::now_ns();
        round_.set_deadline(killed_at_ns_ + abort_fuse_after_ms * 1000000L);
    }
    state_ = RunState::killing;
    tracees_.for_each([](Tracee &t) { signal_task(t, SIGKILL); });
}

// Tasks still there a while after the kill are stuck in the kernel (see
// stuck-tasks.h): first their FUSE connections are aborted and they get a
// while more; then true no longer, and the command ends without them (they
// never run the program's code again, SIGKILL being pending).
bool Supervisor::outlived_the_kill()
{
    if (fuse_aborted_)
        return false;
    fuse_aborted_ = true;
    FuseConnections connections;
    tracees_.for_each([&](Tracee &t) { connections.add_task(t.pid); });
    connections.abort();
    round_.set_deadline(killed_at_ns_ + give_up_after_ms * 1000000L);
    return true;
}

void Supervisor::report_kill(int32_t number)
{
    trace_.flush();
    write_kill_report(output_, number);
}

void Supervisor::report_exec_failure(int status)
{
    StartHandshake const &handshake = *handshake_.get();
    int error = handshake.exec_error.load(std::memory_order_acquire);
    // An exec that fails past the point of no return (a broken executable)
    // ends the process with SIGSEGV instead of returning.
    if (error == 0 && handshake.exec_started.load(std::memory_order_acquire) != 0 &&
        WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV)
        error = ENOEXEC;
    if (error != 0) {
        trace_.flush();
        write_exec_error(output_, error);
    }
}

void Supervisor::cannot_follow(pid_t pid)
{
    int const error = errno;
    kill(pid, SIGKILL); // it has just reported a stop, and its id is still taken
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
