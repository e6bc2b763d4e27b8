#include "program-start.h"

#include <errno.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace sandbox {

namespace {

bool send(int channel, const void *data, size_t size)
{
    return write(channel, data, size) == static_cast<ssize_t>(size);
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
    char message = ready_to_be_traced;
    if (plan.make_traceable && (prctl(PR_SET_DUMPABLE, 1) != 0 || !send(plan.channel, &message, 1)))
        _exit(255);
    if (read(plan.channel, &message, 1) != 1 || message != go_on)
        _exit(255);
    // Traced from here on (with PTRACE_O_EXITKILL). The exec below makes the
    // program dumpable again as it should be.
    prctl(PR_SET_DUMPABLE, 0);
    char const filtered = plan.filter != nullptr && install_seccomp_filter(*plan.filter) ? 1 : 0;
    if (!send(plan.channel, &filtered, 1))
        _exit(255);
    sigprocmask(SIG_SETMASK, &plan.mask, nullptr);
    execvp(plan.argv[0], plan.argv);
    int const error = errno;
    send(plan.channel, &error, sizeof error);
    _exit(255);
}

} // namespace sandbox
