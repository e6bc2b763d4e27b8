// The program's side of a traced run, from fork to exec.
#ifndef SANDBOX_PROGRAM_START_H
#define SANDBOX_PROGRAM_START_H

#include <signal.h>
#include <sys/types.h>

#include <atomic>

#include "rules/seccomp-filter.h"

namespace sandbox __attribute__((visibility("hidden"))) {

// What the child and the tracer tell each other, in memory they share
// (MAP_SHARED, so that once the child's filter is in place it says what it
// has to say without a system call, any of which the filter may send to
// the tracer or refuse).
struct StartHandshake {
    std::atomic<int> ready;         // child: may be seized (its filter, if any, in place)
    std::atomic<int> go;            // tracer: the child is seized and may execute the program
    std::atomic<int> exec_started;  // child: the exec is under way
    std::atomic<int> exec_error;    // child: the exec failed with this error
    std::atomic<int> confinement;   // child: the Confinement of its Landlock domain
    std::atomic<int> confine_error; // child: its Landlock domain failed with this error (it ends)
};

struct StartPlan {
    char **argv;                 // the program and its arguments
    const SeccompFilter *filter; // null: none is installed
    sigset_t mask;               // the program starts with the shell's mask
    pid_t shell;                 // the process that forked the child
    int wake_up;                 // the child's end of a socket, close-on-exec: a byte when ready
    StartHandshake *handshake;
};

// Runs in the child right after fork, which the shell does while it is
// not dumpable, so that the child starts as a copy no other unprivileged
// process can reach. In order: the shell's signal handlers back to their
// defaults and its mask in place; a Landlock domain of its own; the filter;
// only then dumpable, so that the tracer can seize it; `ready`, and a
// wake-up byte; a wait for `go` in memory; the exec. From the filter on it
// makes no system call but these: the wake-up (which the filter may refuse
// harmlessly, before the seize) and the exec (or, if the exec fails, its
// exit). Async-signal-safe (the shell may have other threads): no stdio,
// no allocation.
[[noreturn]] void start_program(const StartPlan &plan);

} // namespace sandbox

#endif
