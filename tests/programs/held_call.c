/* Ends while a blacklisted call that it made is held: a child (or a
 * thread) unlinks VICTIM, and the program's first process ends (returns
 * from main) as soon as /proc says that the call is under way (or after
 * 5 s). The call came before the end: it must be reported, and VICTIM
 * must stay.
 *   held_call child|thread VICTIM [FLOOD [READY GO]]
 * FLOOD threads of the first process make allowed calls that a filter
 * sends to the supervisor (number 5000, which is no call) until the end,
 * ahead of the unlink. With READY and GO, the first process creates READY
 * and waits (at most 10 s) for GO before the unlink: the test stops the
 * supervisor meanwhile. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static const char *victim;
static volatile pid_t caller;

static void sleep_ms(long ms)
{
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0)
        ;
}

/* Whether task TID is inside call NR (its /proc/PID/syscall starts with it). */
static int inside_call(const char *path, int nr)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return 0;
    char text[64] = "";
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    return n > 0 && atoi(text) == nr && text[0] != '-';
}

static void *flood(void *arg)
{
    (void)arg;
    for (;;)
        syscall(5000);
    return NULL;
}

static void *unlink_victim(void *arg)
{
    (void)arg;
    caller = (pid_t)syscall(SYS_gettid);
    unlink(victim);
    return NULL;
}

int main(int argc, char **argv)
{
    if (argc < 3 || (strcmp(argv[1], "child") != 0 && strcmp(argv[1], "thread") != 0)) {
        fprintf(stderr, "usage: held_call child|thread VICTIM [FLOOD [READY GO]]\n");
        return 2;
    }
    victim = argv[2];
    int const floods = argc > 3 ? atoi(argv[3]) : 0;
    if (argc > 5) {
        int fd = open(argv[4], O_WRONLY | O_CREAT, 0644);
        if (fd >= 0)
            close(fd);
        for (int waited = 0; access(argv[5], F_OK) != 0 && waited < 10000; waited += 5)
            sleep_ms(5);
    }
    pthread_t thread;
    for (int i = 0; i < floods; ++i)
        if (pthread_create(&thread, NULL, flood, NULL) != 0)
            return 4;
    char path[64];
    if (strcmp(argv[1], "child") == 0) {
        pid_t const pid = fork();
        if (pid < 0)
            return 4;
        if (pid == 0) {
            unlink(victim);
            _exit(0);
        }
        snprintf(path, sizeof path, "/proc/%d/syscall", (int)pid);
    } else {
        if (pthread_create(&thread, NULL, unlink_victim, NULL) != 0)
            return 4;
        while (caller == 0)
            sleep_ms(1);
        snprintf(path, sizeof path, "/proc/self/task/%d/syscall", (int)caller);
    }
    for (int waited = 0; !inside_call(path, SYS_unlink) && waited < 5000; ++waited)
        sleep_ms(1);
    return 0;
}
