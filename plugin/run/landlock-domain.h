// The Landlock domain a sandboxed program runs in: it confines the
// program's reach over other processes to its own tree, without changing
// what it may do with files.
#ifndef SANDBOX_LANDLOCK_DOMAIN_H
#define SANDBOX_LANDLOCK_DOMAIN_H

namespace sandbox __attribute__((visibility("hidden"))) {

// How far the domain reaches, by the kernel's Landlock ABI.
enum class Confinement {
    none,           // no Landlock (before Linux 5.13, or disabled)
    ptrace_only,    // ABI 1 to 5: ptrace, /proc/PID/mem, process_vm_*, pidfd_getfd
    ptrace_signals, // ABI 6 and later: signals too
    failed,         // the kernel has Landlock, but the domain could not be made (errno says why)
};

// Puts the calling process in a new domain of its own, which its children
// and the programs it executes inherit. Inside it a process can trace,
// read or write the memory of (and, from ABI 6 on, signal) only processes
// of the same domain or of one nested in it; processes outside, the shell
// included, are out of its reach. From ABI 6 on the domain handles no file
// access at all; before, it handles only the creation of block-device
// nodes (which takes CAP_MKNOD anyway), since a domain must handle
// something. Sets PR_SET_NO_NEW_PRIVS only if the kernel demands it (it
// does not with CAP_SYS_ADMIN). Only a kernel without Landlock (ENOSYS,
// or EOPNOTSUPP when it is disabled) is none; any other failure (a full
// descriptor table, say) is failed, and the program must not run.
// Async-signal-safe: it runs between fork and exec.
Confinement enter_landlock_domain();

// What a supervisor says when the program's process could not enter its
// domain (with the error it got), and so ran nothing.
void report_landlock_failure(const char *program, int error);

} // namespace sandbox

#endif
