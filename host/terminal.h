// The controlling terminal's attributes, kept across the commands the shell
// runs, and the shell's signal handlers.
#ifndef KELP_HOST_TERMINAL_H
#define KELP_HOST_TERMINAL_H

#include <sys/types.h>
#include <termios.h>

#include <vector>

#include "plugins.h"

namespace kelp {

// Records the controlling terminal's attributes, once, through the
// framework's utilities. Returns false, doing nothing, when there is no
// controlling terminal.
bool terminal_init();

// Puts the recorded attributes back; nothing when terminal_init has not
// succeeded.
void terminal_restore();

// In a child of the shell that runs commands of its own in the background:
// the terminal is the shell's, and this process neither takes it nor sets
// its attributes.
void terminal_forget();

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
// the default actions back on exec.
void install_signal_handlers(bool interactive);

// A descriptor that becomes readable when SIGINT arrives, until
// take_interrupt.
int interrupt_fd();

// Whether SIGINT has arrived since the last call.
bool take_interrupt();

} // namespace kelp

#endif
