/* N waiters, each watching (through a pidfd) a process made before it that
 * only pauses. A waiter whose process died before it did leaves a marker
 * in DIR at once: it ran on after the kill, which signals the tasks one
 * after the other. Once every waiter watches, the main process unlinks
 * VICTIM, which the test blacklists; the kill must let none of them run.
 *   waiters_at_kill DIR VICTIM N */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

enum { max_waiters = 256 };

static void waiter(const char *dir, pid_t watched)
{
    int const fd = (int)syscall(SYS_pidfd_open, watched, 0);
    if (fd < 0)
        _exit(4);
    struct pollfd end = {fd, POLLIN, 0};
    while (poll(&end, 1, -1) != 1) {
    }
    char path[4096];
    snprintf(path, sizeof path, "%s/ran-on-%d", dir, (int)getpid());
    int const marker = open(path, O_WRONLY | O_CREAT, 0644);
    if (marker >= 0)
        close(marker);
    _exit(0);
}

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    int const n = atoi(argv[3]);
    if (n < 1 || n > max_waiters)
        return 2;
    pid_t watched[max_waiters];
    for (int i = 0; i < n; ++i) {
        watched[i] = fork();
        if (watched[i] == 0)
            for (;;)
                pause();
        if (watched[i] < 0)
            return 4;
    }
    for (int i = 0; i < n; ++i) {
        pid_t const pid = fork();
        if (pid == 0)
            waiter(argv[1], watched[i]);
        if (pid < 0)
            return 4;
    }
    struct timespec const settle = {0, 50 * 1000 * 1000};
    nanosleep(&settle, NULL);
    unlink(argv[2]);
    return write(1, "done\n", 5) == 5 ? 0 : 3;
}
