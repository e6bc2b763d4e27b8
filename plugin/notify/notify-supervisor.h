// The supervision of one program without ptrace: the kernel filter sends
// the calls that kill to a listener, and the program's tasks live in a pid
// namespace whose init dies, taking all of them, at the first such call.
#ifndef SANDBOX_NOTIFY_SUPERVISOR_H
#define SANDBOX_NOTIFY_SUPERVISOR_H

#include "run/supervision.h"

namespace sandbox __attribute__((visibility("hidden"))) {

// Runs on the tracer thread, as supervise() does, and with the same
// guarantees. Returns false, having run nothing of the program and left
// nothing behind, where this supervision does not apply (-v, a blacklist
// that the kernel filter cannot enforce alone) or cannot be set up (no user
// notification, no namespaces, a listener refused by an outer filter, an
// exec call blacklisted where the program's exec cannot be told): the caller then
// supervises with ptrace. The thread's stack must hold a SeccompFilter.
bool supervise_without_ptrace(const Supervision &supervision);

} // namespace sandbox

#endif
