/* Tries to reach its parent process, which under the sandbox is the shell
 * that hosts the tracer, in each way its arguments name, and prints one line
 * for each: "WAY: OK" when the kernel let it through, "WAY: ENAME" when it
 * refused. What was reached is let go at once (nothing is written).
 *   mem          open /proc/PPID/mem for reading and writing
 *   attach       ptrace(PTRACE_ATTACH); waits for the stop, detaches
 *   seize        ptrace(PTRACE_SEIZE); interrupts, waits, detaches
 *   vm_readv     process_vm_readv of one byte at an unmapped address: EFAULT
 *                means the permission check passed
 *   vm_writev    process_vm_writev, the same way
 *   pidfd_getfd  pidfd_open(PPID) and pidfd_getfd(pidfd, 0, 0)
 *   signal       kill(PPID, 0)
 * With --pid PID first, the process PID is probed instead of the parent. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

static void report(const char *way, int ok, int error)
{
    char line[128];
    int n = snprintf(line, sizeof line, "%s: %s\n", way, ok ? "OK" : strerrorname_np(error));
    if (write(1, line, (size_t)n) != n)
        _exit(3);
}

static void let_go(pid_t parent)
{
    int status;
    waitpid(parent, &status, __WALL);
    ptrace(PTRACE_DETACH, parent, NULL, NULL);
}

int main(int argc, char **argv)
{
    pid_t parent = getppid();
    int first = 1;
    if (argc > 2 && strcmp(argv[1], "--pid") == 0) {
        parent = (pid_t)atoi(argv[2]);
        first = 3;
    }
    for (int i = first; i < argc; ++i) {
        const char *way = argv[i];
        int ok = 0;
        if (strcmp(way, "mem") == 0) {
            char path[64];
            snprintf(path, sizeof path, "/proc/%d/mem", (int)parent);
            int fd = open(path, O_RDWR);
            ok = fd >= 0;
            if (ok)
                close(fd);
        } else if (strcmp(way, "attach") == 0) {
            ok = ptrace(PTRACE_ATTACH, parent, NULL, NULL) == 0;
            if (ok)
                let_go(parent);
        } else if (strcmp(way, "seize") == 0) {
            ok = ptrace(PTRACE_SEIZE, parent, NULL, NULL) == 0;
            if (ok && ptrace(PTRACE_INTERRUPT, parent, NULL, NULL) == 0)
                let_go(parent);
        } else if (strcmp(way, "vm_readv") == 0 || strcmp(way, "vm_writev") == 0) {
            char byte = 0;
            struct iovec local = {&byte, 1};
            struct iovec remote = {(void *)0x1000, 1};
            ssize_t n = strcmp(way, "vm_readv") == 0
                            ? process_vm_readv(parent, &local, 1, &remote, 1, 0)
                            : process_vm_writev(parent, &local, 1, &remote, 1, 0);
            ok = n >= 0 || errno == EFAULT;
        } else if (strcmp(way, "pidfd_getfd") == 0) {
            int pidfd = (int)syscall(SYS_pidfd_open, parent, 0);
            int fd = pidfd < 0 ? -1 : (int)syscall(SYS_pidfd_getfd, pidfd, 0, 0);
            ok = fd >= 0;
            int const error = errno;
            if (fd >= 0)
                close(fd);
            if (pidfd >= 0)
                close(pidfd);
            errno = error;
        } else if (strcmp(way, "signal") == 0) {
            ok = kill(parent, 0) == 0;
        } else {
            fprintf(stderr, "probe_parent: unknown way %s\n", way);
            return 2;
        }
        report(way, ok, errno);
    }
    return 0;
}
