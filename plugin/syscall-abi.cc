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

// i386 calls whose names x86-64 does not have, with the x86-64 call of the
// same meaning. i386-only names not listed here (break, stty, gtty, ftime,
// prof, lock, mpx, ulimit, profil, idle, vm86old, vm86, bdflush) have no
// counterpart.
struct Rename {
    const char *i386;
    int32_t x86_64;
};
constexpr Rename i386_renames[] = {
    {"waitpid", SYS_wait4},
    {"umount", SYS_umount2},
    {"stime", SYS_settimeofday},
    {"nice", SYS_setpriority},
    {"oldolduname", SYS_uname},
    {"olduname", SYS_uname},
    {"oldstat", SYS_stat},
    {"oldfstat", SYS_fstat},
    {"oldlstat", SYS_lstat},
    {"stat64", SYS_stat},
    {"lstat64", SYS_lstat},
    {"fstat64", SYS_fstat},
    {"fstatat64", SYS_newfstatat},
    {"readdir", SYS_getdents},
    {"signal", SYS_rt_sigaction},
    {"sigaction", SYS_rt_sigaction},
    {"sgetmask", SYS_rt_sigprocmask},
    {"ssetmask", SYS_rt_sigprocmask},
    {"sigprocmask", SYS_rt_sigprocmask},
    {"sigsuspend", SYS_rt_sigsuspend},
    {"sigpending", SYS_rt_sigpending},
    {"sigreturn", SYS_rt_sigreturn},
    {"_llseek", SYS_lseek},
    {"_newselect", SYS_select},
    {"pread64", SYS_pread64},
    {"pwrite64", SYS_pwrite64},
    {"ugetrlimit", SYS_getrlimit},
    {"mmap2", SYS_mmap},
    {"truncate64", SYS_truncate},
    {"ftruncate64", SYS_ftruncate},
    {"fcntl64", SYS_fcntl},
    {"sendfile64", SYS_sendfile},
    {"statfs64", SYS_statfs},
    {"fstatfs64", SYS_fstatfs},
    {"fadvise64_64", SYS_fadvise64},
    {"sys_kexec_load", SYS_kexec_load},
    {"lchown32", SYS_lchown},
    {"getuid32", SYS_getuid},
    {"getgid32", SYS_getgid},
    {"geteuid32", SYS_geteuid},
    {"getegid32", SYS_getegid},
    {"setreuid32", SYS_setreuid},
    {"setregid32", SYS_setregid},
    {"getgroups32", SYS_getgroups},
    {"setgroups32", SYS_setgroups},
    {"fchown32", SYS_fchown},
    {"setresuid32", SYS_setresuid},
    {"getresuid32", SYS_getresuid},
    {"setresgid32", SYS_setresgid},
    {"getresgid32", SYS_getresgid},
    {"chown32", SYS_chown},
    {"setuid32", SYS_setuid},
    {"setgid32", SYS_setgid},
    {"setfsuid32", SYS_setfsuid},
    {"setfsgid32", SYS_setfsgid},
    {"clock_gettime64", SYS_clock_gettime},
    {"clock_settime64", SYS_clock_settime},
    {"clock_adjtime64", SYS_clock_adjtime},
    {"clock_getres_time64", SYS_clock_getres},
    {"clock_nanosleep_time64", SYS_clock_nanosleep},
    {"timer_gettime64", SYS_timer_gettime},
    {"timer_settime64", SYS_timer_settime},
    {"timerfd_gettime64", SYS_timerfd_gettime},
    {"timerfd_settime64", SYS_timerfd_settime},
    {"utimensat_time64", SYS_utimensat},
    {"pselect6_time64", SYS_pselect6},
    {"ppoll_time64", SYS_ppoll},
    {"io_pgetevents_time64", SYS_io_pgetevents},
    {"recvmmsg_time64", SYS_recvmmsg},
    {"mq_timedsend_time64", SYS_mq_timedsend},
    {"mq_timedreceive_time64", SYS_mq_timedreceive},
    {"semtimedop_time64", SYS_semtimedop},
    {"rt_sigtimedwait_time64", SYS_rt_sigtimedwait},
    {"futex_time64", SYS_futex},
    {"sched_rr_get_interval64", SYS_sched_rr_get_interval},
    {"sched_rr_get_interval_time64", SYS_sched_rr_get_interval},
};

// The i386 multiplexers.
constexpr uint32_t i386_socketcall_nr = 102;
constexpr uint32_t i386_ipc_nr = 117;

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

// The meaning of one i386 number, through libaudit's tables.
int32_t look_up_i386(uint32_t nr) {
    if (nr == i386_socketcall_nr)
        return i386_socketcall;
    if (nr == i386_ipc_nr)
        return i386_ipc;
    if (nr > last_shared)
        return i386_no_counterpart;
    const char *name = audit_syscall_to_name(static_cast<int>(nr), MACH_X86);
    if (name == nullptr) // shared numbering, newer than libaudit
        return nr < first_shared ? i386_no_counterpart : static_cast<int32_t>(nr);
    for (const Rename &rename : i386_renames)
        if (strcmp(rename.i386, name) == 0)
            return rename.x86_64;
    int const native = audit_name_to_syscall(name, MACH_86_64);
    return native < 0 ? i386_no_counterpart : native;
}

// The i386 table, built at the first use. The plug-in runs one command at a
// time, and the table is first used on the shell's side, before any tracer
// thread exists.
struct I386Table {
    int16_t meaning[i386_table_size];
    I386Table() {
        for (uint32_t nr = 0; nr < i386_table_size; ++nr)
            meaning[nr] = static_cast<int16_t>(look_up_i386(nr));
    }
};
static_assert(last_shared < i386_table_size);

const I386Table &i386_table() {
    // Built without a guard (-fno-threadsafe-statics): see above.
    static const I386Table table;
    return table;
}

void copy_args(const uint64_t (&from)[6], uint64_t (&to)[6]) {
    for (int i = 0; i < 6; ++i)
        to[i] = from[i];
}

// The code segment of 32-bit user code (__USER32_CS).
constexpr uint32_t user32_cs = 0x23;

} // namespace

int32_t i386_meaning(uint32_t nr) {
    return nr < i386_table_size ? i386_table().meaning[nr] : i386_no_counterpart;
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
