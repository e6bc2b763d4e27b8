// Kernel behaviours relied on:
// - The init of a pid namespace gets from inside its namespace only the
//   signals it has a handler for: with none, SIGKILL and SIGSTOP from the
//   program are dropped. From the ancestor namespace only SIGKILL and
//   SIGSTOP reach it; SIGKILL always works, the parent-death signal
//   included.
// - A child whose parent died before its PR_SET_PDEATHSIG never gets the
//   signal; a SOCK_SEQPACKET send to an end whose peer is closed fails
//   with EPIPE.
// - rt_sigaction and rt_sigprocmask, unlike the C library's wrappers, also
//   reach the signals the C library keeps for itself (32 and 33).
// - A child made with CLONE_FILES shares its parent's descriptor table
//   until its exec, which gives it a copy of its own (and closes the
//   close-on-exec descriptors in that copy only).
// - A traced process that executes (without PTRACE_O_TRACEEXEC, as with
//   PTRACE_TRACEME) gets a SIGTRAP, which stops it for its tracer before
//   its first instruction, unless its mask blocks SIGTRAP; an ignored
//   SIGTRAP still stops a traced process. A signal that a tracer restarts
//   with PTRACE_CONT is delivered as though untraced.
// - When the init exits the kernel kills every task of the namespace
//   (nested namespaces included) and forbids new ones; the init's end is
//   reported to its parent only once they are all gone.
// - A process may write its own uid_map and gid_map with one line that maps
//   its effective ids in the parent namespace, once setgroups is denied,
//   while /proc/self is its own (dumpable).
// - A mount namespace made along with a user namespace turns shared mounts
//   into slave ones; with MS_REC | MS_SLAVE on / nothing mounted here
//   reaches the namespace it was copied from.
#include "namespace-init.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/futex.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "run/landlock-domain.h"

namespace sandbox {

namespace {

// exit_group itself: no handler of the C library or of a sanitizer runs.
[[noreturn]] void leave(int status)
{
    syscall(SYS_exit_group, status);
    __builtin_unreachable();
}

// The kernel's sigaction record, with a 64-signal mask.
struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    uint64_t mask;
};
constexpr int kernel_signals = 64;
constexpr uint64_t bit_of(int signal) { return uint64_t{1} << (signal - 1); }

// Every signal to its default action, those of the C library too (a
// handler left on one would run the shell's code here, and its calls would
// kill the init under its filter), and every signal blocked. Returns the
// signals that were ignored.
uint64_t reset_every_signal()
{
    uint64_t ignored = 0;
    KernelSigaction const default_action{SIG_DFL, 0, nullptr, 0};
    for (int signal = 1; signal <= kernel_signals; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP)
            continue;
        KernelSigaction old{};
        if (syscall(SYS_rt_sigaction, signal, &default_action, &old, sizeof(uint64_t)) == 0 &&
            old.handler == SIG_IGN)
            ignored |= bit_of(signal);
    }
    uint64_t const all = ~uint64_t{0};
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, nullptr, sizeof all);
    return ignored;
}

// The program's process: the signals ignored in the shell stay ignored,
// as across an exec.
void ignore_again(uint64_t ignored)
{
    KernelSigaction const ignore{SIG_IGN, 0, nullptr, 0};
    for (int signal = 1; signal <= kernel_signals; ++signal)
        if ((ignored & bit_of(signal)) != 0)
            syscall(SYS_rt_sigaction, signal, &ignore, nullptr, sizeof(uint64_t));
}

// The init runs on the processor the supervisor ran on, so that each step
// of the start handed between the supervisor, the init and the program's
// process is a switch on one processor instead of a wake-up of another,
// idle one, which on a virtual machine takes tens of microseconds. The
// program's process takes the shell's processors back before anything
// else. Whether the init runs there.
bool run_on(int cpu)
{
    if (cpu < 0 || cpu >= CPU_SETSIZE)
        return false;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return syscall(SYS_sched_setaffinity, 0, sizeof one, &one) == 0;
}

