// The blacklist of one sandbox command: its entries, read from the -C
// values, and their owner.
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

struct CallGroup;

// The entries of one command, in the order of the tokens; they are unlinked
// and freed when the blacklist goes, whichever way the command ends.
class Blacklist {
public:
    Blacklist() { list_init(&entries_); }
    ~Blacklist() { release(); }
    Blacklist(const Blacklist &) = delete;
    Blacklist &operator=(const Blacklist &) = delete;

    // Adds the tokens of one -C value (split at its commas, in place): a
    // number as strtol reads it, low 32 bits; a name through libaudit; a
    // group's name (@network...) as one entry per call of the group, in the
    // group's order. The tokens that cannot be used draw a warning and are
    // skipped. False when no memory could be had for an entry (the ones
    // before it stay).
    bool add_spec(char *value);

    // Adds one number; false when no memory could be had for it.
    bool add(int32_t number);

    // Adds every call of a group, in its order; false as for add.
    bool add_group(const CallGroup &group);

    // The entries, for the one walk that builds the policy from them.
    struct list &entries() { return entries_; }

    // Unlinks and frees every entry.
    void release();

private:
    // A token that is not a number: a group's name or a call's; the
    // not-found warning for neither. False as for add.
    bool add_name(const char *token);

    struct list entries_;
};

} // namespace sandbox
#endif

#endif
