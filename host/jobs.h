// Running programs, in the foreground or in the background.
#ifndef KELP_HOST_JOBS_H
#define KELP_HOST_JOBS_H

#include "shell.h"

namespace kelp {

// The shell's status for a wait status: the exit code, or 128 plus the
// number of the signal that ended the process.
int status_of(int wait_status);

// Executes argv[0] (searched in PATH). In the foreground the shell waits for
// it and takes its status; in the background it is added to the jobs.
void run_program(kelp_shell &shell, char **argv, bool background);

// Collects background jobs that have finished, each by its own pid, without
// waiting.
void reap_jobs(kelp_shell &shell);

} // namespace kelp

#endif