bool send_message(int channel, const void *data, size_t size, int fd)
{
    iovec iov{const_cast<void *>(data), size};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (fd >= 0) {
        memset(control, 0, sizeof control);
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr *c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    // The call itself: a sanitizer's wrapper may make calls of its own,
    // which the init's filter would kill.
    return syscall(SYS_sendmsg, channel, &message, MSG_NOSIGNAL) == static_cast<long>(size);
}

[[noreturn]] void give_up(int channel)
{
    send_message(channel, &unavailable, 1, -1);
    leave(255);
}

bool write_text(const char *path, const char *text)
{
    int const fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t const length = strlen(text);
    bool const written = write(fd, text, length) == static_cast<ssize_t>(length);
    close(fd);
    return written;
}

bool map_ids(uid_t uid, gid_t gid)
{
    char line[64];
    snprintf(line, sizeof line, "%u %u 1\n", static_cast<unsigned>(uid), static_cast<unsigned>(uid));
    if (!write_text("/proc/self/uid_map", line) || !write_text("/proc/self/setgroups", "deny"))
        return false;
    snprintf(line, sizeof line, "%u %u 1\n", static_cast<unsigned>(gid), static_cast<unsigned>(gid));
    return write_text("/proc/self/gid_map", line);
}

// A /proc of the namespace, so that /proc/self and getpid() agree and the
// program sees only its own processes. Only once / no longer propagates:
// otherwise the mount would cover the /proc of the namespace outside.
void mount_own_proc()
{
    if (mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0)
        return;
    mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
}

// From here the init only waits, lets go of a child that made it its
// tracer, tells the supervisor of the program's end and waits for its
// word, and exits: any other call (made by a program that got hold of it
// with CAP_SYS_PTRACE) kills it, and with it the namespace. A query of the
// signal stack is let through: a sanitizer's run-time makes one before
// each call that does not return.
void confine_init()
{
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 14),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_wait4, 11, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_sendmsg, 10, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_read, 9, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_exit_group, 8, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_exit, 7, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_sigaltstack, 0, 2),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 4, 5),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ptrace, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PTRACE_DETACH, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PTRACE_CONT, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    // The init holds CAP_SYS_ADMIN in its user namespace: no no_new_privs needed.
    prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program);
}

