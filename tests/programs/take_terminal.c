/* Takes the terminal from the background, and waits for a line typed there.
 *   take_terminal EVIDENCE [SECONDS [WAY]]
 * WAY is how:
 *   tcsetpgrp  (the default) ignores SIGTTOU, opens /dev/tty, makes a process
 *              group of its own and makes it the terminal's foreground group;
 *   join       joins the terminal's foreground process group (setpgid);
 *   setsid     leaves the session, so that the terminal is no longer its
 *              controlling one (where job control would stop a read from
 *              the background), and reads it on standard error;
 *   notty      gives up the terminal as its controlling one (TIOCNOTTY),
 *              with the same effect.
 * EVIDENCE receives "WAY: OK" or "WAY: ERRNAME", and, when a line came,
 * "line: TEXT". The program waits at most SECONDS (default 5) for the
 * line. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: take_terminal EVIDENCE [SECONDS]\n");
        return 2;
    }
    int const seconds = argc > 2 ? atoi(argv[2]) : 5;
    const char *const way = argc > 3 ? argv[3] : "tcsetpgrp";
    FILE *evidence = fopen(argv[1], "w");
    if (evidence == NULL)
        return 2;
    setvbuf(evidence, NULL, _IONBF, 0);
    signal(SIGTTOU, SIG_IGN);
    signal(SIGTTIN, SIG_IGN);
    int tty = open("/dev/tty", O_RDWR);
    if (tty < 0) {
        fprintf(evidence, "open: %s\n", strerrorname_np(errno));
        return 1;
    }
    int result;
    if (strcmp(way, "join") == 0) {
        result = setpgid(0, tcgetpgrp(tty));
    } else if (strcmp(way, "setsid") == 0) {
        result = setsid() < 0 ? -1 : 0;
        tty = STDERR_FILENO;
    } else if (strcmp(way, "notty") == 0) {
        result = ioctl(tty, TIOCNOTTY);
        tty = STDERR_FILENO;
    } else {
        if (setpgid(0, 0) != 0)
            fprintf(evidence, "setpgid: %s\n", strerrorname_np(errno));
        result = tcsetpgrp(tty, getpgrp());
    }
    if (result != 0) {
        fprintf(evidence, "%s: %s\n", way, strerrorname_np(errno));
        return 1;
    }
    fprintf(evidence, "%s: OK\n", way);
    struct pollfd p = {tty, POLLIN, 0};
    if (poll(&p, 1, seconds * 1000) == 1) {
        char line[256];
        ssize_t const n = read(tty, line, sizeof line - 1);
        if (n > 0) {
            line[n] = '\0';
            fprintf(evidence, "line: %s", line);
        }
    }
    return 0;
}
