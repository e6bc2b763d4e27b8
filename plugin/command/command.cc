#include "command.h"

#include <fcntl.h>
#include <unistd.h>

#include "blacklist.h"
#include "kelp-sys-utils.h"
#include "options.h"
#include "rules/policy.h"
#include "sandbox-module.h"
#include "run/tracer.h"

namespace sandbox {

namespace {

// Whether this process runs outside the foreground process group of its
// controlling terminal: a background job of the shell. False without a
// controlling terminal, where no process of the program can change a
// foreground group.
bool outside_terminal_foreground()
{
    int const tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
        return false;
    // tcgetpgrp is answered to a background process too.
    pid_t const foreground = tcgetpgrp(tty);
    close(tty);
    return foreground > 0 && foreground != getpgrp();
}

} // namespace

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
    if (!policy.build(blacklist)) {
        kelp_sys_error("sandbox: no memory for the blacklist: ");
        return;
    }
    if (outside_terminal_foreground())
        policy.refuse_terminal_control();
    run_traced(&argv[options.executable], policy, options.verbose);
}

} // namespace sandbox
