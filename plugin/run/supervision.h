// What either supervisor is given for one run of a program.
#ifndef SANDBOX_SUPERVISION_H
#define SANDBOX_SUPERVISION_H

#include <sched.h>
#include <signal.h>

#include "rules/policy.h"

namespace sandbox __attribute__((visibility("hidden"))) {

struct Supervision {
    char **argv;          // the program and its arguments
    const Policy *policy;
    bool verbose;
    sigset_t shell_mask;  // the program starts with it
    bool shell_dumpable;  // the shell's state before the command, put back after it
    bool affinity_known;  // shell_affinity holds the shell's thread's processors
    cpu_set_t shell_affinity; // the program runs on them
};

} // namespace sandbox

#endif
