// The traced run: a dedicated tracer thread forks the program and follows it
// and everything it creates from one stop to the next.
//
// Why a thread: waitpid(-1, __WALL | __WNOTHREAD) in the thread that forked
// the program reports exactly the program's processes and threads (its own
// child and every tracee), never another child of the shell, and ECHILD
// tells that all of them are gone. The thread blocks the signals that the
// shell handles, so the shell's handlers keep running on the shell's own
// thread.
#include "tracer.h"

#include <fcntl.h>
#include <libaudit.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kelp-sys-utils.h"
#include "seccomp-filter.h"
#include "syscall-identity.h"
#include "syscall-set.h"
#include "tracee-table.h"

namespace sandbox {

namespace {

constexpr int syscall_stop_signal = SIGTRAP | 0x80;
constexpr long trace_options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC |
                               PTRACE_O_EXITKILL | PTRACE_O_TRACEFORK |
                               PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE |
                               PTRACE_O_TRACESECCOMP;

// The calls that would create a process or thread that cannot be traced:
// clone with CLONE_UNTRACED, and clone3, whose flags lie in memory that
// another thread may change after they were read. The error they fail with,
// or 0.
constexpr int32_t clone_number = SYS_clone;
constexpr int32_t clone3_number = SYS_clone3;

int untraceable_call_error(const SyscallEntry &entry, int32_t number)
{
    if (number == clone_number && (entry.args[0] & CLONE_UNTRACED) != 0)
        return EPERM;
    if (number == clone3_number)
        return ENOSYS;
    return 0;
}

// The verbose trace. The lines of exit stops wait for the next entry stop
// (or any other output) and go out with it in one write: the program cannot
// write anything in between without entering a call first.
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
    void flush()
    {
        if (length_ != 0)
            fwrite(buffer_, 1, length_, stderr);
        length_ = 0;
    }

private:
    static constexpr size_t line_room = 32;
    char buffer_[512];
    size_t length_ = 0;
};

// Everything the tracer thread needs, prepared by the shell's thread.
struct Run {
    char **argv;
    Options *options;
    sigset_t shell_mask;       // the program starts with the shell's mask
    const SeccompFilter *filter; // null: stop at every call
};

// The state of one supervision, on the tracer thread.
class Supervisor {
public:
    explicit Supervisor(Run &run) : run_(run) {}
    void supervise();

private:
    pid_t start_program(int report_fd);
    bool filter_confirmed();
    void resume(pid_t pid, int signal);
    void on_stop(pid_t pid, int status);
    void on_syscall_stop(Tracee &tracee);
    void on_seccomp_stop(pid_t pid);
    void on_event(pid_t pid, int event);
    void on_signal_stop(pid_t pid, int signal);
    bool enforce(pid_t pid, const SyscallEntry &entry);
    void deny(pid_t pid, int error);
    void kill_report(int32_t number);
    void kill_everything();

    Run &run_;
    VerboseTrace trace_;
    TraceeTable tracees_;
    pid_t program_ = -1;
    int report_fd_ = -1;        // where the child tells whether its filter is in place
    bool started_ = false;      // the program's own exec has happened
    bool skip_exec_exit_ = false; // its exec's exit stop is still to come
    bool every_stop_ = true;    // resumed with PTRACE_SYSCALL, not PTRACE_CONT
    bool killing_ = false;      // everything left is being killed
};

pid_t Supervisor::start_program(int report_fd)
{
    pid_t const shell = getpid();
    pid_t const pid = fork();
    if (pid != 0)
        return pid;

    // The child. Should the shell die before the tracer holds the child,
    // the child dies too.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != shell)
        _exit(255);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    // Stop once, so that the tracer sets its options before the filter and
    // the program exist.
    raise(SIGSTOP);
    if (run_.filter != nullptr) {
        char const ok = install_seccomp_filter(*run_.filter) ? 1 : 0;
        if (write(report_fd, &ok, 1) != 1)
            _exit(255);
    }
    sigprocmask(SIG_SETMASK, &run_.shell_mask, nullptr);
    execvp(run_.argv[0], run_.argv);
    fprintf(stderr, "Sandbox: error running command: %s\n", strerror(errno));
    _exit(255);
}

// Whether the child reported its filter as installed.
bool Supervisor::filter_confirmed()
{
    char ok = 0;
    return read(report_fd_, &ok, 1) == 1 && ok == 1;
}

void Supervisor::resume(pid_t pid, int signal)
{
    // A failure means the tracee is gone; its end is reported by the next
    // wait.
    ptrace(every_stop_ && (started_ || pid != program_) ? PTRACE_SYSCALL : PTRACE_CONT,
           pid, nullptr, reinterpret_cast<void *>(static_cast<long>(signal)));
}

void Supervisor::kill_report(int32_t number)
{
    trace_.flush();
    const char *name = audit_syscall_to_name(number, audit_detect_machine());
    if (name != nullptr)
        fprintf(stderr, "Blacklisted syscall: %s caught.\n", name);
    else
        fprintf(stderr, "Blacklisted syscall: %d caught.\n", number);
    fprintf(stderr, "Killing\n");
}

void Supervisor::kill_everything()
{
    killing_ = true;
    tracees_.for_each([](Tracee &t) { kill(t.pid, SIGKILL); });
}

void Supervisor::deny(pid_t pid, int error)
{
    user_regs_struct regs;
    if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0)
        return;
    regs.orig_rax = static_cast<unsigned long long>(-1);
    regs.rax = static_cast<unsigned long long>(-static_cast<long long>(error));
    ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
}

