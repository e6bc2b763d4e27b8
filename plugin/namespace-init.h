// The first process of a program supervised without ptrace: the init of a
// pid namespace of its own, and the start of the program as its child.
#ifndef SANDBOX_NAMESPACE_INIT_H
#define SANDBOX_NAMESPACE_INIT_H

#include <signal.h>
#include <sys/types.h>

#include <atomic>

#include "seccomp-filter.h"

namespace sandbox __attribute__((visibility("hidden"))) {

// The one message on the channel, from the namespace to the supervisor:
// one byte, listener_follows with the listener's descriptor (SCM_RIGHTS),
// or unavailable when the namespace or the listener could not be set up
// (nothing of the program ran, and nothing will).
inline constexpr char listener_follows = 'L';
inline constexpr char unavailable = 'U';

// How the program's start went, in memory shared by the supervisor, the
// init and the program's process until its exec (which takes the mapping
// away from it): written without a system call, read by the supervisor
// once the init has ended.
struct StartRecord {
    std::atomic<int> traced;       // the process: the init traces it until its exec
    std::atomic<int> exec_started; // the process: its exec is under way
    std::atomic<int> exec_error;   // the process: its exec failed with this error
    std::atomic<int> exec_done;    // the init: the exec succeeded (its SIGTRAP stop came)
    std::atomic<int> end_status;   // the init: the process's wait status
};

struct NamespacePlan {
    char **argv;                 // the program and its arguments
    const SeccompFilter *filter; // answers SECCOMP_RET_USER_NOTIF where a call kills
    sigset_t mask;               // the program starts with the shell's mask
    int channel;                 // a SOCK_SEQPACKET end, close-on-exec
    StartRecord *record;         // shared with the supervisor
    bool user_namespace;         // the namespaces came with a user namespace of their own
    bool own_group;              // the init leads a process group of its own (foreground-relay.h)
    int terminal;                // the controlling terminal, for the group to take it; or -1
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
