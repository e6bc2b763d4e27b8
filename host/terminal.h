// The controlling terminal's attributes, kept across the commands the shell
// runs, and the shell's SIGINT handler.
#ifndef KELP_HOST_TERMINAL_H
#define KELP_HOST_TERMINAL_H

#include <vector>

#include "plugins.h"

namespace kelp {

// Records the controlling terminal's attributes, once, through the
// framework's utilities exported by a loaded plug-in (or, when none exports
// them, directly). Returns false, doing nothing, when there is no
// controlling terminal.
bool terminal_init(const std::vector<Plugin> &plugins);

// Puts the recorded attributes back; nothing when terminal_init has not
// succeeded.
void terminal_restore();

// Catches SIGINT so that Ctrl-C does not end the shell; programs that the
// shell executes get the default action back on exec.
void install_interrupt_handler(const std::vector<Plugin> &plugins);

} // namespace kelp

#endif
