#include "options.h"

#include <unistd.h>

namespace sandbox {

void parse_options(int argc, char **argv, Blacklist &blacklist, Options &options)
{
    options.verbose = false;
    options.complete = true;
    // The host's getopt state, put back once the options are read.
    int const host_optind = optind, host_opterr = opterr, host_optopt = optopt;
    char *const host_optarg = optarg;
    // 0, not 1: glibc then forgets everything an earlier parse in this
    // process left behind (its ordering mode included) and starts at word 1.
    optind = 0;
    // getopt reports unknown options and missing values itself.
    opterr = 1;
    int option;
    while ((option = getopt(argc, argv, "vC:")) != -1) {
        if (option == 'v') {
            options.verbose = true;
        } else if (option == 'C') {
            if (!blacklist.add_spec(optarg)) {
                options.complete = false;
                break;
            }
        }
        // Anything else has been reported by getopt and is ignored.
    }
    options.executable = optind;
    optind = host_optind;
    opterr = host_opterr;
    optopt = host_optopt;
    optarg = host_optarg;
}

} // namespace sandbox
