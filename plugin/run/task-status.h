// What the kernel says of a task in /proc/TID/status: the facts the
// supervisor cannot ask ptrace for.
#ifndef SANDBOX_TASK_STATUS_H
#define SANDBOX_TASK_STATUS_H

#include <sys/types.h>

namespace sandbox __attribute__((visibility("hidden"))) {

// Whether /proc shows the pid namespace this process is in, so that
// /proc/PID is the task this process knows as PID (a shell started in a new
// pid namespace without a /proc of its own sees its parent namespace's).
bool proc_is_own_namespace();

struct SeccompState {
    int mode = -1;    // "Seccomp:": 0 none, 1 strict, 2 filter; -1 unknown
    int filters = -1; // "Seccomp_filters:" (Linux 5.9 and later); -1 unknown
};

// Of a task, or with tid 0 of the calling thread.
SeccompState seccomp_state(pid_t tid);

// Whether `task` has more filters than `before` (the state of the thread
// that forked it): false where the kernel does not tell.
bool has_more_filters(const SeccompState &task, const SeccompState &before);

// Whether the task is gone, or a signal is pending for it (or its process)
// that it neither blocks, ignores nor catches and whose default action ends
// the process: once it runs on, it dies.
bool ends_on_pending_signal(pid_t tid);

} // namespace sandbox

#endif