// The program's process. From its filter to its exec it makes no call but
// the exec (execvp's tries along PATH) and, if that fails, its exit: the
// supervisor, told of the exec by the init, lets these go unjudged, and
// only these (see serve-notifications.cc). Its wait for the supervisor's
// word is a futex wait only where the filter lets futex through unseen.
// The mask is the shell's before the filter, and the listener is the
// init's too (the descriptor table is shared): nothing is sent.
[[noreturn]] void start_program(const NamespacePlan &plan, bool pinned, uint64_t ignored)
{
    // Without the shell's processors the program does not start here:
    // ptrace takes over. (A mask that holds the processor a task runs on
    // leaves it there: the start goes on beside the init.)
    if (pinned &&
        syscall(SYS_sched_setaffinity, 0, sizeof *plan.affinity, plan.affinity) != 0)
        give_up(plan.channel);
    ignore_again(ignored);
    // The program's own domain, which the init stays out of: inside it the
    // program can reach (trace, and with newer kernels signal) only its own
    // tree. A domain that the kernel could give and did not stops the
    // command: the init tells the supervisor of this process's end.
    if (enter_landlock_domain() == Confinement::failed) {
        plan.record->confine_error.store(errno != 0 ? errno : EINVAL, std::memory_order_release);
        leave(255);
    }
    // Traced by the init until the exec, whose SIGTRAP tells it that the
    // program runs: an exec that fails past the point of no return ends the
    // process with SIGSEGV instead, and no SIGTRAP comes. Where tracing is
    // refused, or the shell's mask blocks SIGTRAP (which would then wait
    // until the program unblocks it), the exec cannot be told: the program
    // runs all the same, and the supervisor judges every call of this
    // process as the program's.
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0) {
        plan.record->traced.store(1, std::memory_order_relaxed);
        if (sigismember(&plan.mask, SIGTRAP) == 0)
            plan.record->exec_told.store(1, std::memory_order_relaxed);
    }
    // The shell's mask, before the filter (the 64 signals the kernel has: a
    // sigset_t's first 8 bytes).
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &plan.mask, nullptr, sizeof(uint64_t));
    int const listener = install_seccomp_listener(*plan.filter);
    if (listener < 0)
        give_up(plan.channel); // no filter yet: the send is not held
    // From here no system call the supervisor sees until the exec: the
    // init hands the listener on, and the supervisor says go once it holds
    // it. The wait sleeps where it can: a spin would keep the init from
    // running on this CPU until the scheduler's slice ends (2 to 3 ms).
    plan.record->listener.store(listener + 1, std::memory_order_release);
    while (plan.record->go.load(std::memory_order_acquire) == 0) {
        if (plan.futex_unseen)
            syscall(SYS_futex, reinterpret_cast<int *>(&plan.record->go), FUTEX_WAIT, 0, nullptr,
                    nullptr, 0);
        else
            __builtin_ia32_pause();
    }
    plan.record->exec_started.store(1, std::memory_order_relaxed);
    execvp(plan.argv[0], plan.argv);
    plan.record->exec_error.store(errno != 0 ? errno : ENOEXEC, std::memory_order_release);
    leave(255);
}

bool is_stop_signal(int signal)
{
    return signal == SIGSTOP || signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
}

// What the init knows of the program's process while it starts.
struct Start {
    long program;            // its pid
    bool handed_off = false; // the listener is the supervisor's
    bool exec_seen = false;  // its exec came, or it was let go before (untraced)
};

// A stop of a task that the init traces. The program's process before its
// exec: a SIGTRAP is the exec (the supervisor hears of it before the
// process is let go, so before the program's first instruction), a stop
// signal lets it go untraced, with the signal, so that it stays stopped
// until continued (the supervisor hears of that too: from then on it
// cannot tell the exec), and any other signal is delivered as the process
// stays traced (an exec that failed past its point of no return ends it
// with SIGSEGV). Any other stop (later, the program asked to be traced by
// its parent) lets the task go with its signal.
void serve_stop(const NamespacePlan &plan, Start &start, pid_t stopped, int status)
{
    int const signal = WSTOPSIG(status);
    if (stopped == start.program && !start.exec_seen) {
        if (signal == SIGTRAP || is_stop_signal(signal)) {
            start.exec_seen = true;
            if (signal == SIGTRAP)
                plan.record->exec_done.store(1, std::memory_order_release);
            else
                plan.record->traced.store(0, std::memory_order_relaxed);
            if (start.handed_off && !send_message(plan.channel, &program_runs, 1, -1))
                leave(255); // the supervisor is gone: so is everything here
            plan.record->exec_told.store(0, std::memory_order_relaxed);
            ptrace(PTRACE_DETACH, stopped, nullptr,
                   reinterpret_cast<void *>(static_cast<long>(signal == SIGTRAP ? 0 : signal)));
            return;
        }
        ptrace(PTRACE_CONT, stopped, nullptr, reinterpret_cast<void *>(static_cast<long>(signal)));
        return;
    }
    ptrace(PTRACE_DETACH, stopped, nullptr,
           reinterpret_cast<void *>(static_cast<long>(signal == SIGTRAP ? 0 : signal)));
}

// The program's process has ended (the init has reaped it): the supervisor
// hears of it, judges what the listener still holds, and kills the init.
// Should the supervisor be gone, its end of the channel is closed: the
// read ends, and so does the init.
[[noreturn]] void wait_for_the_word(int channel)
{
    if (send_message(channel, &program_ended, 1, -1)) {
        char word;
        while (syscall(SYS_read, channel, &word, 1) < 0 && errno == EINTR) {
        }
    }
    leave(0);
}

} // namespace

