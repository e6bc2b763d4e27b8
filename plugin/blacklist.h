// The sandbox command's options and its blacklist of system calls.
#ifndef SANDBOX_BLACKLIST_H
#define SANDBOX_BLACKLIST_H

#include <stdint.h>

#include "list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One forbidden system call; one heap record per accepted token. */
struct blacklist_entry {
    int32_t syscall_nr;
    struct list_elem elem;
};

#ifdef __cplusplus
}

namespace sandbox __attribute__((visibility("hidden"))) {

// What the options of one command yield.
struct Options {
    struct list blacklist; // of blacklist_entry; initialised by parse_options
    bool verbose = false;
    int executable = 0;    // index in argv of the executable word
    bool complete = false; // false when an entry could not be allocated
};

// Reads -v and -C from argv (reordering it and splitting -C values in
// place). The blacklist must be released with release_blacklist whatever
// the result.
void parse_options(int argc, char **argv, Options &options);

// Unlinks and frees every entry of the blacklist.
void release_blacklist(struct list &blacklist);

} // namespace sandbox
#endif

#endif
