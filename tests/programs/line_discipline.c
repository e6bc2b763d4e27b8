/* Changes the line discipline of the controlling terminal (/dev/tty), with
 * SIGTTOU ignored so that it works from the background too.
 *   line_discipline EVIDENCE [DISCIPLINE | exclusive]
 * DISCIPLINE is a number (default N_NULL, 27). EVIDENCE receives
 * "TIOCSETD: OK" or "TIOCSETD: ERRNAME". With "exclusive" the terminal is
 * put in exclusive mode instead (TIOCEXCL: no one but root may open it
 * again), and EVIDENCE receives "TIOCEXCL: ..." */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: line_discipline EVIDENCE [DISCIPLINE]\n");
        return 2;
    }
    int const exclusive = argc > 2 && strcmp(argv[2], "exclusive") == 0;
    int discipline = argc > 2 && !exclusive ? atoi(argv[2]) : 27;
    signal(SIGTTOU, SIG_IGN);
    int const tty = open("/dev/tty", O_RDWR);
    int const result = tty < 0           ? -1
                       : exclusive       ? ioctl(tty, TIOCEXCL)
                                         : ioctl(tty, TIOCSETD, &discipline);
    int const error = errno;
    FILE *evidence = fopen(argv[1], "w");
    if (evidence == NULL)
        return 2;
    fprintf(evidence, "%s: %s\n", exclusive ? "TIOCEXCL" : "TIOCSETD",
            result == 0 ? "OK" : strerrorname_np(error));
    fclose(evidence);
    return result == 0 ? 0 : 1;
}
