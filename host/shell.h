// The shell's own record, handed to each plug-in's init as `kelp_shell`.
#ifndef KELP_HOST_SHELL_H
#define KELP_HOST_SHELL_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "kelp-plugin.h"
#include "plugins.h"

namespace kelp {

struct Job {
    pid_t pid;
    // Read end of a pipe on which the job's process says, with one byte,
    // that no plug-in took its command; -1 once that is known or the
    // process can no longer say it.
    int answer_fd = -1;
    // Whether the job may be running a plug-in's command: true until the
    // process has said otherwise.
    bool maybe_plugin = true;
    bool done = false;
    int status = 0; // exit status in the shell's sense, once done
};

} // namespace kelp

struct kelp_shell {
    std::vector<kelp::Plugin> plugins;
    std::vector<kelp::Job> jobs;   // background jobs, oldest first
    int status = 0;                // of the last command
    bool interactive = false;      // reading from a terminal
    // Reading its commands from standard input, which the programs it runs
    // share.
    bool commands_on_stdin = false;
    bool exit_requested = false;
    // While a background job may be running a plug-in's command the shell
    // is not dumpable; true while that protection is on.
    bool protected_memory = false;
};

namespace kelp {

// Runs one command: offered to the plug-ins, then the built-ins, then run as
// a program. A background command runs whole in a child of the shell.
void run_command(kelp_shell &shell, const std::vector<std::string> &words, bool background);

// Splits a line and runs its commands in order.
void run_line(kelp_shell &shell, const std::string &line);

} // namespace kelp

#endif
