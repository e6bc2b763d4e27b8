// Running programs, and the shell's background jobs.
#ifndef KELP_HOST_JOBS_H
#define KELP_HOST_JOBS_H

#include "shell.h"

namespace kelp {

// The shell's status for a wait status: the exit code, or 128 plus the
// number of the signal that ended the process.
int status_of(int wait_status);

// In a child of the shell: executes argv[0] (searched in PATH), or reports
// why it cannot and ends the child with 127 (not found) or 126.
[[noreturn]] void exec_program(char **argv);

// Runs argv[0] in the foreground: the shell waits for it and takes its
// status.
void run_program(kelp_shell &shell, char **argv);

// Makes the shell not dumpable, if it is not yet, before a job that may run
// a plug-in's command starts: a program running in the background must not
// be able to trace or write the memory of the shell meanwhile.
void protect_shell(kelp_shell &shell);

// Adds a started background job; answer_fd as in Job.
void add_job(kelp_shell &shell, pid_t pid, int answer_fd);

// Collects background jobs that have finished, each by its own pid, without
// waiting, and makes the shell dumpable again once no job may still be
// running a plug-in's command.
void reap_jobs(kelp_shell &shell);

// Forgets every job (after `wait`), then as reap_jobs for the protection.
void clear_jobs(kelp_shell &shell);

} // namespace kelp

#endif
