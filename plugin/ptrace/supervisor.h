// The supervision of one traced program: every stop of every task it
// creates, until nothing of it is left.
#ifndef SANDBOX_SUPERVISOR_H
#define SANDBOX_SUPERVISOR_H

#include "run/supervision.h"

namespace sandbox __attribute__((visibility("hidden"))) {

// Runs on the tracer thread, which must block the signals the shell
// handles: forks the program, traces it and everything it creates, enforces
// the policy and returns when all of it has ended. The shell is not dumpable
// from before the fork to the end. The thread's stack must hold a
// SeccompFilter.
void supervise(const Supervision &supervision);

} // namespace sandbox

#endif
