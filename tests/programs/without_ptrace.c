/* Runs a program in a process where ptrace(2) fails with EPERM, as under
 * Yama's ptrace_scope 3 or an outer sandbox that forbids tracing. */
#include "exec-under-filter.h"

int main(int argc, char **argv)
{
    struct sock_filter code[] = {
        X86_64_NUMBER,
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ptrace, 0, 1),
        RET(SECCOMP_RET_ERRNO | EPERM),
        RET(SECCOMP_RET_ALLOW),
    };
    return exec_under_filter("without_ptrace", code, sizeof code / sizeof code[0], argc, argv);
}
