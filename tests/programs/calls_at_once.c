/* THREADS threads, released together by a barrier, each unlink VICTIM,
 * which the test blacklists: the program is killed once, at whichever call
 * comes first, and none of them removes the file.
 *   calls_at_once VICTIM THREADS */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

static pthread_barrier_t start;
static const char *victim;

static void *caller(void *arg)
{
    (void)arg;
    pthread_barrier_wait(&start);
    unlink(victim);
    return NULL;
}

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    victim = argv[1];
    int threads = atoi(argv[2]);
    pthread_barrier_init(&start, NULL, (unsigned)threads);
    pthread_t ids[256];
    for (int i = 0; i < threads && i < 256; ++i)
        if (pthread_create(&ids[i], NULL, caller, NULL) != 0)
            return 4;
    for (int i = 0; i < threads && i < 256; ++i)
        pthread_join(ids[i], NULL);
    return write(1, "done\n", 5) == 5 ? 0 : 3;
}
