/* Runs a program in a process where no new namespace can be made: clone
 * and unshare fail with EPERM when asked for a pid, mount or user
 * namespace, as where namespaces are disabled. Every other call passes. */
#define _GNU_SOURCE
#include <sched.h>

#include "exec-under-filter.h"

#define NEW_NAMESPACES (CLONE_NEWPID | CLONE_NEWNS | CLONE_NEWUSER)

int main(int argc, char **argv)
{
    struct sock_filter code[] = {
        X86_64_NUMBER,
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unshare, 0, 3),
        LOAD(args[0]),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, NEW_NAMESPACES, 0, 1),
        RET(SECCOMP_RET_ERRNO | EPERM),
        RET(SECCOMP_RET_ALLOW),
    };
    return exec_under_filter("without_namespaces", code, sizeof code / sizeof code[0], argc, argv);
}
