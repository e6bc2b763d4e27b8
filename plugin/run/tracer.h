// The traced run of one sandboxed program.
#ifndef SANDBOX_TRACER_H
#define SANDBOX_TRACER_H

#include "rules/policy.h"

namespace sandbox __attribute__((visibility("hidden"))) {

// Runs program_argv[0] with its arguments under tracing until it and every
// process and thread it created have ended, killing all of them at the first
// system call the policy forbids. Returns when nothing of the program is
// left.
void run_traced(char **program_argv, const Policy &policy, bool verbose);

} // namespace sandbox

#endif
