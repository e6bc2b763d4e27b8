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
    bool done = false;
    int status = 0; // exit status in the shell's sense, once done
};

} // namespace kelp

struct kelp_shell {
    std::vector<kelp::Plugin> plugins;
    std::vector<kelp::Job> jobs;   // background jobs, oldest first
    int status = 0;                // of the last external command, wait or exit
    bool interactive = false;      // reading from a terminal
    bool exit_requested = false;
};

namespace kelp {

// Runs one command: offered to the plug-ins, then the built-ins, then run as
// a program.
void run_command(kelp_shell &shell, const std::vector<std::string> &words, bool background);

// Splits a line and runs its commands in order.
void run_line(kelp_shell &shell, const std::string &line);

} // namespace kelp

#endif
