// The shell's own commands: exit, cd, wait, and the job control of jobs, fg
// and bg.
#ifndef KELP_HOST_BUILTINS_H
#define KELP_HOST_BUILTINS_H

#include "shell.h"

namespace kelp {

// Runs argv as a built-in if it names one; false otherwise.
bool run_builtin(kelp_shell &shell, char **argv);

} // namespace kelp

#endif
