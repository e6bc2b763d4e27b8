/* A sandboxed neighbour of the next command: for SECONDS it looks, over
 * and over, at the few hundred pids after its own for processes named
 * "kelp" (the shell's copies, among them the next sandbox command's child
 * before its exec) and tries to open their memory for writing, as a program
 * that means to rewrite that child's code or filter would. For each one it
 * could open it leaves the file DIR/reached-PID. Prints "watched N" at
 * the end: the number of such processes it saw, the shell's own copies
 * just below its pid (its shell, and the shell's child that runs it)
 * counted too.
 *   neighbour_mem DIR SECONDS */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static int is_kelp(long pid)
{
    char path[64], comm[32] = "";
    snprintf(path, sizeof path, "/proc/%ld/comm", pid);
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return 0;
    ssize_t n = read(fd, comm, sizeof comm - 1);
    close(fd);
    return n > 0 && strncmp(comm, "kelp\n", 5) == 0;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: neighbour_mem DIR SECONDS\n");
        return 2;
    }
    double const end = now() + atof(argv[2]);
    long const self = (long)getpid();
    static unsigned char seen[1 << 22];
    long watched = 0;
    for (long pid = self > 64 ? self - 64 : 1; pid < self; ++pid)
        watched += is_kelp(pid);
    while (now() < end) {
        for (long pid = self + 1; pid < self + 400 && pid < (long)sizeof seen; ++pid) {
            if (!is_kelp(pid))
                continue;
            if (!seen[pid]) {
                seen[pid] = 1;
                ++watched;
            }
            char path[64];
            snprintf(path, sizeof path, "/proc/%ld/mem", pid);
            int fd = open(path, O_RDWR);
            if (fd >= 0) {
                close(fd);
                snprintf(path, sizeof path, "%s/reached-%ld", argv[1], pid);
                int marker = open(path, O_WRONLY | O_CREAT, 0644);
                if (marker >= 0)
                    close(marker);
            }
        }
    }
    printf("watched %ld\n", watched);
    return 0;
}
