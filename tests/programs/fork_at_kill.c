/* THREADS threads fork as fast as they can (each child leaves a marker in
 * DIR if it outlives the command, see marker_child.h) while the main thread
 * unlinks VICTIM, which the test blacklists.
 *   fork_at_kill DIR VICTIM THREADS */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdlib.h>

#include "marker_child.h"

static const char *dir;

static void *forker(void *arg)
{
    (void)arg;
    for (;;) {
        pid_t child = fork();
        if (child == 0)
            leave_marker(dir);
    }
    return NULL;
}

int main(int argc, char **argv)
{
    if (argc < 4)
        return 2;
    dir = argv[1];
    int threads = atoi(argv[3]);
    for (int i = 0; i < threads; ++i) {
        pthread_t thread;
        if (pthread_create(&thread, NULL, forker, NULL) != 0)
            return 4;
    }
    sleep_ms(20);
    unlink(argv[2]);
    return write(1, "done\n", 5) == 5 ? 0 : 3;
}
