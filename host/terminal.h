// The controlling terminal's attributes, kept across the commands the shell
// runs, and the shell's signal handlers.
#ifndef KELP_HOST_TERMINAL_H
#define KELP_HOST_TERMINAL_H

#include <signal.h>
#include <sys/types.h>
#include <termios.h>

#include <vector>

#include "plugins.h"

namespace kelp {

// Records the controlling terminal's attributes, once, through the
// framework's utilities, with its line discipline and whether it is in
// exclusive mode; the terminal's descriptor is one of the shell's own (10
// and above). Returns false, doing nothing, when there is no controlling
// terminal.
bool terminal_init();

// Makes the terminal what it was at terminal_init: the shell's group its
// foreground one (taken back if a program made another group the
// foreground), the recorded line discipline, exclusive mode as it was, and
// the recorded attributes. Nothing when terminal_init has not succeeded. A
// terminal that has hung up ends the shell as hang_up does.
void terminal_restore();

// In a child of the shell that runs commands of its own in the background:
// the terminal is the shell's, and this process neither takes it nor sets
// its attributes.
void terminal_forget();

// Takes the terminal back (as terminal_restore does) if another process
// group has become its foreground one; before the shell reads what is
// typed.
void reclaim_terminal();

// Job control for an interactive shell: the shell leads a process group of
// its own and makes it the terminal's foreground group; at exit the
// terminal goes back to the group that had it. False, with nothing changed,
// when terminal_init has not succeeded or the shell is not in the
// terminal's foreground.
bool job_control_init();

// Makes `group` the terminal's foreground process group (from any group of
// the session: SIGTTOU is held meanwhile).
void give_terminal(pid_t group);

// The terminal's attributes now; false without a terminal.
bool terminal_attributes(termios &state);
void set_terminal_attributes(const termios &state);

// Says whether a plug-in's command runs in this process now. While one does
// under job control, the program it runs shares this process's group, and
// the shell cannot come back to its prompt before the command ends: Ctrl-Z
// then prints a line that says so, and Ctrl-C and Ctrl-\ continue a stopped
// program too, so that they end it.
void set_plugin_command_running(bool running);

// Catches SIGINT so that Ctrl-C does not end the shell, and in an
// interactive shell SIGQUIT and SIGTSTP too (Ctrl-\\ and Ctrl-Z). They are
// caught, not ignored: programs started by the shell or by a plug-in get
// the default actions back on exec. An interactive shell catches SIGHUP
// too, and hangs up its jobs (hang_up).
void install_signal_handlers(bool interactive);

// The processes that a hang-up of the terminal reaches: a job's process
// group (-group) with job control, else each of its processes. At most
// `max_hangup_targets` at once; the others are not signalled.
constexpr int max_hangup_targets = 1024;
void add_hangup_target(pid_t target);
void remove_hangup_target(pid_t target);

// The terminal has hung up: every job gets SIGHUP, then SIGCONT (so that a
// stopped one sees it), and the shell ends, killed by SIGHUP, as shells do.
// Async-signal-safe.
[[noreturn]] void hang_up();

// SIGCHLD made visible for the time of its life: a descriptor that becomes
// readable when a child has changed state. Where the shell was started with
// SIGCHLD ignored (the system then reaps the children itself), that stays
// as it is, and nothing is told.
class ChildEvents {
public:
    ChildEvents();
    ~ChildEvents();
    ChildEvents(const ChildEvents &) = delete;
    ChildEvents &operator=(const ChildEvents &) = delete;

    int fd() const;
    // Whether a change of a child's state makes fd readable.
    bool told() const { return told_; }
    // Empties the descriptor.
    void take() const;

private:
    bool told_ = false;
    struct sigaction previous_ {};
};

// A descriptor that becomes readable when SIGINT arrives, until
// take_interrupt.
int interrupt_fd();

// Whether SIGINT has arrived since the last call.
bool take_interrupt();

} // namespace kelp

#endif
