/* Leaves the shell's process group for one of its own, which is in the
 * background of the terminal on standard input, and then tries to change
 * that terminal's attributes: the kernel stops the program with SIGTTOU, and
 * again at every retry after a SIGCONT. A handler for SIGCONT (without
 * SA_RESTART) makes every continue end the call with EINTR, so that each
 * continue is one more try.
 *   tty_background PIDFILE COUNTER
 * PIDFILE receives the pid; COUNTER holds the number of tries so far, as
 * "tries N". After a bounded number of tries the program gives up. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

static void on_continue(int signo)
{
    (void)signo;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: tty_background PIDFILE COUNTER\n");
        return 2;
    }
    struct termios state;
    if (tcgetattr(0, &state) != 0 || setpgid(0, 0) != 0)
        return 4;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_continue;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGCONT, &action, NULL) != 0)
        return 4;
    FILE *pidfile = fopen(argv[1], "w");
    if (pidfile == NULL || fprintf(pidfile, "%d\n", (int)getpid()) < 0 || fclose(pidfile) != 0)
        return 4;
    int counter = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (counter < 0)
        return 4;
    for (long tries = 1; tries <= 1000000; ++tries) {
        char line[32];
        int n = snprintf(line, sizeof line, "tries %ld\n", tries);
        if (pwrite(counter, line, (size_t)n, 0) != n)
            return 3;
        if (tcsetattr(0, TCSANOW, &state) == 0)
            return 0;
    }
    return 1;
}
