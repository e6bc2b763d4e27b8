// The report of a kill, the same for every supervisor.
#ifndef SANDBOX_KILL_REPORT_H
#define SANDBOX_KILL_REPORT_H

#include <stdint.h>

namespace sandbox __attribute__((visibility("hidden"))) {

// Writes "Blacklisted syscall: NAME caught.\nKilling\n" on standard error in
// one write, with the x86-64 number in place of the name when the machine
// has no call of that number. Called only once every task of the program
// has been killed: the write may block on a stopped terminal.
void report_kill(int32_t number);

} // namespace sandbox

#endif
