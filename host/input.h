// Reading the shell's commands from standard input.
#ifndef KELP_HOST_INPUT_H
#define KELP_HOST_INPUT_H

#include "shell.h"

namespace kelp {

// Runs the lines read from standard input up to its end or `exit`. It reads
// one byte at a time, so that a program the shell runs finds the rest of the
// input where the shell stopped; and it goes on reading whatever a program
// did to the descriptor's flags (O_NONBLOCK). False, with the reason
// reported, when the input could not be read to its end.
bool run_standard_input(kelp_shell &shell);

} // namespace kelp

#endif
