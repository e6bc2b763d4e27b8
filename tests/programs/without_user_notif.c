/* Runs a program in a process where a seccomp filter cannot come with a
 * listener: seccomp(SECCOMP_SET_MODE_FILTER) with
 * SECCOMP_FILTER_FLAG_NEW_LISTENER fails with EBUSY, as under an outer
 * filter that has a listener of its own. Filters without one, and every
 * other call, pass. */
#include "exec-under-filter.h"

int main(int argc, char **argv)
{
    struct sock_filter code[] = {
        X86_64_NUMBER,
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_seccomp, 0, 5),
        LOAD(args[0]),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SECCOMP_SET_MODE_FILTER, 0, 3),
        LOAD(args[1]),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, SECCOMP_FILTER_FLAG_NEW_LISTENER, 0, 1),
        RET(SECCOMP_RET_ERRNO | EBUSY),
        RET(SECCOMP_RET_ALLOW),
    };
    return exec_under_filter("without_user_notif", code, sizeof code / sizeof code[0], argc, argv);
}