// Matches a call entry against the blacklist and refuses the calls that
// would create an untraced process. False when everything is being killed.
bool Supervisor::enforce(pid_t pid, const SyscallEntry &entry)
{
    int32_t number = 0;
    if (!native_number(entry, &number))
        return true; // no such call here: it fails in the kernel
    if (is_blacklisted(run_.options->blacklist, number)) {
        kill_report(number);
        kill_everything();
        return false;
    }
    if (int const error = untraceable_call_error(entry, number); error != 0)
        deny(pid, error);
    return true;
}

void Supervisor::on_syscall_stop(Tracee &tracee)
{
    pid_t const pid = tracee.pid;
    __ptrace_syscall_info info;
    SyscallEntry call{};
    bool entry;
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void *>(sizeof info), &info) > 0) {
        // At an entry the kernel hands out the number from orig_rax; an
        // exit stop carries the number of the call entered before it.
        entry = info.op == PTRACE_SYSCALL_INFO_ENTRY;
        if (entry) {
            call.arch = info.arch;
            call.nr = info.entry.nr;
            memcpy(call.args, info.entry.args, sizeof call.args);
        }
    } else {
        // Without the kernel's help only the registers tell, and every
        // stop is taken for an entry.
        user_regs_struct regs;
        if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0)
            return; // gone
        entry = true;
        call = {AUDIT_ARCH_X86_64, regs.orig_rax,
                {regs.rdi, regs.rsi, regs.rdx, regs.r10, regs.r8, regs.r9}};
    }
    if (pid == program_ && skip_exec_exit_) {
        skip_exec_exit_ = false;
        if (!entry) {
            resume(pid, 0);
            return;
        }
    }
    if (entry)
        tracee.entered = static_cast<int32_t>(call.nr);
    if (run_.options->verbose) {
        trace_.add(tracee.entered);
        if (entry)
            trace_.flush();
    }
    if (entry && !enforce(pid, call))
        return;
    resume(pid, 0);
}

void Supervisor::on_seccomp_stop(pid_t pid)
{
    // The child's own exec (which may try several PATH entries) and the few
    // calls before it are ours, not the program's.
    if (pid == program_ && !started_) {
        resume(pid, 0);
        return;
    }
    __ptrace_syscall_info info;
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void *>(sizeof info), &info) <= 0 ||
        info.op != PTRACE_SYSCALL_INFO_SECCOMP) {
        resume(pid, 0);
        return;
    }
    SyscallEntry call{info.arch, info.seccomp.nr, {}};
    memcpy(call.args, info.seccomp.args, sizeof call.args);
    if (enforce(pid, call))
        resume(pid, 0);
}

void Supervisor::on_event(pid_t pid, int event)
{
    unsigned long message = 0;
    switch (event) {
    case PTRACE_EVENT_FORK:
    case PTRACE_EVENT_VFORK:
    case PTRACE_EVENT_CLONE:
        if (ptrace(PTRACE_GETEVENTMSG, pid, nullptr, &message) == 0) {
            auto const child = static_cast<pid_t>(message);
            if (tracees_.find(child) == nullptr) {
                Tracee *t = tracees_.add(child);
                if (t == nullptr) {
                    trace_.flush();
                    kelp_sys_error("sandbox: cannot follow a new process: ");
                    kill(child, SIGKILL);
                    kill_everything();
                    return;
                }
                t->awaiting_attach_stop = true;
            }
        }
        break;
    case PTRACE_EVENT_EXEC:
        // A thread that was not the leader took over the leader's id.
        if (ptrace(PTRACE_GETEVENTMSG, pid, nullptr, &message) == 0 &&
            static_cast<pid_t>(message) != pid)
            tracees_.remove(static_cast<pid_t>(message));
        if (pid == program_ && !started_) {
            started_ = true;
            // Stop at every call unless the filter is known to be in place.
            every_stop_ = run_.options->verbose || report_fd_ < 0 || !filter_confirmed();
            skip_exec_exit_ = every_stop_;
        }
        break;
    case PTRACE_EVENT_SECCOMP:
        on_seccomp_stop(pid);
        return;
    default:
        break;
    }
    resume(pid, 0);
}

