// Runs a program under a seccomp filter and no tracer: the cost of the
// filter alone, the floor below which no tracing supervisor can go.
//
//   filter-exec sandbox [-C calls] -- PROGRAM [ARGS]
//       the filter the sandbox command installs for the same blacklist
//       (parsed by the command's own option parser)
//   filter-exec allow PROGRAM [ARGS]
//       a one-instruction filter that allows everything: the cheapest
//       filter there is
//
// Without a tracer, the calls the sandbox's filter sends to one fail with
// ENOSYS; the other calls run, or are refused, as they would under the
// sandbox.
#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "command/blacklist.h"
#include "command/options.h"
#include "rules/policy.h"
#include "rules/seccomp-filter.h"

namespace {

// Builds and installs the sandbox's filter for the blacklist, as the
// command does before it starts a program.
bool install_sandbox_filter(sandbox::Blacklist &blacklist)
{
    sandbox::Policy policy;
    if (!policy.build(blacklist))
        return false;
    static sandbox::SeccompFilter filter;
    sandbox::build_seccomp_filter(policy, filter);
    return sandbox::install_seccomp_filter(filter);
}

bool install_allow_filter()
{
    sock_filter code[] = {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
    sock_fprog program{1, code};
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0)
        return true;
    // Without CAP_SYS_ADMIN the kernel demands no_new_privs first.
    return errno == EACCES && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

int usage()
{
    fprintf(stderr, "usage: filter-exec sandbox [-C calls] -- PROGRAM [ARGS]\n"
                    "       filter-exec allow PROGRAM [ARGS]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    char **program = nullptr;
    bool installed = false;
    if (strcmp(argv[1], "allow") == 0) {
        program = argv + 2;
        installed = install_allow_filter();
    } else if (strcmp(argv[1], "sandbox") == 0) {
        // The parser sees the words after the mode, as the command sees its
        // own after its name.
        sandbox::Blacklist blacklist;
        sandbox::Options options;
        sandbox::parse_options(argc - 1, argv + 1, blacklist, options);
        bool const complete = options.complete;
        if (complete && options.executable + 1 < argc) {
            program = argv + 1 + options.executable;
            installed = install_sandbox_filter(blacklist);
        }
        if (program == nullptr)
            return complete ? usage() : 1;
    } else {
        return usage();
    }
    if (!installed) {
        fprintf(stderr, "filter-exec: cannot install the filter: %s\n", strerror(errno));
        return 1;
    }
    execvp(program[0], program);
    fprintf(stderr, "filter-exec: cannot run %s: %s\n", program[0], strerror(errno));
    return 127;
}
