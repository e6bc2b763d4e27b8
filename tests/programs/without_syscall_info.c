/* Runs a program in a process where ptrace(PTRACE_GET_SYSCALL_INFO, ...)
 * fails with EIO, as on kernels before 5.3; every other ptrace request and
 * every other call passes. */
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <unistd.h>

#define LOAD(field) BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, field))
#define RET(value) BPF_STMT(BPF_RET | BPF_K, (value))

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: without_syscall_info program [args]\n");
        return 2;
    }
    struct sock_filter code[] = {
        LOAD(arch),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        RET(SECCOMP_RET_ALLOW),
        LOAD(nr),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ptrace, 1, 0),
        RET(SECCOMP_RET_ALLOW),
        /* The request is an int: its low 32 bits. */
        LOAD(args[0]),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x420e /* PTRACE_GET_SYSCALL_INFO */, 0, 1),
        RET(SECCOMP_RET_ERRNO | EIO),
        RET(SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {sizeof code / sizeof code[0], code};
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
        perror("without_syscall_info: prctl");
        return 2;
    }
    execvp(argv[1], argv + 1);
    fprintf(stderr, "without_syscall_info: %s: %s\n", argv[1], strerror(errno));
    return 127;
}
