// The program's side of a traced run, from fork to exec.
#ifndef SANDBOX_PROGRAM_START_H
#define SANDBOX_PROGRAM_START_H

#include <signal.h>
#include <sys/types.h>

#include "seccomp-filter.h"

namespace sandbox __attribute__((visibility("hidden"))) {

// The messages on the channel between the tracer and the forked child.
inline constexpr char ready_to_be_traced = 'R'; // child -> tracer, when it must make itself traceable
inline constexpr char go_on = 'G';              // tracer -> child, once it traces the child
// Then child -> tracer: one byte, 1 when the filter is in place, else 0;
// and, if the program could not be executed, the error number (an int).

struct StartPlan {
    char **argv;                 // the program and its arguments
    const SeccompFilter *filter; // null: none is installed
    sigset_t mask;               // the program starts with the shell's mask
    pid_t shell;                 // the process that forked the child
    int channel;                 // the child's end, close-on-exec
    // The shell was not dumpable at the fork, and neither is the child:
    // it makes itself dumpable (an unprivileged tracer can seize only a
    // dumpable task) and says so before the tracer seizes it.
    bool make_traceable;
};

// Runs in the child right after fork: waits until the tracer holds it,
// installs the filter, and executes the program. Async-signal-safe (the
// shell may have other threads): no stdio, no allocation; failures go to
// the tracer through the channel.
[[noreturn]] void start_program(const StartPlan &plan);

} // namespace sandbox

#endif
