// The kernel-side seccomp-bpf filter, built from the policy: it stops a
// traced program only at the calls that kill, and makes the refusals itself.
#ifndef SANDBOX_SECCOMP_FILTER_H
#define SANDBOX_SECCOMP_FILTER_H

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdint.h>
#include <stddef.h>

#include "policy.h"

namespace sandbox __attribute__((visibility("hidden"))) {

inline constexpr size_t max_filter_length = 4096; // BPF_MAXINSNS

struct SeccompFilter {
    sock_filter code[max_filter_length];
    unsigned short length;
    bool decides_i386; // false: every i386 call goes to the tracer
};

// Builds the filter for `policy`. For x86-64 calls numbered below
// filtered_range, and for i386 calls, it gives the policy's own verdict:
// `stop_action` where the call kills (SECCOMP_RET_TRACE: the tracer then
// kills; SECCOMP_RET_USER_NOTIF: the listener's reader does), the
// refusals' SECCOMP_RET_ERRNO, and SECCOMP_RET_ALLOW for the rest; i386
// socketcall and ipc are told apart by their first argument. Every other
// call (x32 and other out-of-range numbers) returns `stop_action` and is
// judged by the supervisor. The numbers are compared in a balanced binary search
// over the runs of equal verdict, so the cost per call grows with the
// logarithm of the number of runs. Where both sections do not fit in
// max_filter_length, i386 calls go to the supervisor instead.
void build_seccomp_filter(const Policy &policy, SeccompFilter &out,
                          uint32_t stop_action = SECCOMP_RET_TRACE);

// Installs the filter in the calling process. Tries first without
// PR_SET_NO_NEW_PRIVS (allowed with CAP_SYS_ADMIN), and sets it only when the
// kernel refuses with EACCES. Async-signal-safe: it runs between fork and
// exec in a child of a multithreaded process. True on success.
bool install_seccomp_filter(const SeccompFilter &filter);

// The same with a listener for its SECCOMP_RET_USER_NOTIF answers
// (SECCOMP_FILTER_FLAG_NEW_LISTENER): the listener's descriptor,
// close-on-exec, or -1 when the kernel refuses. Async-signal-safe.
int install_seccomp_listener(const SeccompFilter &filter);

} // namespace sandbox

#endif
