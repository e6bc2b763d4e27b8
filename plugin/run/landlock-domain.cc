// Landlock through its raw system calls: the C library has no wrappers, and
// older kernel headers lack the ABI 6 field of the ruleset record, so the
// record is declared here as the kernel reads it.
#include "landlock-domain.h"

#include <errno.h>
#include <stdint.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "kelp-sys-utils.h"

namespace sandbox {

namespace {

// struct landlock_ruleset_attr, ABI 6.
struct RulesetAttr {
    uint64_t handled_access_fs;
    uint64_t handled_access_net;
    uint64_t scoped;
};

constexpr long sys_create_ruleset = 444; // landlock_create_ruleset
constexpr long sys_restrict_self = 446;  // landlock_restrict_self
constexpr unsigned create_ruleset_version = 1U << 0;
constexpr uint64_t access_fs_make_block = 1ULL << 11;
constexpr uint64_t scope_signal = 1ULL << 1;
constexpr long abi_with_signal_scope = 6;
// What a kernel before ABI 6 reads of the record: the first two fields.
constexpr unsigned long attr_size_before_scopes = 16;

int create_ruleset(const RulesetAttr &attr, unsigned long size)
{
    return static_cast<int>(syscall(sys_create_ruleset, &attr, size, 0));
}

bool restrict_self(int ruleset)
{
    if (syscall(sys_restrict_self, ruleset, 0) == 0)
        return true;
    // Without CAP_SYS_ADMIN the kernel demands no_new_privs first.
    if (errno != EPERM || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    return syscall(sys_restrict_self, ruleset, 0) == 0;
}

} // namespace

Confinement enter_landlock_domain()
{
    long const abi = syscall(sys_create_ruleset, nullptr, 0, create_ruleset_version);
    if (abi < 0 && (errno == ENOSYS || errno == EOPNOTSUPP))
        return Confinement::none;
    if (abi < 1) {
        if (abi == 0)
            errno = EINVAL;
        return Confinement::failed;
    }
    Confinement confinement = Confinement::ptrace_signals;
    int ruleset = -1;
    if (abi >= abi_with_signal_scope) {
        RulesetAttr const attr{0, 0, scope_signal};
        ruleset = create_ruleset(attr, sizeof attr);
    }
    if (ruleset < 0 && abi < abi_with_signal_scope) {
        // Every ABI confines ptrace; a domain must handle some access, and
        // this one is refused to the unprivileged anyway.
        RulesetAttr const attr{access_fs_make_block, 0, 0};
        ruleset = create_ruleset(attr, attr_size_before_scopes);
        confinement = Confinement::ptrace_only;
    }
    if (ruleset < 0)
        return Confinement::failed;
    bool const entered = restrict_self(ruleset);
    int const error = errno;
    close(ruleset);
    errno = error;
    return entered ? confinement : Confinement::failed;
}

void report_landlock_failure(const char *program, int error)
{
    errno = error;
    kelp_sys_error("sandbox: cannot put %s in a Landlock domain: ", program);
}

} // namespace sandbox
