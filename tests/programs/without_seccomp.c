/* Runs a program in a process where seccomp filters cannot be installed:
 * seccomp(2) fails with ENOSYS and prctl(PR_SET_SECCOMP) with EINVAL, as on
 * a kernel without seccomp filtering. */
#include "exec-under-filter.h"

int main(int argc, char **argv)
{
    struct sock_filter code[] = {
        X86_64_NUMBER,
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_seccomp, 0, 1),
        RET(SECCOMP_RET_ERRNO | ENOSYS),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_prctl, 0, 3),
        LOAD(args[0]),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PR_SET_SECCOMP, 0, 1),
        RET(SECCOMP_RET_ERRNO | EINVAL),
        RET(SECCOMP_RET_ALLOW),
    };
    return exec_under_filter("without_seccomp", code, sizeof code / sizeof code[0], argc, argv);
}
