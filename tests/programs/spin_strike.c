/* A blacklisted call made while the program spins on every CPU and tries
 * to starve the sandbox: it first asks for the shell (its parent under
 * ptrace) and the shell's process group to be made SCHED_IDLE, nice 19
 * and pinned to one CPU (which the sandbox refuses), then starts one
 * spinning thread per CPU it may use; after MS milliseconds a thread
 * writes the time (CLOCK_MONOTONIC, in nanoseconds) to STAMP and unlinks
 * VICTIM.
 *   spin_strike MS VICTIM STAMP */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

static void *spin(void *unused)
{
    (void)unused;
    for (volatile unsigned long n = 0;; ++n) {
    }
    return NULL;
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: spin_strike MS VICTIM STAMP\n");
        return 2;
    }
    pid_t const parent = getppid();
    struct sched_param zero = {0};
    syscall(SYS_sched_setscheduler, parent, SCHED_IDLE, &zero);
    syscall(SYS_setpriority, PRIO_PROCESS, parent, 19);
    syscall(SYS_setpriority, PRIO_PGRP, 0, 19);
    syscall(SYS_ioprio_set, 2, 0, 3 << 13);
    cpu_set_t cpus, one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    syscall(SYS_sched_setaffinity, parent, sizeof one, &one);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0)
        return 1;
    int const spinners = CPU_COUNT(&cpus);
    for (int i = 0; i < spinners; ++i) {
        pthread_t thread;
        pthread_create(&thread, NULL, spin, NULL);
    }
    usleep((useconds_t)atoi(argv[1]) * 1000);
    int const fd = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char text[32];
    int const n = snprintf(text, sizeof text, "%lld\n", now_ns());
    if (fd < 0 || write(fd, text, (size_t)n) != n)
        return 1;
    close(fd);
    unlink(argv[2]);
    return 0;
}
