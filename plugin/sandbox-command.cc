#include "sandbox-command.h"

#include "blacklist.h"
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
        if (options.executable < argc)
            run_traced(&argv[options.executable], options);
        else
            usage(argv[0]);
    }
    release_blacklist(options.blacklist);
}

} // namespace sandbox
