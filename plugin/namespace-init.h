// The first process of a program supervised without ptrace: the init of a
// pid namespace of its own, and the start of the program as its child.
#ifndef SANDBOX_NAMESPACE_INIT_H
#define SANDBOX_NAMESPACE_INIT_H

#include <signal.h>
#include <sys/types.h>

#include "seccomp-filter.h"

namespace sandbox __attribute__((visibility("hidden"))) {

// The first message on the channel, from the namespace to the supervisor:
// one byte, listener_follows with the listener's descriptor (SCM_RIGHTS),
// or unavailable when the namespace or the listener could not be set up
// (nothing of the program ran, and nothing will). Then, only if the program
// could not be executed, its error number (an int).
inline constexpr char listener_follows = 'L';
inline constexpr char unavailable = 'U';

struct NamespacePlan {
    char **argv;                 // the program and its arguments
    const SeccompFilter *filter; // answers SECCOMP_RET_USER_NOTIF where a call kills
    sigset_t mask;               // the program starts with the shell's mask
    int channel;                 // a SOCK_SEQPACKET end, close-on-exec
    bool user_namespace;         // the namespaces came with a user namespace of their own
    uid_t uid;                   // the shell's effective ids, mapped to themselves
    gid_t gid;
};

// Runs in the init, the child of the tracer thread made by clone with
// CLONE_NEWPID and CLONE_NEWNS (and CLONE_NEWUSER): ties itself to the
// tracer thread, maps the ids, mounts a /proc of the namespace where it
// can, starts the program as its child and reaps every task left to it
// until the program's process ends; then it exits, and the kernel kills
// whatever is left of the namespace. Async-signal-safe: it runs in a copy
// of a multithreaded process, and allocates nothing.
[[noreturn]] void run_namespace_init(const NamespacePlan &plan);

} // namespace sandbox

#endif
