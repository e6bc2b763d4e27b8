// The supervision of one traced program: every stop of every task it
// creates, until nothing of it is left.
#ifndef SANDBOX_SUPERVISOR_H
#define SANDBOX_SUPERVISOR_H

#include <signal.h>

#include "policy.h"
#include "seccomp-filter.h"

namespace sandbox __attribute__((visibility("hidden"))) {

struct Supervision {
    char **argv;          // the program and its arguments
    const Policy *policy;
    bool verbose;
    sigset_t shell_mask;  // the program starts with it
    bool shell_dumpable;  // the shell's state before the command, put back after it
};

// Runs on the tracer thread, which must block the signals the shell
// handles: forks the program, traces it and everything it creates, enforces
// the policy and returns when all of it has ended. The shell is not dumpable
// from before the fork to the end. The thread's stack must hold a
// SeccompFilter.
void supervise(const Supervision &supervision);

} // namespace sandbox

#endif
