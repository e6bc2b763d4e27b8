// The start of a traced program: the child forked, made ready and seized,
// its exec let go; and the entry that runs one supervision.
#include "ptrace-supervisor.h"

namespace sandbox {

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

void supervise(const Supervision &supervision)
{
    SeccompFilter filter;
    build_seccomp_filter(*supervision.policy, filter);
    Supervisor supervisor(supervision);
    if (supervisor.start(filter))
        supervisor.loop();
}

} // namespace sandbox
