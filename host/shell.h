// The shell's own record, handed to each plug-in's init as `kelp_shell`.
#ifndef KELP_HOST_SHELL_H
#define KELP_HOST_SHELL_H

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <list>
#include <string>
#include <vector>

#include "kelp-plugin.h"
#include "plugins.h"
#include "variables.h"
#include "words.h"

namespace kelp {

class ScriptInput;

// One process of a job: a program, or a child of the shell that runs a
// command whole (a background command, a part of a pipeline).
struct Process {
    pid_t pid;
    // Read end of a pipe on which the process says, with one byte, that no
    // plug-in took its command; -1 once that is known or the process can no
    // longer say it.
    int answer_fd = -1;
    // Whether the process may be running a plug-in's command: true until
    // it has said otherwise (always false for a program the shell runs
    // itself).
    bool maybe_plugin = true;
    bool done = false;
    bool stopped = false;
    int status = 0; // exit status in the shell's sense, once done or stopped
    int term_signal = 0;      // the signal that ended it, if one did
    bool core_dumped = false; // ... leaving a core file
};

// A pipeline, or a single program, that the shell started.
struct Job {
    int number = 0;           // [N] in the job table
    pid_t group = 0;          // its process group; 0 without job control
    std::string text;         // the command as written
    bool background = false;  // started with `&`
    std::vector<Process> processes;
    // The terminal's attributes when the job stopped, given back at `fg`.
    bool has_modes = false;
    termios modes{};
    // Whether the end of a job that ran in the background has been told
    // at a prompt (or by `jobs`).
    bool end_reported = false;

    bool done() const;
    bool stopped() const; // none running, and one stopped
    int status() const;   // the last process's
};

} // namespace kelp

struct kelp_shell {
    std::vector<kelp::Plugin> plugins;
    std::list<kelp::Job> jobs;     // oldest first
    int status = 0;                // of the last command
    pid_t pid = 0;                 // the shell's own process
    pid_t last_background = 0;     // $!: the last process of the newest background job
    kelp::Variables variables;
    // The lines typed at the prompt so far, with those of the history
    // file before them: what `history` lists.
    std::vector<std::string> history;
    bool interactive = false;      // reading from a terminal
    // Interactive, in a process group of its own that has the terminal:
    // every job gets a process group of its own, and may stop.
    bool job_control = false;
    // Reading its commands from a file on standard input, which the
    // programs it runs share; null otherwise.
    kelp::ScriptInput *script_input = nullptr;
    // Reading its commands from a pipe, a FIFO or a socket on standard
    // input: whatever is written there could become a command.
    bool commands_on_stream = false;
    bool exit_requested = false;
    // Commands run so far, and the one whose `exit` was refused for the
    // stopped jobs (an `exit` right after it ends the shell).
    unsigned long commands_run = 0;
    unsigned long stopped_jobs_warning = 0;
    // While a job may be running a plug-in's command the shell is not
    // dumpable; true while that protection is on.
    bool protected_memory = false;
};

namespace kelp {

// Runs one command of a line: a simple command in the foreground runs in the
// shell (offered to the plug-ins, then the built-ins, then run as a
// program); a pipeline or a background command runs in children of the
// shell, one per simple command.
void run_command(kelp_shell &shell, const ParsedCommand &command);

// Where the lines after the first come from, when a command goes on past
// its line (see parse_line): false at the end of the input.
using NextLine = std::function<bool(std::string &line)>;

// Runs the and-or lists of a line in order, and of the lines after it that
// `next` gives while the command is incomplete (a continued line, a quote
// that spans lines, the bodies of here-documents). A syntax error (status
// 2) runs nothing of the text; unless the shell is interactive, it also
// ends the shell, as in sh, so that lines after a line it could not read
// (a here-document's body, say) never run as commands.
void run_line(kelp_shell &shell, const std::string &line, const NextLine &next = nullptr);

// Runs one and-or list.
void run_and_or(kelp_shell &shell, const AndOrList &list);

} // namespace kelp

#endif
