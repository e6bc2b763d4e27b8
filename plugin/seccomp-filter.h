// The kernel-side seccomp-bpf filter that stops a traced program only at
// the system calls the tracer has to look at.
#ifndef SANDBOX_SECCOMP_FILTER_H
#define SANDBOX_SECCOMP_FILTER_H

#include <linux/filter.h>
#include <stddef.h>

#include "syscall-set.h"

namespace sandbox __attribute__((visibility("hidden"))) {

inline constexpr size_t max_filter_length = 4096; // BPF_MAXINSNS

struct SeccompFilter {
    sock_filter code[max_filter_length];
    unsigned short length;
};

// Builds the filter for `blocked`: every call of another architecture, every
// number outside [0, filtered_range) read as unsigned (x32 numbers, negative
// and huge numbers) and every number in `blocked` answers SECCOMP_RET_TRACE;
// unless the set holds them, clone3 fails with ENOSYS and clone with
// CLONE_UNTRACED with EPERM (the children they make could not be traced);
// everything else SECCOMP_RET_ALLOW. The numbers are compared in a balanced
// binary search over the runs of the set, so the cost per call grows with
// the logarithm of the number of runs. Always fits max_filter_length.
void build_seccomp_filter(const SyscallSet &blocked, SeccompFilter &out);

// Installs the filter in the calling process. Tries first without
// PR_SET_NO_NEW_PRIVS (allowed with CAP_SYS_ADMIN), and sets it only when the
// kernel refuses with EACCES. Async-signal-safe: it may run between fork and
// exec in a child of a multithreaded process. True on success.
bool install_seccomp_filter(const SeccompFilter &filter);

} // namespace sandbox

#endif
