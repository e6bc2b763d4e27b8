// Running programs, and the shell's jobs.
#ifndef KELP_HOST_JOBS_H
#define KELP_HOST_JOBS_H

#include <functional>

#include "shell.h"

namespace kelp {

// The shell's status for a wait status: the exit code, or 128 plus the
// number of the signal that ended (or stopped) the process.
int status_of(int wait_status);

// In a child of the shell: executes argv[0] (searched in PATH), or reports
// why it cannot and ends the child with 127 (not found) or 126.
[[noreturn]] void exec_program(char **argv);

// Makes the shell not dumpable, if it is not yet, before a job that may run
// a plug-in's command starts: a program running under a plug-in in a child
// of the shell must not be able to trace or write the memory of the shell
// meanwhile.
void protect_shell(kelp_shell &shell);

// A new, empty job at the end of the table, numbered one above the highest
// job that has not ended or has still to be told of.
Job &new_job(kelp_shell &shell, const std::string &text, bool background);

// Forks a process of the job, which runs `body` (and must not return). With
// job control, the process joins the job's process group (the first one
// founds it) and, for a foreground job, the group gets the terminal. The
// process id, or -1 (errno set) when fork failed.
pid_t fork_into_job(kelp_shell &shell, Job &job, bool foreground,
                    const std::function<void()> &body);

// Waits for a foreground job until every process has ended, or, with job
// control, until the job has stopped; then the shell takes the terminal
// back. The shell's status is the job's; a stopped job stays in the table
// (and is reported), an ended one leaves it.
void wait_for_job(kelp_shell &shell, Job &job);

// Continues a stopped job: in the foreground (waited for), or in the
// background.
void continue_job(kelp_shell &shell, Job &job, bool foreground);

// Learns, without waiting, what became of every job; forgets ended jobs but
// the newest background one, whose status `wait` still reports; makes the
// shell dumpable again once no job may still be running a plug-in's
// command.
void reap_jobs(kelp_shell &shell);

// Forgets one job, whatever its state, then as reap_jobs for the
// protection.
void forget_job(kelp_shell &shell, const Job &job);

// Forgets the jobs that have ended (after `wait`), then as reap_jobs for the
// protection.
void forget_ended_jobs(kelp_shell &shell);

// The job that `fg` and `bg` take without an argument: the newest stopped
// one, or else the newest; null without jobs.
Job *current_job(kelp_shell &shell);

// The job that a job name means, as in sh: %N (or N) the job numbered N,
// %+, %% or % the current job, %- the one before it (the next stopped one,
// or else the next newest), %TEXT the newest job whose command starts with
// TEXT. Only jobs that have not ended; null when none is named.
Job *find_job(kelp_shell &shell, const char *name);

// `wait`: waits for every job until it ends (or, with job control, stops).
// Ctrl-C (SIGINT) ends the wait and leaves the jobs running; the status is
// then 128 + SIGINT, else that of the newest job.
int wait_for_jobs(kelp_shell &shell);

// Before a prompt: tells of the background jobs that have ended since the
// last prompt, as "[N]+  Done  TEXT" ("Exit STATUS", or the signal's
// description, in place of Done), and forgets them.
void report_ended_jobs(kelp_shell &shell);

// `jobs`: the jobs with their state; ended ones are told once, as at a
// prompt, and forgotten.
void list_jobs(kelp_shell &shell);

// `exit` with stopped jobs: the first time says "There are stopped jobs."
// and answers true (the shell goes on, status 1); an `exit` that comes as
// the very next command answers false, and the stopped jobs get SIGHUP and
// SIGCONT as the shell ends.
bool refuse_exit_for_stopped_jobs(kelp_shell &shell);

} // namespace kelp

#endif
