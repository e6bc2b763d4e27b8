// The kill built-in: signals by name or number to processes and jobs.
#ifndef KELP_HOST_KILL_BUILTIN_H
#define KELP_HOST_KILL_BUILTIN_H

#include "shell.h"

namespace kelp {

// kill [-s SIGNAL | -SIGNAL] TARGET...: sends SIGNAL (by default SIGTERM;
// a name with or without SIG, in any case, or a number) to each TARGET, a
// process id (negative: a process group) or a job (%N, %+, %-, %TEXT: its
// process group with job control, else its processes); a stopped job that
// gets SIGTERM or SIGHUP is continued, so that it sees the signal.
// kill -l [STATUS] lists the signals' names, or names the signal of a
// number or of an exit status above 128. Status 0 when every target got
// the signal, 1 otherwise, 2 for a usage error.
void builtin_kill(kelp_shell &shell, char **argv);

} // namespace kelp

#endif
