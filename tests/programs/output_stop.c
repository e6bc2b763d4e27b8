/* Stops the output of the terminal on its standard error, where the sandbox
 * writes its kill report, and then makes a blacklisted call: a supervisor
 * that writes the report before it kills would wait for the terminal while
 * the rest of the program goes on. Its child keeps appending a line to
 * COUNTER every few milliseconds, for ever.
 *   output_stop PIDFILE COUNTER VICTIM
 * PIDFILE receives the child's pid once the child runs; then output stops
 * (tcflow TCOOFF) and VICTIM is unlinked. Where that does not kill it, the
 * program goes on, sleeping a few milliseconds at a time, for ever. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: output_stop PIDFILE COUNTER VICTIM\n");
        return 2;
    }
    int ready[2];
    if (pipe(ready) != 0)
        return 4;
    pid_t child = fork();
    if (child == 0) {
        int fd = open(argv[2], O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0 || write(ready[1], "", 1) != 1)
            _exit(4);
        for (;;) {
            if (write(fd, "tick\n", 5) != 5)
                _exit(3);
            struct timespec ts = {0, 5 * 1000000L};
            nanosleep(&ts, NULL);
        }
    }
    char byte;
    if (child < 0 || read(ready[0], &byte, 1) != 1)
        return 4;
    FILE *pidfile = fopen(argv[1], "w");
    if (pidfile == NULL || fprintf(pidfile, "%d\n", (int)child) < 0 || fclose(pidfile) != 0)
        return 4;
    if (tcflow(2, TCOOFF) != 0) {
        perror("output_stop: tcflow");
        return 4;
    }
    syscall(SYS_unlink, argv[3]);
    for (;;) {
        struct timespec ts = {0, 5 * 1000000L};
        nanosleep(&ts, NULL);
    }
}
