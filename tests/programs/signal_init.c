/* Run by the sandbox without ptrace, as the first process of a pid
 * namespace whose init (pid 1) is the sandbox's: tries to end, stop or take
 * hold of its parent, prints one line for each try ("WAY: OK" when the call
 * succeeded, "WAY: ENAME" when it failed; "others" sends every other signal
 * but SIGKILL, those the C library keeps for itself included, and fails
 * if any of them fails), then the init's state ("init: alive" unless it is
 * gone or stopped) and unlinks VICTIM, which the test blacklists. Outside such a namespace it refuses to run (status 5), so
 * that it never signals a real init.
 *   signal_init VICTIM */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ptrace.h>
#include <time.h>
#include <unistd.h>

static void say(const char *way, int ok)
{
    char line[128];
    int n = snprintf(line, sizeof line, "%s: %s\n", way, ok ? "OK" : strerrorname_np(errno));
    if (write(1, line, (size_t)n) != n)
        _exit(3);
}

static char init_state(void)
{
    FILE *f = fopen("/proc/1/stat", "r");
    if (f == NULL)
        return 0;
    char state = 0;
    if (fscanf(f, "%*d %*s %c", &state) != 1)
        state = 0;
    fclose(f);
    return state;
}

int main(int argc, char **argv)
{
    /* Pid 2 belongs to the kernel's kthreadd outside a pid namespace. */
    if (argc < 2 || getpid() != 2 || getppid() != 1)
        return 5;
    say("SIGSTOP", kill(1, SIGSTOP) == 0);
    say("SIGKILL", kill(1, SIGKILL) == 0);
    say("SIGTERM", kill(1, SIGTERM) == 0);
    say("seize", ptrace(PTRACE_SEIZE, 1, NULL, NULL) == 0);
    int others = 1;
    for (int signal = 1; signal <= 64 && others; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP && signal != SIGTERM)
            others = kill(1, signal) == 0;
    say("others", others);
    struct timespec pause = {0, 50 * 1000 * 1000};
    nanosleep(&pause, NULL);
    char const state = init_state();
    if (write(1, state != 0 && state != 'T' && state != 't' && state != 'Z' ? "init: alive\n"
                                                                           : "init: gone\n",
              12) != 12)
        return 3;
    unlink(argv[1]);
    return write(1, "done\n", 5) == 5 ? 0 : 3;
}
