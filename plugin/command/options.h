// The sandbox command's options: -v, the -C values, and where the program's
// words begin.
#ifndef SANDBOX_OPTIONS_H
#define SANDBOX_OPTIONS_H

#include "blacklist.h"

namespace sandbox __attribute__((visibility("hidden"))) {

struct Options {
    bool verbose = false;
    int executable = 0;    // index in argv of the executable word
    bool complete = false; // false when an entry could not be allocated
};

// Reads -v and -C from argv with getopt, from word 1, whatever an earlier
// parse in the process left behind; each -C value goes to the blacklist.
// argv is worked on in place (getopt may reorder it; -C values are split).
// The host's getopt state (optind, opterr, optopt, optarg) is put back.
void parse_options(int argc, char **argv, Blacklist &blacklist, Options &options);

} // namespace sandbox

#endif
