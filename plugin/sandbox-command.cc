#include "sandbox-command.h"

#include "blacklist.h"
#include "kelp-sys-utils.h"
#include "policy.h"
#include "sandbox.h"
#include "tracer.h"

namespace sandbox {

void run_command(int argc, char **argv)
{
    Options options;
    parse_options(argc, argv, options);
    // A sandbox never runs with less of a blacklist than was asked for, and
    // never without a program to run.
    if (options.complete) {
        if (options.executable >= argc) {
            usage(argv[0]);
        } else {
            Policy policy;
            if (policy.build(options.blacklist))
                run_traced(&argv[options.executable], policy, options.verbose);
            else
                kelp_sys_error("sandbox: no memory for the blacklist: ");
        }
    }
    release_blacklist(options.blacklist);
}

} // namespace sandbox
