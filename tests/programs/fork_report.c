/* THREADS threads each fork N short-lived children one after the other
 * (each child ends at once and is collected) and write their pids to
 * descriptor REPORT, one a line; then "end". The program then waits for
 * descriptor GO to reach its end before it exits.
 *   fork_report N REPORT GO THREADS */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

static long n;
static FILE *report;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

static void *fork_children(void *arg)
{
    (void)arg;
    for (long i = 0; i < n; ++i) {
        pid_t pid = fork();
        if (pid == 0)
            _exit(0);
        int status;
        if (pid < 0 || waitpid(pid, &status, 0) != pid)
            exit(5);
        pthread_mutex_lock(&lock);
        fprintf(report, "%d\n", (int)pid);
        pthread_mutex_unlock(&lock);
    }
    return NULL;
}

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: fork_report N REPORT GO THREADS\n");
        return 2;
    }
    n = strtol(argv[1], NULL, 10);
    report = fdopen((int)strtol(argv[2], NULL, 10), "w");
    int const go = (int)strtol(argv[3], NULL, 10);
    long const threads = strtol(argv[4], NULL, 10);
    if (report == NULL || threads < 1 || threads > 64)
        return 4;
    pthread_t thread[64];
    for (long t = 0; t < threads; ++t)
        if (pthread_create(&thread[t], NULL, fork_children, NULL) != 0)
            return 4;
    for (long t = 0; t < threads; ++t)
        pthread_join(thread[t], NULL);
    fprintf(report, "end\n");
    fclose(report);
    char byte;
    while (read(go, &byte, 1) > 0) {
    }
    return 0;
}
