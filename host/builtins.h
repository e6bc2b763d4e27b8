// The shell's own commands: exit, cd, wait, kill, the job control of jobs,
// fg and bg, the variables' export and unset, type and history.
#ifndef KELP_HOST_BUILTINS_H
#define KELP_HOST_BUILTINS_H

#include <span>

#include "shell.h"

namespace kelp {

// Runs argv as a built-in if it names one; false otherwise.
bool run_builtin(kelp_shell &shell, char **argv);

// The built-ins' names, in alphabetical order.
std::span<const char *const> builtin_names();

} // namespace kelp

#endif
