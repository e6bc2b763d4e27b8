// The shell's own commands: exit, cd, wait, the job control of jobs, fg and
// bg, the variables' export and unset, type and history.
#ifndef KELP_HOST_BUILTINS_H
#define KELP_HOST_BUILTINS_H

#include "shell.h"

namespace kelp {

// Runs argv as a built-in if it names one; false otherwise.
bool run_builtin(kelp_shell &shell, char **argv);

} // namespace kelp

#endif
