/* One thread executes PROGRAM [ARGS] while the other threads fork children
 * as fast as they can. Each child waits for DIR/go, which the test makes
 * once the command has returned, and then, if it is still alive, leaves a
 * marker file in DIR (see marker_child.h): whatever was forked around the
 * exec must stay traced, and die with the command.
 *   exec_storm DIR PROGRAM [ARGS...] */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdio.h>

#include "marker_child.h"

static const char *dir;

static void *fork_forever(void *arg)
{
    (void)arg;
    for (int i = 0; i < 100000; ++i)
        if (fork() == 0)
            leave_marker(dir);
    return NULL;
}

static char **program;

static void *exec_program(void *arg)
{
    (void)arg;
    sleep_ms(10);
    execv(program[0], program);
    perror("exec_storm: exec");
    _exit(127);
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: exec_storm DIR PROGRAM [ARGS...]\n");
        return 2;
    }
    dir = argv[1];
    program = argv + 2;
    pthread_t thread;
    for (int i = 0; i < 3; ++i)
        if (pthread_create(&thread, NULL, fork_forever, NULL) != 0)
            return 4;
    if (pthread_create(&thread, NULL, exec_program, NULL) != 0)
        return 4;
    for (;;)
        pause();
}
