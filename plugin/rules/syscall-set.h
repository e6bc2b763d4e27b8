// A set of x86-64 system-call numbers, as a fixed bitmap.
#ifndef SANDBOX_SYSCALL_SET_H
#define SANDBOX_SYSCALL_SET_H

#include <stdint.h>

namespace sandbox __attribute__((visibility("hidden"))) {

// Numbers below this bound are decided by the kernel-side filter itself;
// every other number goes to the tracer.
inline constexpr int32_t filtered_range = 1024;

// A set of x86-64 system-call numbers in [0, filtered_range).
struct SyscallSet {
    uint64_t bits[filtered_range / 64] = {};

    // Adds nr; false (and nothing added) when nr is outside the range.
    bool add(int32_t nr) {
        if (nr < 0 || nr >= filtered_range)
            return false;
        bits[nr / 64] |= uint64_t{1} << (nr % 64);
        return true;
    }

    // Whether nr is in the set; false outside the range.
    bool contains(int32_t nr) const {
        if (nr < 0 || nr >= filtered_range)
            return false;
        return (bits[nr / 64] >> (nr % 64)) & 1;
    }

    bool empty() const {
        for (uint64_t word : bits)
            if (word)
                return false;
        return true;
    }
};

} // namespace sandbox

#endif
