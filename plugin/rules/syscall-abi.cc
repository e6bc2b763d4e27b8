// Calls of the x32 and i386 ABIs as the x86-64 calls they mean, and the
// registers of a stop read for each ABI.
#include "syscall-abi.h"

#include <libaudit.h>
#include <linux/audit.h>
#include <string.h>
#include <sys/syscall.h>

namespace sandbox {
namespace {

constexpr uint32_t x32_bit = 0x40000000;

// From 424 on, x86-64 and i386 (and x32) share one numbering. Numbers up to
// this one are calls of the kernels known here even where libaudit has no
// name for them yet (cachestat 451 ... listns 470).
constexpr uint32_t first_shared = 424;
constexpr uint32_t last_shared = 470;

// x86-64 numbers that the x32 ABI does not have: it has its own entries
// (512 and up) for these, or none at all.
constexpr int32_t not_in_x32[] = {
    13,  15,  16,  19,  20,  45,  46,  47,  54,  55,  59,  101, 127, 128, 129, 131,
    134, 156, 174, 177, 178, 180, 205, 206, 209, 211, 214, 215, 222, 236, 244, 246,
    247, 273, 274, 278, 279, 295, 296, 297, 299, 307, 310, 311, 322, 327, 328,
};

// The x32-only numbers 512..547, as the x86-64 calls they stand for.
constexpr int32_t x32_first_own = 512;
constexpr int32_t x32_own[] = {
    SYS_rt_sigaction,    SYS_rt_sigreturn,    SYS_ioctl,           SYS_readv,
    SYS_writev,          SYS_recvfrom,        SYS_sendmsg,         SYS_recvmsg,
    SYS_execve,          SYS_ptrace,          SYS_rt_sigpending,   SYS_rt_sigtimedwait,
    SYS_rt_sigqueueinfo, SYS_sigaltstack,     SYS_timer_create,    SYS_mq_notify,
    SYS_kexec_load,      SYS_waitid,          SYS_set_robust_list, SYS_get_robust_list,
    SYS_vmsplice,        SYS_move_pages,      SYS_preadv,          SYS_pwritev,
    SYS_rt_tgsigqueueinfo, SYS_recvmmsg,      SYS_sendmmsg,        SYS_process_vm_readv,
    SYS_process_vm_writev, SYS_setsockopt,    SYS_getsockopt,      SYS_io_setup,
    SYS_io_submit,       SYS_execveat,        SYS_preadv2,         SYS_pwritev2,
};
static_assert(sizeof x32_own / sizeof x32_own[0] == 548 - 512);

// socketcall's first argument, 1 (socket) to 20 (sendmmsg).
constexpr int32_t socketcalls[] = {
    SYS_socket,     SYS_bind,       SYS_connect,     SYS_listen,     SYS_accept,
    SYS_getsockname, SYS_getpeername, SYS_socketpair, SYS_sendto,    SYS_recvfrom,
    SYS_sendto,     SYS_recvfrom,   SYS_shutdown,    SYS_setsockopt, SYS_getsockopt,
    SYS_sendmsg,    SYS_recvmsg,    SYS_accept4,     SYS_recvmmsg,   SYS_sendmmsg,
};

// ipc's first argument (its low 16 bits; the rest is a version).
struct IpcCall {
    uint32_t call;
    int32_t x86_64;
};
constexpr IpcCall ipc_calls[] = {
    {1, SYS_semop},   {2, SYS_semget},  {3, SYS_semctl},  {4, SYS_semtimedop},
    {11, SYS_msgsnd}, {12, SYS_msgrcv}, {13, SYS_msgget}, {14, SYS_msgctl},
    {21, SYS_shmat},  {22, SYS_shmdt},  {23, SYS_shmget}, {24, SYS_shmctl},
};

bool is_x32_call(uint32_t rest) {
    if (rest >= static_cast<uint32_t>(x32_first_own))
        return rest < x32_first_own + sizeof x32_own / sizeof x32_own[0];
    for (int32_t nr : not_in_x32)
        if (static_cast<uint32_t>(nr) == rest)
            return false;
    if (rest >= first_shared && rest <= last_shared)
        return true;
    return audit_syscall_to_name(static_cast<int>(rest), MACH_86_64) != nullptr;
}

int32_t x32_number(uint32_t rest) {
    if (rest >= static_cast<uint32_t>(x32_first_own))
        return x32_own[rest - x32_first_own];
    return static_cast<int32_t>(rest);
}

#include "i386-to-x86-64.inc"

void copy_args(const uint64_t (&from)[6], uint64_t (&to)[6]) {
    for (int i = 0; i < 6; ++i)
        to[i] = from[i];
}

// The code segment of 32-bit user code (__USER32_CS).
constexpr uint32_t user32_cs = 0x23;

} // namespace

int32_t i386_meaning(uint32_t nr) {
    return nr < sizeof i386_to_x86_64 / sizeof i386_to_x86_64[0] ? i386_to_x86_64[nr]
                                                                 : i386_no_counterpart;
}

int32_t socketcall_meaning(uint64_t arg0) {
    auto const call = static_cast<int32_t>(arg0);
    if (call < static_cast<int32_t>(socketcall_first) || call > static_cast<int32_t>(socketcall_last))
        return i386_no_counterpart;
    return socketcalls[call - 1];
}

int32_t ipc_meaning(uint64_t arg0) {
    uint32_t const call = static_cast<uint32_t>(arg0) & 0xffff;
    for (const IpcCall &ipc : ipc_calls)
        if (ipc.call == call)
            return ipc.x86_64;
    return i386_no_counterpart;
}

bool to_native(const SyscallCall &call, NativeCall *native) {
    copy_args(call.args, native->args);
    switch (call.arch) {
    case AUDIT_ARCH_X86_64: {
        uint32_t const low = static_cast<uint32_t>(call.nr);
        uint32_t const rest = low - x32_bit; // wraps to a huge number without the bit
        native->number = rest < x32_bit && is_x32_call(rest) ? x32_number(rest)
                                                             : static_cast<int32_t>(low);
        return true;
    }
    case AUDIT_ARCH_I386: {
        int32_t meaning = i386_meaning(static_cast<uint32_t>(call.nr));
        if (meaning == i386_socketcall)
            meaning = socketcall_meaning(call.args[0]);
        else if (meaning == i386_ipc)
            meaning = ipc_meaning(call.args[0]);
        if (meaning == i386_no_counterpart)
            return false;
        native->number = meaning;
        return true;
    }
    default:
        return false;
    }
}

bool is_32bit_code(const user_regs_struct &regs) {
    return regs.cs == user32_cs;
}

int possible_calls(const user_regs_struct &regs, SyscallCall out[2]) {
    // The kernel keeps the number in orig_rax; the i386 ABI passes its
    // arguments in ebx, ecx, edx, esi, edi and ebp, zero-extended.
    SyscallCall const i386{AUDIT_ARCH_I386,
                           regs.orig_rax & 0xffffffff,
                           {regs.rbx & 0xffffffff, regs.rcx & 0xffffffff, regs.rdx & 0xffffffff,
                            regs.rsi & 0xffffffff, regs.rdi & 0xffffffff, regs.rbp & 0xffffffff}};
    if (is_32bit_code(regs)) {
        out[0] = i386;
        return 1;
    }
    out[0] = {AUDIT_ARCH_X86_64,
              regs.orig_rax,
              {regs.rdi, regs.rsi, regs.rdx, regs.r10, regs.r8, regs.r9}};
    out[1] = i386;
    return 2;
}

int readings_matching(SyscallCall calls[], int count, const uint64_t (&kernel_args)[6]) {
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        // An i386 reading holds the low halves of the registers.
        uint64_t const mask = calls[i].arch == AUDIT_ARCH_I386 ? 0xffffffff : ~uint64_t{0};
        bool same = true;
        for (int a = 0; a < 6; ++a)
            same = same && (kernel_args[a] & mask) == calls[i].args[a];
        if (same)
            calls[kept++] = calls[i];
    }
    return kept;
}

} // namespace sandbox
