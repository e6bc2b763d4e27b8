#include "program-start.h"

#include <errno.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "run/landlock-domain.h"

namespace sandbox {

namespace {

// The shell's handlers are copies in this process until the exec resets
// them: a signal in between takes its default action, as it would in the
// program, instead of running the shell's code here. Ignored signals stay
// ignored, as across an exec.
void reset_caught_signals()
{
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action;
        if (sigaction(signal, nullptr, &action) != 0)
            continue;
        bool const caught = (action.sa_flags & SA_SIGINFO) != 0 ||
                            (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN);
        if (caught) {
            action.sa_handler = SIG_DFL;
            action.sa_flags = 0;
            sigaction(signal, &action, nullptr);
        }
    }
}

void wait_for_go(const StartHandshake &handshake)
{
    // No system call here: the tracer, having seized this process, may stop
    // it at any call its filter sends. The tracer says go right after the
    // seize.
    while (handshake.go.load(std::memory_order_acquire) == 0)
        __builtin_ia32_pause();
}

} // namespace

void start_program(const StartPlan &plan)
{
    // The death signal belongs to the thread that forked: should the tracer
    // thread (or the whole shell) end before the tracer holds the child, the
    // child dies too.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != plan.shell)
        _exit(255);
    reset_caught_signals();
    sigprocmask(SIG_SETMASK, &plan.mask, nullptr);

    // Inside its own domain, no other sandboxed program (each in a domain
    // of its own) can reach this process, dumpable or not.
    Confinement const confinement = enter_landlock_domain();
    if (confinement == Confinement::failed) {
        // The kernel has Landlock and gave no domain: nothing runs.
        plan.handshake->confine_error.store(errno != 0 ? errno : EINVAL, std::memory_order_release);
        _exit(255);
    }
    plan.handshake->confinement.store(static_cast<int>(confinement), std::memory_order_relaxed);
    bool const confined = confinement != Confinement::none;
    if (confined && prctl(PR_SET_DUMPABLE, 1) != 0)
        _exit(255);
    if (plan.filter != nullptr)
        install_seccomp_filter(*plan.filter);
    // Without a domain, dumpable only now that the filter is in place: what
    // another process might write into this one from here on runs under it.
    // (The tracer learns from the kernel whether the filter is in place.)
    if (!confined)
        prctl(PR_SET_DUMPABLE, 1);

    char const byte = 'R';
    (void)!write(plan.wake_up, &byte, 1);
    plan.handshake->ready.store(1, std::memory_order_release);
    wait_for_go(*plan.handshake);

    plan.handshake->exec_started.store(1, std::memory_order_relaxed);
    execvp(plan.argv[0], plan.argv);
    plan.handshake->exec_error.store(errno != 0 ? errno : ENOEXEC, std::memory_order_release);
    _exit(255);
}

} // namespace sandbox
