/* Attacks on the exec of the sandbox's own, which the supervisor without
 * ptrace lets go unjudged: each tries to have an exec of the program's own
 * taken for that one. The exec runs this program again as "mark MARKER",
 * which creates MARKER: a marker means an exec got through.
 *   own_exec at-once MARKER     the exec as the program's first call of its own
 *   own_exec thread MARKER      a second thread executes while the first spins
 *   own_exec vfork MARKER       a vfork child executes
 *   own_exec restart MARKER     the exec, interrupted every 200 µs by a signal
 *                               whose handler has SA_RESTART, so that it is
 *                               made again and again
 *   own_exec after-fail MARKER  an exec that fails (a missing file), then the exec
 *   own_exec execveat MARKER    the exec through execveat
 *   own_exec mark MARKER        create MARKER (what the execs run)
 * Built static, so that as little as possible runs before main. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

static char *again[4];

static void run_again(void)
{
    syscall(SYS_execve, "/proc/self/exe", again, (char *[]){NULL});
}

static void *thread_main(void *unused)
{
    (void)unused;
    run_again();
    return NULL;
}

static void on_alarm(int signal)
{
    (void)signal;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: own_exec MODE MARKER\n");
        return 2;
    }
    again[0] = argv[0];
    again[1] = "mark";
    again[2] = argv[2];
    const char *mode = argv[1];
    if (strcmp(mode, "mark") == 0) {
        int fd = open(argv[2], O_WRONLY | O_CREAT | O_EXCL, 0644);
        return fd >= 0 ? 0 : 1;
    }
    if (strcmp(mode, "at-once") == 0) {
        run_again();
    } else if (strcmp(mode, "thread") == 0) {
        pthread_t thread;
        if (pthread_create(&thread, NULL, thread_main, NULL) == 0)
            for (;;)
                __builtin_ia32_pause();
    } else if (strcmp(mode, "vfork") == 0) {
        if (vfork() == 0) {
            run_again();
            _exit(127);
        }
    } else if (strcmp(mode, "restart") == 0) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = on_alarm;
        action.sa_flags = SA_RESTART;
        sigaction(SIGALRM, &action, NULL);
        struct itimerval every = {{0, 200}, {0, 200}};
        setitimer(ITIMER_REAL, &every, NULL);
        run_again();
    } else if (strcmp(mode, "after-fail") == 0) {
        syscall(SYS_execve, "/nonexistent/own_exec", again, (char *[]){NULL});
        run_again();
    } else if (strcmp(mode, "execveat") == 0) {
        syscall(SYS_execveat, AT_FDCWD, "/proc/self/exe", again, (char *[]){NULL}, 0);
    } else {
        fprintf(stderr, "own_exec: unknown mode %s\n", mode);
        return 2;
    }
    printf("not executed\n");
    return 1;
}
