// System calls of the three x86 ABIs (x86-64, x32, i386) read as the x86-64
// calls they stand for, and the registers of a stop decoded for each ABI.
#ifndef SANDBOX_SYSCALL_ABI_H
#define SANDBOX_SYSCALL_ABI_H

#include <stdint.h>
#include <sys/user.h>

namespace sandbox __attribute__((visibility("hidden"))) {

// One system call as the kernel entered it (what PTRACE_GET_SYSCALL_INFO
// or the seccomp filter sees).
struct SyscallCall {
    uint32_t arch; // AUDIT_ARCH_*
    uint64_t nr;
    uint64_t args[6];
};

// The same call as an x86-64 call: its number and its arguments in x86-64
// order.
struct NativeCall {
    int32_t number;
    uint64_t args[6];
};

// Turns `call` into the x86-64 call it stands for:
// - x86-64 calls: the low 32 bits of nr read as a signed integer, unchanged;
// - x32 calls (arch x86-64, bit 0x40000000 set, the rest a real x32 call):
//   the x32 bit stripped, and the x32-only numbers 512..547 turned into the
//   x86-64 call of the same meaning;
// - i386 calls: the x86-64 call of the same name, or for the names that
//   exist only on i386 the call of the same meaning (i386_meaning's table);
//   socketcall and ipc decoded into the call they stand for (their own
//   arguments are not unpacked).
// Returns false when the call has no x86-64 counterpart.
bool to_native(const SyscallCall &call, NativeCall *native);

// What an i386 number stands for, from a table kept as data: the x86-64
// number, or one of these.
inline constexpr int32_t i386_no_counterpart = -1;
inline constexpr int32_t i386_socketcall = -2; // the call is in its first argument
inline constexpr int32_t i386_ipc = -3;        // likewise, in its low 16 bits
inline constexpr uint32_t i386_table_size = 1024; // every i386 number above has no call
int32_t i386_meaning(uint32_t nr);

// socketcall's first argument (1 to 20) and ipc's (low 16 bits) as x86-64
// numbers; i386_no_counterpart for the others.
inline constexpr uint32_t socketcall_first = 1, socketcall_last = 20;
int32_t socketcall_meaning(uint64_t arg0);
int32_t ipc_meaning(uint64_t arg0);

// The readings that the registers of a stop allow when the kernel does not
// say which ABI the call came through (no PTRACE_GET_SYSCALL_INFO): 32-bit
// code (the 32-bit user code segment) calls only through the i386 ABI;
// other code may use `syscall` (x86-64 or x32) or `int $0x80` (i386), which
// the registers alone do not tell apart, so both readings are returned, the
// x86-64 one first. Returns the number of readings.
int possible_calls(const user_regs_struct &regs, SyscallCall out[2]);

// Keeps, of `count` readings, those whose arguments are the ones the kernel
// itself reads for the call (`kernel_args`, which follow the ABI the call
// came through); both stay where both agree. Returns the number kept.
int readings_matching(SyscallCall calls[], int count, const uint64_t (&kernel_args)[6]);

// Whether the code segment of a stop is the 32-bit user one.
bool is_32bit_code(const user_regs_struct &regs);

} // namespace sandbox

#endif
