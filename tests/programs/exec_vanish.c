/* N times: a child process starts a thread that writes its thread id to
 * descriptor REPORT (one a line) and then executes a broken executable,
 * which the kernel gives up on after the thread has taken over the
 * leader's id and freed its own, without an exec event; the child dies of
 * SIGSEGV. Then "end"; the program then waits for descriptor GO to reach
 * its end before it exits. THREADS is read and ignored (the protocol of
 * pid_reuse_harness).
 *   exec_vanish N REPORT GO THREADS */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "broken_elf.h"

extern char **environ;

static int report;
static int image;

static void *exec_broken(void *arg)
{
    (void)arg;
    char line[32];
    int n = snprintf(line, sizeof line, "%d\n", (int)gettid());
    if (write(report, line, (size_t)n) != n)
        _exit(4);
    char *argv[] = {"broken", NULL};
    fexecve(image, argv, environ);
    _exit(5); /* not reached: the exec either succeeds or kills */
}

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: exec_vanish N REPORT GO THREADS\n");
        return 2;
    }
    long const n = strtol(argv[1], NULL, 10);
    report = (int)strtol(argv[2], NULL, 10);
    int const go = (int)strtol(argv[3], NULL, 10);
    image = memfd_create("broken", 0);
    if (image < 0 || write_broken_elf(image) != 0)
        return 4;
    for (long i = 0; i < n; ++i) {
        pid_t child = fork();
        if (child == 0) {
            pthread_t thread;
            if (pthread_create(&thread, NULL, exec_broken, NULL) != 0)
                _exit(4);
            for (;;)
                pause();
        }
        int status;
        if (child < 0 || waitpid(child, &status, 0) != child)
            return 5;
    }
    if (write(report, "end\n", 4) != 4)
        return 4;
    close(report);
    char byte;
    while (read(go, &byte, 1) > 0) {
    }
    return 0;
}