void Supervisor::on_signal_stop(pid_t pid, int signal)
{
    siginfo_t info;
    if (ptrace(PTRACE_GETSIGINFO, pid, nullptr, &info) != 0) {
        // A group stop: the command is synchronous, so the program goes on.
        resume(pid, 0);
        return;
    }
    resume(pid, signal);
}

void Supervisor::on_stop(pid_t pid, int status)
{
    if (killing_) {
        kill(pid, SIGKILL);
        return;
    }
    Tracee *t = tracees_.find(pid);
    if (t == nullptr || t->awaiting_attach_stop) {
        // A new tracee's attach stop, possibly seen before its creator's
        // event: resumed without its SIGSTOP.
        if (t == nullptr && tracees_.add(pid) == nullptr) {
            trace_.flush();
            kelp_sys_error("sandbox: cannot follow a new process: ");
            kill(pid, SIGKILL);
            kill_everything();
            return;
        }
        if (t != nullptr)
            t->awaiting_attach_stop = false;
        resume(pid, 0);
        return;
    }
    int const signal = WSTOPSIG(status);
    if (signal == syscall_stop_signal)
        on_syscall_stop(*t);
    else if (status >> 16 != 0)
        on_event(pid, status >> 16);
    else
        on_signal_stop(pid, signal);
}

void Supervisor::supervise()
{
    int report[2] = {-1, -1};
    if (run_.filter != nullptr && pipe2(report, O_CLOEXEC) != 0)
        run_.filter = nullptr;

    program_ = start_program(report[1]);
    report_fd_ = report[0];
    if (report[1] >= 0)
        close(report[1]);
    if (program_ < 0) {
        kelp_sys_error("sandbox: cannot start %s: ", run_.argv[0]);
        if (report_fd_ >= 0)
            close(report_fd_);
        return;
    }

    int status = 0;
    pid_t const first = waitpid(program_, &status, __WALL);
    if (first == program_ && WIFSTOPPED(status) &&
        ptrace(PTRACE_SETOPTIONS, program_, nullptr, reinterpret_cast<void *>(trace_options)) == 0 &&
        tracees_.add(program_) != nullptr) {
        resume(program_, 0);
    } else if (first == program_ && WIFSTOPPED(status)) {
        // Without its options the program cannot be held: it never runs.
        kill(program_, SIGKILL);
    }

    for (;;) {
        pid_t const pid = waitpid(-1, &status, __WALL | __WNOTHREAD);
        if (pid < 0) {
            if (errno == EINTR)
                continue;
            break; // ECHILD: nothing of the program is left
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            tracees_.remove(pid);
            // Whatever the program leaves behind does not run on untraced.
            if (pid == program_ && !killing_)
                kill_everything();
            continue;
        }
        if (WIFSTOPPED(status))
            on_stop(pid, status);
    }
    if (report_fd_ >= 0)
        close(report_fd_);
}

void *tracer_main(void *arg)
{
    Run &run = *static_cast<Run *>(arg);
    Supervisor supervisor(run);
    supervisor.supervise();
    return nullptr;
}

} // namespace

void run_traced(char **program_argv, Options &options)
{
    Run run{program_argv, &options, {}, nullptr};
    pthread_sigmask(SIG_BLOCK, nullptr, &run.shell_mask);

    // The kernel stops the program only at the calls that matter (without
    // -v, nothing else stops it). Numbers outside the set's range always
    // reach the tracer.
    SyscallSet blocked;
    for (list_elem *e = list_begin(&options.blacklist); e != list_end(&options.blacklist);
         e = list_next(e))
        blocked.add(list_entry(e, blacklist_entry, elem)->syscall_nr);
    SeccompFilter filter;
    build_seccomp_filter(blocked, filter);
    run.filter = &filter;

    // The tracer thread blocks the signals the shell handles, so that its
    // handlers keep running on its own thread. SIGCHLD, which comes at every
    // stop of the program, stays open where the shell has no handler for
    // it: the kernel then drops it as it is sent, instead of waking the
    // shell's thread for nothing at every stop.
    sigset_t blocked_in_tracer;
    sigfillset(&blocked_in_tracer);
    struct sigaction child_action;
    if (sigaction(SIGCHLD, nullptr, &child_action) == 0 &&
        (child_action.sa_flags & SA_SIGINFO) == 0 &&
        (child_action.sa_handler == SIG_DFL || child_action.sa_handler == SIG_IGN))
        sigdelset(&blocked_in_tracer, SIGCHLD);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setsigmask_np(&attr, &blocked_in_tracer);
    pthread_t thread;
    int const error = pthread_create(&thread, &attr, tracer_main, &run);
    pthread_attr_destroy(&attr);
    if (error != 0) {
        errno = error;
        kelp_sys_error("sandbox: cannot start the tracer: ");
        return;
    }
    pthread_join(thread, nullptr);
}

} // namespace sandbox
