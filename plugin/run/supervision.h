// What either supervisor is given for one run of a program.
#ifndef SANDBOX_SUPERVISION_H
#define SANDBOX_SUPERVISION_H

#include <signal.h>

#include "rules/policy.h"

namespace sandbox __attribute__((visibility("hidden"))) {

struct Supervision {
    char **argv;          // the program and its arguments
    const Policy *policy;
    bool verbose;
    sigset_t shell_mask;  // the program starts with it
    bool shell_dumpable;  // the shell's state before the command, put back after it
};

} // namespace sandbox

#endif
