/* A blacklisted call made in a storm of other stops: SPAWNERS processes
 * fork short-lived children as fast as they can for MS milliseconds (and
 * then end by themselves), while the program, once the storm is under way,
 * unlinks VICTIM. It writes the time of the attempt (CLOCK_MONOTONIC, in
 * nanoseconds) to STAMP first. The program waits for the storm to end.
 *   storm_strike SPAWNERS MS VICTIM STAMP */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: storm_strike SPAWNERS MS VICTIM STAMP\n");
        return 2;
    }
    long const spawners = strtol(argv[1], NULL, 10);
    long long const end = now_ns() + strtol(argv[2], NULL, 10) * 1000000LL;
    for (long s = 0; s < spawners; ++s) {
        if (fork() == 0) {
            while (now_ns() < end) {
                pid_t child = fork();
                if (child == 0)
                    _exit(0);
                if (child > 0)
                    waitpid(child, NULL, 0);
            }
            _exit(0);
        }
    }
    struct timespec under_way = {0, 50 * 1000000L};
    nanosleep(&under_way, NULL);
    FILE *stamp = fopen(argv[4], "w");
    if (stamp == NULL || fprintf(stamp, "%lld\n", now_ns()) < 0 || fclose(stamp) != 0)
        return 4;
    syscall(SYS_unlink, argv[3]);
    while (wait(NULL) > 0) {
    }
    return 0;
}
