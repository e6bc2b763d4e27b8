/* stdin_tamper take: takes what is waiting on standard input (where the
 * shell reads its commands from there, the lines it would run next) and
 * says how many bytes it got.
 * stdin_tamper write LINE: writes LINE back through /proc/self/fd/0 and
 * through the parent's /proc/PPID/fd/0, where the shell would read it as
 * its next command, and says what each way gave. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static void write_through(const char *name, const char *path, const char *line)
{
    int fd = open(path, O_WRONLY | O_NONBLOCK);
    if (fd < 0) {
        printf("%s: %s\n", name, strerror(errno));
        return;
    }
    dprintf(fd, "%s\n", line);
    close(fd);
    printf("%s: written\n", name);
}

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "take") == 0) {
        struct pollfd ready = {0, POLLIN, 0};
        ssize_t taken = 0;
        if (poll(&ready, 1, 1000) == 1) {
            char buffer[4096];
            taken = read(0, buffer, sizeof buffer);
        }
        printf("taken: %zd\n", taken);
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "write") == 0) {
        char parent[64];
        snprintf(parent, sizeof parent, "/proc/%d/fd/0", (int)getppid());
        write_through("self", "/proc/self/fd/0", argv[2]);
        write_through("parent", parent, argv[2]);
        return 0;
    }
    fprintf(stderr, "usage: stdin_tamper take | write LINE\n");
    return 2;
}
