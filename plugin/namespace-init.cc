// Kernel behaviours relied on:
// - The init of a pid namespace gets from inside its namespace only the
//   signals it has a handler for: with none, SIGKILL and SIGSTOP from the
//   program are dropped. From the ancestor namespace SIGKILL always works,
//   the parent-death signal included.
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
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "landlock-domain.h"

namespace sandbox {

namespace {

// exit_group itself: no handler of the C library or of a sanitizer runs.
[[noreturn]] void leave(int status)
{
    syscall(SYS_exit_group, status);
    __builtin_unreachable();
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
    return sendmsg(channel, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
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
// tracer, and exits: any other call (made by a program that got hold of it
// with CAP_SYS_PTRACE) kills it, and with it the namespace.
void confine_init()
{
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 8),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_wait4, 5, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_exit_group, 4, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_exit, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ptrace, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PTRACE_DETACH, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    // The init holds CAP_SYS_ADMIN in its user namespace: no no_new_privs needed.
    prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program);
}

// The program's process: from its filter to its exec only the calls that
// the policy never stops at are made (sendmsg, rt_sigprocmask, execve,
// exit_group; the supervisor checked before the fork), since a call
// answered SECCOMP_RET_USER_NOTIF now would wait for a listener that the
// supervisor does not have yet.
[[noreturn]] void start_program(const NamespacePlan &plan)
{
    // The program's own domain, which the init stays out of: inside it the
    // program can reach (trace, and with newer kernels signal) only its own
    // tree.
    enter_landlock_domain();
    // Traced by the init until the exec, whose SIGTRAP tells it that the
    // program runs: an exec that fails past the point of no return ends the
    // process with SIGSEGV instead, and no SIGTRAP comes. Where tracing is
    // refused the program runs all the same, and such a failure is not
    // told from the program's own crash.
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0)
        plan.record->traced.store(1, std::memory_order_relaxed);
    int const listener = install_seccomp_listener(*plan.filter);
    if (listener < 0)
        give_up(plan.channel);
    if (!send_message(plan.channel, &listener_follows, 1, listener))
        leave(255);
    // The listener is close-on-exec: the program never holds it. Signals
    // stayed blocked until now, so that nothing stops or ends this process
    // between the filter and the hand-off.
    sigprocmask(SIG_SETMASK, &plan.mask, nullptr);
    plan.record->exec_started.store(1, std::memory_order_relaxed);
    execvp(plan.argv[0], plan.argv);
    plan.record->exec_error.store(errno != 0 ? errno : ENOEXEC, std::memory_order_release);
    leave(255);
}

} // namespace

void run_namespace_init(const NamespacePlan &plan)
{
    // Tied to the tracer thread. Should the shell die before this, its end
    // of the channel is closed and the program's hand-off below fails.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (plan.user_namespace) {
        // /proc/self/*_map belong to the process only while it is dumpable.
        if (prctl(PR_SET_DUMPABLE, 1) != 0 || !map_ids(plan.uid, plan.gid))
            give_up(plan.channel);
    }
    prctl(PR_SET_DUMPABLE, 0);
    mount_own_proc();
    // No handler of the shell's: the program can neither signal the init
    // (see above) nor run the shell's code in it or in its own process
    // before the exec. Ignored signals stay ignored, as across an exec, for
    // the program. Every signal stays blocked in the init, as it was on the
    // tracer thread.
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action;
        if (sigaction(signal, nullptr, &action) != 0 || action.sa_handler == SIG_IGN)
            continue;
        action.sa_handler = SIG_DFL;
        action.sa_flags = 0;
        sigaction(signal, &action, nullptr);
    }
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
    long const program = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (program == 0)
        start_program(plan);
    if (program < 0)
        give_up(plan.channel);
    close(plan.channel);
    confine_init();
    for (;;) {
        int status = 0;
        pid_t const ended = waitpid(-1, &status, __WALL);
        if (ended > 0 && WIFSTOPPED(status)) {
            // The program's process at its exec, or a signal on its way to it
            // before; or later, the program asked to be traced by its parent.
            // It is let go, with the signal it stopped for (a SIGTRAP is the
            // tracing's own, from an exec).
            if (ended == program && WSTOPSIG(status) == SIGTRAP) {
                plan.record->exec_done.store(1, std::memory_order_release);
            } else if (ended == program && plan.record->exec_done.load(std::memory_order_relaxed) == 0 &&
                       !(WSTOPSIG(status) == SIGSEGV &&
                         plan.record->exec_started.load(std::memory_order_relaxed) != 0)) {
                // Let go before its exec, by another signal than the one of
                // an exec that failed past its point of no return: from here
                // its exec cannot be told.
                plan.record->traced.store(0, std::memory_order_relaxed);
            }
            int const signal = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
            ptrace(PTRACE_DETACH, ended, nullptr, reinterpret_cast<void *>(static_cast<long>(signal)));
            continue;
        }
        if (ended == program)
            plan.record->end_status.store(status, std::memory_order_release);
        if (ended == program || (ended < 0 && errno == ECHILD))
            leave(0);
    }
}

} // namespace sandbox
