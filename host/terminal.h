// The controlling terminal's attributes, kept across the commands the shell
// runs, and the shell's signal handlers.
#ifndef KELP_HOST_TERMINAL_H
#define KELP_HOST_TERMINAL_H

namespace kelp {

// Records the controlling terminal's attributes, once, through the
// framework's utilities. Returns false, doing nothing, when there is no
// controlling terminal.
bool terminal_init();

// Puts the recorded attributes back; nothing when terminal_init has not
// succeeded.
void terminal_restore();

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
