/* The wrappers' common part: install a seccomp filter of their own, then
 * execute the program named by their arguments under it. */
#ifndef EXEC_UNDER_FILTER_H
#define EXEC_UNDER_FILTER_H

#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#define LOAD(field) BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, field))
#define RET(value) BPF_STMT(BPF_RET | BPF_K, (value))
/* The start of every wrapper's filter: calls of other architectures are
 * allowed, and x86-64 ones go on with their number loaded. */
#define X86_64_NUMBER                                                  \
    LOAD(arch), BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0), \
        RET(SECCOMP_RET_ALLOW), LOAD(nr)

/* Returns only on failure, with the wrapper's exit status. */
static int exec_under_filter(const char *name, struct sock_filter *code, unsigned short length,
                             int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s program [args]\n", name);
        return 2;
    }
    struct sock_fprog prog = {length, code};
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
        fprintf(stderr, "%s: prctl: %s\n", name, strerror(errno));
        return 2;
    }
    execvp(argv[1], argv + 1);
    fprintf(stderr, "%s: %s: %s\n", name, argv[1], strerror(errno));
    return 127;
}

#endif
