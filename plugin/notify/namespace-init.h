// The first process of a program supervised without ptrace: the init of a
// pid namespace of its own, and the start of the program as its child.
#ifndef SANDBOX_NAMESPACE_INIT_H
#define SANDBOX_NAMESPACE_INIT_H

#include <sched.h>
#include <signal.h>
#include <sys/types.h>

#include <atomic>

#include "rules/seccomp-filter.h"

namespace sandbox __attribute__((visibility("hidden"))) {

// The messages on the channel, from the namespace to the supervisor, one
// byte each: first, from the init, the listener's descriptor (SCM_RIGHTS)
// with listener_exec_told (the init will tell when the program's exec has
// happened, before the program's first instruction) or listener_exec_untold
// (it cannot: the process is not traced, or the shell's mask blocks the
// SIGTRAP of the exec), or unavailable when the namespace or the listener
// could not be set up (nothing of the program ran, and nothing will); then
// program_runs once the program's process has executed (or has been let
// go untraced before); and program_ended once that process has ended
// (before its hand-off, too). The init then waits for the supervisor to
// judge the calls still held, and to kill it: the notifications of the
// calls held in the kernel die with the namespace.
inline constexpr char listener_exec_told = 'L';
inline constexpr char listener_exec_untold = 'N';
inline constexpr char unavailable = 'U';
inline constexpr char program_runs = 'R';
inline constexpr char program_ended = 'E';

// How the program's start went, in memory shared by the supervisor, the
// init and the program's process until its exec (which takes the mapping
// away from it): written without a system call. The supervisor reads the
// outcome once the init has ended, and nothing it lets go depends on it:
// a program that got hold of the init could write it.
struct StartRecord {
    std::atomic<int> traced;       // the process: the init traces it until its exec
    std::atomic<int> exec_told;    // the process: traced, and the exec's SIGTRAP not blocked
    std::atomic<int> listener;     // the process: its listener's descriptor + 1, once it has one
    std::atomic<int> go;           // the supervisor: the listener is held, the exec may come (a futex)
    std::atomic<int> exec_started; // the process: its exec is under way
    std::atomic<int> exec_error;   // the process: its exec failed with this error
    std::atomic<int> exec_done;    // the init: the exec succeeded (its SIGTRAP stop came)
    std::atomic<int> end_status;   // the init: the process's wait status
    std::atomic<int> confine_error; // the process: its Landlock domain failed with this error
};

struct NamespacePlan {
    char **argv;                 // the program and its arguments
    const SeccompFilter *filter; // answers SECCOMP_RET_USER_NOTIF where a call kills
    sigset_t mask;               // the program starts with the shell's mask
    int channel;                 // a SOCK_SEQPACKET end, close-on-exec
    int supervisor_end;          // the other end, which the init closes at once
    StartRecord *record;         // shared with the supervisor
    bool user_namespace;         // the namespaces came with a user namespace of their own
    bool own_group;              // the init leads a process group of its own (foreground-relay.h)
    int terminal;                // the controlling terminal, for the group to take it; or -1
    uid_t uid;                   // the shell's effective ids, mapped to themselves
    gid_t gid;
    bool futex_unseen;           // futex is not blacklisted: the filter lets it through
    int cpu;                     // the processor the supervisor ran on at the clone, or -1
    const cpu_set_t *affinity;   // the shell's processors, for the program; or nullptr
};

// Runs in the init, the child of the tracer thread made by clone with
// CLONE_NEWPID and CLONE_NEWNS (and CLONE_NEWUSER): ties itself to the
// tracer thread, maps the ids, mounts a /proc of the namespace where it
// can, starts the program as its child and reaps every task left to it
// until the program's process ends. The program's process shares the
// init's descriptor table until its exec, so that the init holds the
// listener that process opens under its filter, and hands it to the
// supervisor: that process makes no call of its own between its filter and
// its exec but the exec (and, if that fails, its exit). Once the program's
// process has ended the init says so and waits to be
// killed (or for the supervisor's end of the channel to close), and the
// kernel kills whatever is left of the namespace with it. Only SIGKILL
// ends it. Async-signal-safe: it runs in a copy of a multithreaded process,
// and allocates nothing.
[[noreturn]] void run_namespace_init(const NamespacePlan &plan);

} // namespace sandbox

#endif
