// Matching system calls by what they are, whichever ABI made them.
#ifndef SANDBOX_SYSCALL_IDENTITY_H
#define SANDBOX_SYSCALL_IDENTITY_H

#include <stdint.h>

namespace sandbox __attribute__((visibility("hidden"))) {

// One system-call entry as the tracer read it with PTRACE_GET_SYSCALL_INFO.
struct SyscallEntry {
    uint32_t arch; // AUDIT_ARCH_*
    uint64_t nr;
    uint64_t args[6];
};

// Sets *number to the x86-64 number of the call that the entry stands for:
// - x86-64 calls: the low 32 bits of nr read as a signed integer, unchanged;
// - x32 calls (arch x86-64, bit 0x40000000 set, the rest a real x32 call):
//   the x32 bit stripped, and the x32-only numbers 512..547 turned into the
//   x86-64 call of the same meaning;
// - i386 calls: the number turned into its name with libaudit's i386 table,
//   names that exist only on i386 turned into their x86-64 counterpart, then
//   the name into the x86-64 number; socketcall and ipc decoded into the call
//   they stand for.
// Returns false when the call has no x86-64 counterpart.
bool native_number(const SyscallEntry &entry, int32_t *number);

} // namespace sandbox

#endif
