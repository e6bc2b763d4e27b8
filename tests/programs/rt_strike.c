/* A blacklisted call made while a real-time thread of the program spins on
 * the processor its pid 1 may run on (the first of them): a supervisor
 * whose kill needs pid 1 to run would wait for the kernel's real-time
 * throttling (most of a second). The thread is pinned there and made
 * SCHED_FIFO (which needs CAP_SYS_NICE: as root); after MS milliseconds
 * the main thread, on another processor, writes the time (CLOCK_MONOTONIC,
 * in nanoseconds) to STAMP and unlinks VICTIM. Prints "fifo" or "no fifo"
 * first, whether the thread got its policy.
 *   rt_strike MS VICTIM STAMP */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static int target_cpu;
static int ready[2];

static void *spin(void *unused)
{
    (void)unused;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(target_cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
    struct sched_param const priority = {.sched_priority = 10};
    char const got = sched_setscheduler(0, SCHED_FIFO, &priority) == 0;
    if (write(ready[1], &got, 1) != 1)
        exit(1);
    for (volatile unsigned long n = 0;; ++n) {
    }
    return NULL;
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: rt_strike MS VICTIM STAMP\n");
        return 2;
    }
    cpu_set_t init_cpus;
    if (sched_getaffinity(1, sizeof init_cpus, &init_cpus) != 0 || pipe(ready) != 0)
        return 1;
    target_cpu = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE && target_cpu < 0; ++cpu)
        if (CPU_ISSET(cpu, &init_cpus))
            target_cpu = cpu;
    /* The main thread stays off that processor where it can. */
    cpu_set_t mine;
    if (sched_getaffinity(0, sizeof mine, &mine) == 0 && CPU_COUNT(&mine) > 1) {
        CPU_CLR(target_cpu, &mine);
        sched_setaffinity(0, sizeof mine, &mine);
    }
    pthread_t thread;
    if (pthread_create(&thread, NULL, spin, NULL) != 0)
        return 1;
    char got = 0;
    if (read(ready[0], &got, 1) != 1)
        return 1;
    printf("%s\n", got ? "fifo" : "no fifo");
    fflush(stdout);
    usleep((useconds_t)atoi(argv[1]) * 1000);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    FILE *stamp = fopen(argv[3], "w");
    if (stamp == NULL)
        return 1;
    fprintf(stamp, "%lld\n", now.tv_sec * 1000000000LL + now.tv_nsec);
    if (fclose(stamp) != 0)
        return 1;
    unlink(argv[2]);
    return 0;
}
