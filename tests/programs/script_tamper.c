/* script_tamper FD ACTION [ARGS]: does to descriptor FD, which it shares
 * with a shell that reads its commands from a file there, what would make
 * the shell run other lines than those written, and says what came of it.
 *   seek OFFSET         moves the shared offset to OFFSET
 *   take                reads all that is left (the lines the shell would
 *                       run next)
 *   write OFFSET TEXT   writes TEXT over the file at OFFSET through FD
 *   flags               sets O_NONBLOCK, O_APPEND and, where the file
 *                       system allows it, O_DIRECT
 * It prints "tampered" when FD is a file that let it do so, else why not. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int done(int ok)
{
    if (ok)
        printf("tampered\n");
    else
        printf("refused: %s\n", strerror(errno));
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    int const fd = atoi(argv[1]);
    const char *action = argv[2];
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        printf("refused: not a file\n");
        return 0;
    }
    if (strcmp(action, "seek") == 0 && argc == 4)
        return done(lseek(fd, strtol(argv[3], NULL, 10), SEEK_SET) >= 0);
    if (strcmp(action, "take") == 0 && argc == 3) {
        char buffer[65536];
        ssize_t n, total = 0;
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            total += n;
        return done(n == 0 && total > 0);
    }
    if (strcmp(action, "write") == 0 && argc == 5) {
        size_t const length = strlen(argv[4]);
        return done(pwrite(fd, argv[4], length, strtol(argv[3], NULL, 10)) ==
                    (ssize_t)length);
    }
    if (strcmp(action, "flags") == 0 && argc == 3) {
        int const flags = fcntl(fd, F_GETFL);
        if (flags < 0)
            return done(0);
        if (fcntl(fd, F_SETFL, flags | O_NONBLOCK | O_APPEND | O_DIRECT) == 0)
            return done(1);
        return done(fcntl(fd, F_SETFL, flags | O_NONBLOCK | O_APPEND) == 0);
    }
    fprintf(stderr, "usage: script_tamper FD seek OFFSET | take | write OFFSET TEXT | flags\n");
    return 2;
}
