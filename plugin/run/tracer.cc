// The traced run: a tracer thread of its own inside the shell's process.
//
// Why a thread: waitpid(-1, __WALL | __WNOTHREAD) in the thread that forked
// the program reports exactly the program's processes and threads, never
// another child of the shell. The thread blocks the signals that the shell
// handles, so the shell's handlers keep running on the shell's own thread,
// and it has a stack of its own, whatever the shell's stack limit.
#include "tracer.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>

#include <cerrno>

#include "kelp-sys-utils.h"
#include "notify/notify-supervisor.h"
#include "ptrace/supervisor.h"

namespace sandbox {

namespace {

// Room for the filter and the supervisor's records.
constexpr size_t tracer_stack_size = 256 * 1024;

void *tracer_main(void *arg)
{
    auto const &supervision = *static_cast<const Supervision *>(arg);
    // Without ptrace where it can be set up; otherwise, having run nothing,
    // with it.
    if (!supervise_without_ptrace(supervision))
        supervise(supervision);
    return nullptr;
}

} // namespace

void run_traced(char **program_argv, const Policy &policy, bool verbose)
{
    Supervision supervision{program_argv, &policy, verbose, {}, prctl(PR_GET_DUMPABLE) == 1,
                            false, {}};
    pthread_sigmask(SIG_BLOCK, nullptr, &supervision.shell_mask);
    supervision.affinity_known =
        sched_getaffinity(0, sizeof supervision.shell_affinity, &supervision.shell_affinity) == 0;

    // SIGCHLD, which comes at every stop of the program, stays open where
    // the shell has no handler for it: the kernel then drops it as it is
    // sent, instead of waking the shell's thread for nothing at every stop.
    sigset_t blocked;
    sigfillset(&blocked);
    struct sigaction child_action;
    if (sigaction(SIGCHLD, nullptr, &child_action) == 0 &&
        (child_action.sa_flags & SA_SIGINFO) == 0 &&
        (child_action.sa_handler == SIG_DFL || child_action.sa_handler == SIG_IGN))
        sigdelset(&blocked, SIGCHLD);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setsigmask_np(&attr, &blocked);
    pthread_attr_setstacksize(&attr, tracer_stack_size);

    pthread_t thread;
    int const error = pthread_create(&thread, &attr, tracer_main, &supervision);
    pthread_attr_destroy(&attr);
    if (error == 0)
        pthread_join(thread, nullptr);
    // The supervisor made the shell not dumpable for the program's time.
    if (supervision.shell_dumpable)
        prctl(PR_SET_DUMPABLE, 1);
    if (error != 0) {
        errno = error;
        kelp_sys_error("sandbox: cannot start the tracer: ");
    }
}

} // namespace sandbox
