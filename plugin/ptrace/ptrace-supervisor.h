// The supervisor with ptrace, as one record shared by its parts: the start
// of the program (seize-child.cc), the stops served by their kind
// (serve-stops.cc), the calls read and judged (judge-calls.cc), and the
// kill and its report (kill-program.cc). It forks the program, seizes it,
// and follows it and everything it creates from one stop to the next.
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
#ifndef SANDBOX_PTRACE_SUPERVISOR_H
#define SANDBOX_PTRACE_SUPERVISOR_H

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
#include "supervisor.h"

namespace sandbox __attribute__((visibility("hidden"))) {

constexpr int syscall_stop_signal = SIGTRAP | 0x80;
constexpr long trace_options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC |
                               PTRACE_O_EXITKILL | PTRACE_O_TRACEFORK |
                               PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE |
                               PTRACE_O_TRACESECCOMP;
constexpr size_t orig_rax_offset = offsetof(user, regs.orig_rax);
constexpr uint64_t execve_number = 59;

inline long now_ns()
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

// Sends a signal to one task of the program, through its thread group.
void signal_task(const Tracee &task, int signal);
// Whether any reading of a call may write where a line of the trace goes.
bool may_output(const SyscallCall *calls, int count);
// Whether a task that is ours and cannot have executed leads a thread group.
bool is_leader(pid_t pid);
// The arguments of the call a stopped task is in, as the kernel reads them.
bool kernel_arguments(pid_t tid, uint64_t (&args)[6]);
// A child that will not run the program: killed and collected.
void abandon_child(pid_t pid);

inline bool is_stop_signal(int signal)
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
    void kill_everything(pid_t caller = 0);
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

} // namespace sandbox

#endif
