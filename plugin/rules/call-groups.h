// The named groups of calls that a -C token `@name` stands for: each a
// table of x86-64 calls, one line per call.
#ifndef SANDBOX_CALL_GROUPS_H
#define SANDBOX_CALL_GROUPS_H

#include <stdint.h>

#include <span>

namespace sandbox __attribute__((visibility("hidden"))) {

// One call of a group: its x86-64 number, and its name as libaudit spells
// it (or, for a call newer than libaudit's table, as the kernel does).
struct GroupCall {
    int32_t number;
    const char *name;
};

struct CallGroup {
    const char *name; // with its '@'
    const char *what; // what its calls do, for the manuals
    std::span<const GroupCall> calls;
};

// Every group, in the order the manuals list them.
std::span<const CallGroup> call_groups();

// The group a token names exactly ("@network"), or null.
const CallGroup *find_call_group(const char *token);

} // namespace sandbox

#endif
