/* Runs a program where Landlock fails in one way, for every process of it:
 *   absent    the kernel has no Landlock: every Landlock call fails with
 *             ENOSYS, as before Linux 5.13
 *   create    the kernel has it, but creating a ruleset fails with EMFILE,
 *             as with a full descriptor table
 *   restrict  the kernel has it, but entering the domain fails with EPERM
 *   landlock_fault absent|create|restrict program [args] */
#include "exec-under-filter.h"

#include <stdlib.h>

#define SYS_CREATE_RULESET 444
#define SYS_ADD_RULE 445
#define SYS_RESTRICT_SELF 446

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: landlock_fault absent|create|restrict program [args]\n");
        return 2;
    }
    struct sock_filter absent[] = {
        X86_64_NUMBER,
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, SYS_CREATE_RULESET, 0, 2),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, SYS_RESTRICT_SELF, 1, 0),
        RET(SECCOMP_RET_ERRNO | ENOSYS),
        RET(SECCOMP_RET_ALLOW),
    };
    /* The version query (flags 1) still answers. */
    struct sock_filter create[] = {
        X86_64_NUMBER,
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_CREATE_RULESET, 0, 3),
        LOAD(args[2]),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
        RET(SECCOMP_RET_ERRNO | EMFILE),
        RET(SECCOMP_RET_ALLOW),
    };
    struct sock_filter restrict_self[] = {
        X86_64_NUMBER,
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_RESTRICT_SELF, 0, 1),
        RET(SECCOMP_RET_ERRNO | EPERM),
        RET(SECCOMP_RET_ALLOW),
    };
    struct sock_filter *code;
    unsigned short length;
    if (strcmp(argv[1], "absent") == 0) {
        code = absent;
        length = sizeof absent / sizeof absent[0];
    } else if (strcmp(argv[1], "create") == 0) {
        code = create;
        length = sizeof create / sizeof create[0];
    } else if (strcmp(argv[1], "restrict") == 0) {
        code = restrict_self;
        length = sizeof restrict_self / sizeof restrict_self[0];
    } else {
        fprintf(stderr, "landlock_fault: unknown fault %s\n", argv[1]);
        return 2;
    }
    /* Unprivileged callers need no_new_privs for a filter. */
    if (geteuid() != 0)
        prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    return exec_under_filter("landlock_fault", code, length, argc - 1, argv + 1);
}
