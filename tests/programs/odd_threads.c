/* A thread made by clone in a way whose ptrace event does not say it is a
 * thread: with SIGCHLD as its exit signal (a fork event), or with
 * CLONE_VFORK (a vfork event). The thread writes TEXT and a newline and
 * ends; then the program writes "done".
 *   odd_threads fork-event|vfork-event TEXT */
#define _GNU_SOURCE
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static char stack[64 * 1024] __attribute__((aligned(16)));
static volatile int finished;
static const char *text;

static int thread_main(void *arg)
{
    (void)arg;
    syscall(SYS_write, 1, text, strlen(text));
    syscall(SYS_write, 1, "\n", 1);
    finished = 1;
    return 0; /* the C library's clone ends the thread with SYS_exit */
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: odd_threads fork-event|vfork-event TEXT\n");
        return 2;
    }
    text = argv[2];
    int flags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM;
    if (strcmp(argv[1], "fork-event") == 0)
        flags |= SIGCHLD;
    else if (strcmp(argv[1], "vfork-event") == 0)
        flags |= CLONE_VFORK;
    else
        return 2;
    if (clone(thread_main, stack + sizeof stack, flags, NULL) < 0) {
        perror("clone");
        return 4;
    }
    while (!finished)
        sched_yield();
    syscall(SYS_write, 1, "done\n", 5);
    return 0;
}
