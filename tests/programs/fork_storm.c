/* Creates tasks up to the instant it ends: SPAWNERS processes fork children
 * in a tight loop (each child sleeps a moment and then, if it is still
 * alive, leaves a marker file in DIR), while the program itself ends after
 * a few milliseconds. Nothing of it may outlive the command, so no marker
 * may ever appear.
 *   fork_storm DIR SPAWNERS */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static void sleep_ms(long ms)
{
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0)
        ;
}

static void leave_marker(const char *dir)
{
    sleep_ms(300);
    char path[4096];
    snprintf(path, sizeof path, "%s/alive-%d", dir, (int)getpid());
    int fd = open(path, O_WRONLY | O_CREAT, 0644);
    if (fd >= 0)
        close(fd);
    _exit(0);
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: fork_storm DIR SPAWNERS\n");
        return 2;
    }
    long const spawners = strtol(argv[2], NULL, 10);
    for (long s = 0; s < spawners; ++s) {
        if (fork() == 0) {
            for (int i = 0; i < 500; ++i)
                if (fork() == 0)
                    leave_marker(argv[1]);
            leave_marker(argv[1]);
        }
    }
    sleep_ms(20);
    return 0;
}
