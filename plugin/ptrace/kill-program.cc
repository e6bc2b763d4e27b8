// The kill: every task of the program signalled, the report written once
// all of it is gone (or given up on), the exec's failure reported.
#include "ptrace-supervisor.h"

namespace sandbox {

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

// Every task is stopped before any is killed: killed one by one, a task
// not yet killed could see another's end (a vfork parent whose child died,
// a waiter on a pidfd or in wait, a pipe's reader) and run its code
// meanwhile. The task whose call kills (`caller`, held at its stop) gets
// its SIGKILL last all the same.
void Supervisor::kill_everything(pid_t caller)
{
    if (state_ != RunState::killing) {
        killed_at_ns_ = StopBatch::now_ns();
        round_.set_deadline(killed_at_ns_ + abort_fuse_after_ms * 1000000L);
    }
    state_ = RunState::killing;
    // A traced task with SIGSTOP pending runs no more of its code: at its
    // next return to user space it stops for its tracer (a signal-delivery
    // stop, which this supervisor never resumes), and SIGKILL ends it there
    // or before; a call it is in (a vfork parent's wait, a write being
    // copied) goes on meanwhile.
    tracees_.for_each([](Tracee &t) { signal_task(t, SIGSTOP); });
    Tracee *last = nullptr;
    tracees_.for_each([&](Tracee &t) {
        if (t.pid == caller)
            last = &t;
        else
            signal_task(t, SIGKILL);
    });
    if (last != nullptr)
        signal_task(*last, SIGKILL);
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

} // namespace sandbox
