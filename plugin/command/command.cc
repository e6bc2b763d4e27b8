#include "command.h"

#include "blacklist.h"
#include "kelp-sys-utils.h"
#include "options.h"
#include "rules/policy.h"
#include "sandbox-module.h"
#include "run/tracer.h"

namespace sandbox {

void run_sandbox_command(int argc, char **argv)
{
    Blacklist blacklist;
    Options options;
    parse_options(argc, argv, blacklist, options);
    // A sandbox never runs with less of a blacklist than was asked for, and
    // never without a program to run.
    if (!options.complete)
        return;
    if (options.executable >= argc) {
        usage(argv[0]);
        return;
    }
    Policy policy;
    if (!policy.build(blacklist))
        kelp_sys_error("sandbox: no memory for the blacklist: ");
    else
        run_traced(&argv[options.executable], policy, options.verbose);
}

} // namespace sandbox