void run_namespace_init(const NamespacePlan &plan)
{
    // Only the supervisor holds its end of the channel: should the shell
    // die before the parent-death signal is set, which then never comes,
    // every send on the channel fails, the program's hand-off with it, and
    // nothing of the program runs.
    close(plan.supervisor_end);
    // Tied to the tracer thread.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    bool const pinned = plan.affinity != nullptr && run_on(plan.cpu);
    if (plan.user_namespace) {
        // /proc/self/*_map belong to the process only while it is dumpable.
        if (prctl(PR_SET_DUMPABLE, 1) != 0 || !map_ids(plan.uid, plan.gid))
            give_up(plan.channel);
    }
    prctl(PR_SET_DUMPABLE, 0);
    mount_own_proc();
    // No handler of the shell's, and none ignored: the program can neither
    // signal the init (see above) nor run the shell's code in it or in its
    // own process before the exec, and the init's children are its own to
    // reap (with SIGCHLD ignored the kernel would reap them itself). The
    // program gets the ignored signals back. Every signal is blocked in
    // the init.
    uint64_t const ignored = reset_every_signal();
    // A process group of its own (its parent makes it so too, whichever
    // comes first), which the program starts in and sees (1); it takes the
    // terminal when the command's group had it, before the program starts
    // (every signal is blocked here: no SIGTTOU). See foreground-relay.h.
    if (plan.own_group) {
        setpgid(0, 0);
        if (plan.terminal >= 0)
            tcsetpgrp(plan.terminal, getpid()); // 1: this group's id here
    }
    // A copy of a multithreaded process: the C library's fork would take
    // locks that other threads of the shell may have held at the clone.
    Start start{syscall(SYS_clone, CLONE_FILES | SIGCHLD, 0, 0, 0, 0)};
    if (start.program == 0)
        start_program(plan, pinned, ignored);
    if (start.program < 0)
        give_up(plan.channel);
    // The hand-off: the listener, once the program's process has it, goes
    // to the supervisor, which is told whether its exec will be told. That
    // process makes no call meanwhile that could wake this one: the wait
    // yields instead, serving its stops (and sleeps a millisecond at a time
    // once it has been let go with a stop signal, until it is continued).
    for (;;) {
        int const listener = plan.record->listener.load(std::memory_order_acquire) - 1;
        if (listener >= 0) {
            bool const told = !start.exec_seen &&
                              plan.record->exec_told.load(std::memory_order_relaxed) != 0;
            if (!send_message(plan.channel, told ? &listener_exec_told : &listener_exec_untold, 1,
                              listener))
                leave(255);
            close(listener);
            start.handed_off = true;
            break;
        }
        int status = 0;
        pid_t const ended = waitpid(static_cast<pid_t>(start.program), &status, WNOHANG | __WALL);
        if (ended > 0 && WIFSTOPPED(status)) {
            serve_stop(plan, start, ended, status);
        } else if (ended > 0) {
            plan.record->end_status.store(status, std::memory_order_release);
            wait_for_the_word(plan.channel);
        } else if (start.exec_seen) {
            timespec const millisecond{0, 1000 * 1000};
            nanosleep(&millisecond, nullptr);
        } else {
            sched_yield();
        }
    }
    confine_init();
    for (;;) {
        int status = 0;
        pid_t const ended = waitpid(-1, &status, __WALL);
        if (ended > 0 && WIFSTOPPED(status)) {
            serve_stop(plan, start, ended, status);
            continue;
        }
        if (ended == start.program)
            plan.record->end_status.store(status, std::memory_order_release);
        if (ended == start.program || (ended < 0 && errno == ECHILD))
            wait_for_the_word(plan.channel);
    }
}

} // namespace sandbox
