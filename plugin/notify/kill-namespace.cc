// The end of a run without ptrace: the namespace killed through its init,
// the init collected, the report and the exec's failure written.
#include "notify-run.h"

namespace sandbox {

// The init dies, and the kernel with it kills every task of the namespace;
// it is collected once none is left, so that nothing of the program runs
// when this returns. A task stuck in the kernel holds the init's end (see
// stuck-tasks.h): then the FUSE connections of the namespace's tasks are
// aborted, and if that does not do, the init is left to end when they do
// (a zombie of the shell's then), and nothing of the program runs either.
void NotifySupervisor::kill_everything()
{
    killed_ = true;
    if (init_ <= 0)
        return;
    // The init is this thread's unreaped child (with no exit signal the
    // kernel never reaps it itself, whatever the shell does with SIGCHLD):
    // its pid cannot name another process. It dies wherever the shell may
    // run: on the one processor it started on, a real-time task of a root
    // program could hold it off (a sleeping task's new mask decides where
    // it wakes).
    if (s_.affinity_known)
        sched_setaffinity(init_, sizeof s_.shell_affinity, &s_.shell_affinity);
    kill(init_, SIGKILL);
    if (!init_ends_within(abort_fuse_after_ms)) {
        FuseConnections connections;
        connections.add_tree(init_);
        connections.abort();
        if (!init_ends_within(give_up_after_ms - abort_fuse_after_ms)) {
            init_ = -1;
            return;
        }
    }
    collect_init();
}

// Whether the init ends (its pidfd becomes readable) within `ms`.
bool NotifySupervisor::init_ends_within(int ms)
{
    pollfd end{pidfd_, POLLIN, 0};
    timespec started;
    clock_gettime(CLOCK_MONOTONIC, &started);
    for (;;) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long const left = ms - ((now.tv_sec - started.tv_sec) * 1000 +
                                (now.tv_nsec - started.tv_nsec) / 1000000);
        int const n = poll(&end, 1, left > 0 ? static_cast<int>(left) : 0);
        if (n > 0)
            return true;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

void NotifySupervisor::collect_init()
{
    if (init_ <= 0)
        return;
    // While the init's pid, and so its group's, is still taken.
    relay_.finish();
    while (waitpid(init_, nullptr, __WALL) < 0 && errno == EINTR) {
    }
    init_ = -1;
}

void NotifySupervisor::cannot_supervise(const char *what)
{
    int const error = errno;
    kill_everything();
    errno = error;
    kelp_sys_error("sandbox: cannot %s: ", what);
}

void NotifySupervisor::report_exec_failure()
{
    // The init has ended: nothing writes the record any more.
    int error = record_->exec_error.load(std::memory_order_acquire);
    int const status = record_->end_status.load(std::memory_order_acquire);
    // An exec that fails past the point of no return (a broken executable)
    // ends the process with SIGSEGV instead of returning, before the
    // SIGTRAP of a successful exec.
    if (error == 0 && record_->traced.load(std::memory_order_relaxed) != 0 &&
        record_->exec_started.load(std::memory_order_relaxed) != 0 &&
        record_->exec_done.load(std::memory_order_acquire) == 0 && WIFSIGNALED(status) &&
        WTERMSIG(status) == SIGSEGV)
        error = ENOEXEC;
    if (error != 0)
        write_exec_error(output_, error);
}

} // namespace sandbox
