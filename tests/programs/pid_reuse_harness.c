/* Measures whether the sandbox signals processes that are not its own
 * through recycled pids. In a new pid namespace, as its first process, it
 * runs
 *     KELP... -c "SANDBOX PROGRAM N REPORT GO THREADS"
 * where PROGRAM is fork_report: THREADS threads fork N short-lived children
 * each and report their pids, then the program waits. Meanwhile this harness puts an innocent sleeping
 * process of its own on as many of those pids as it can (writing p - 1 to
 * /proc/sys/kernel/ns_last_pid before each fork), then lets the program end,
 * waits for kelp and counts the innocents that died. Prints
 *     reported R placed P died D
 * (R pids reported, P innocents placed on them, D of those dead) and exits
 * 0; needs root.
 *   pid_reuse_harness N THREADS PROGRAM SANDBOX KELP [ARGS...] */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

enum { max_innocents = 4096 };

static pid_t innocents[max_innocents];

static int by_value(const void *a, const void *b)
{
    pid_t const x = *(const pid_t *)a, y = *(const pid_t *)b;
    return (x > y) - (x < y);
}

static int run_in_namespace(int argc, char **argv)
{
    int report[2], go[2];
    if (pipe(report) != 0 || pipe(go) != 0)
        return 4;
    char line[4096];
    snprintf(line, sizeof line, "%s %s %s %d %d %s", argv[4], argv[3], argv[1], report[1], go[0],
             argv[2]);
    char *kelp_argv[64];
    int k = 0;
    for (int i = 5; i < argc && k < 60; ++i)
        kelp_argv[k++] = argv[i];
    kelp_argv[k++] = "-c";
    kelp_argv[k++] = line;
    kelp_argv[k] = NULL;

    pid_t kelp = fork();
    if (kelp == 0) {
        close(report[0]);
        close(go[1]);
        execvp(kelp_argv[0], kelp_argv);
        perror("pid_reuse_harness: exec");
        _exit(127);
    }
    close(report[1]);
    close(go[0]);
    FILE *in = fdopen(report[0], "r");
    if (kelp < 0 || in == NULL)
        return 4;

    /* All the pids first, then in increasing order: an innocent that does
     * not get its pid is removed at once, so that it takes no other. */
    static pid_t wanted[max_innocents];
    int reported = 0;
    char text[64];
    while (fgets(text, sizeof text, in) != NULL && strcmp(text, "end\n") != 0)
        if (reported < max_innocents)
            wanted[reported++] = (pid_t)strtol(text, NULL, 10);
    qsort(wanted, (size_t)reported, sizeof wanted[0], by_value);

    int count = 0;
    for (int i = 0; i < reported; ++i) {
        int fd = open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
        if (fd < 0) {
            perror("pid_reuse_harness: ns_last_pid");
            return 4;
        }
        char last[32];
        int n = snprintf(last, sizeof last, "%d", (int)wanted[i] - 1);
        if (write(fd, last, (size_t)n) != n)
            return 4;
        close(fd);
        pid_t pid = fork();
        if (pid == 0) {
            /* The program ends when the last writer of GO is gone. */
            close(go[1]);
            for (;;)
                pause();
        }
        if (pid < 0)
            return 5;
        if (pid == wanted[i]) {
            innocents[count++] = pid;
        } else {
            kill(pid, SIGKILL);
            waitpid(pid, NULL, 0);
        }
    }
    fclose(in);
    close(go[1]); /* the program may end */
    int status;
    while (waitpid(kelp, &status, 0) < 0 && errno == EINTR) {
    }

    int died = 0;
    for (int i = 0; i < count; ++i) {
        if (waitpid(innocents[i], &status, WNOHANG) == innocents[i]) {
            ++died;
            innocents[i] = 0;
        }
    }
    for (int i = 0; i < count; ++i) {
        if (innocents[i] > 0) {
            kill(innocents[i], SIGKILL);
            waitpid(innocents[i], &status, 0);
        }
    }
    printf("reported %d placed %d died %d\n", reported, count, died);
    fflush(stdout);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 6) {
        fprintf(stderr, "usage: pid_reuse_harness N THREADS PROGRAM SANDBOX KELP [ARGS...]\n");
        return 2;
    }
    if (unshare(CLONE_NEWPID) != 0) {
        perror("pid_reuse_harness: unshare");
        return 4;
    }
    fflush(stdout);
    pid_t init = fork();
    if (init == 0)
        _exit(run_in_namespace(argc, argv));
    int status;
    if (init < 0 || waitpid(init, &status, 0) != init)
        return 4;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
