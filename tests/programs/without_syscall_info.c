/* Runs a program in a process where ptrace(PTRACE_GET_SYSCALL_INFO, ...)
 * fails with EIO, as on kernels before 5.3; every other ptrace request and
 * every other call passes. */
#include "exec-under-filter.h"
#include <sys/ptrace.h>

int main(int argc, char **argv)
{
    struct sock_filter code[] = {
        X86_64_NUMBER,
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ptrace, 1, 0),
        RET(SECCOMP_RET_ALLOW),
        /* The request is an int: its low 32 bits. */
        LOAD(args[0]),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x420e /* PTRACE_GET_SYSCALL_INFO */, 0, 1),
        RET(SECCOMP_RET_ERRNO | EIO),
        RET(SECCOMP_RET_ALLOW),
    };
    return exec_under_filter("without_syscall_info", code, sizeof code / sizeof code[0], argc, argv);
}
