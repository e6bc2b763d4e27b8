/* ancestor_mem [N]: tries to open the memory of its N-th ancestor (1, the
   default: its parent) for writing, as a program that wants to change that
   process would, and says what came of it on standard output:
   "ancestor memory: open" or "ancestor memory: <system text>". */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The parent of `pid`, from /proc; -1 when it cannot be read. */
static long parent_of(long pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE *f = fopen(path, "r");
    if (f == NULL)
        return -1;
    char line[1024];
    long parent = -1;
    if (fgets(line, sizeof line, f) != NULL) {
        /* The name, in parentheses, may hold anything: the fields after it
           start after the last ')'. */
        char *close = strrchr(line, ')');
        if (close != NULL && sscanf(close + 1, " %*c %ld", &parent) != 1)
            parent = -1;
    }
    fclose(f);
    return parent;
}

int main(int argc, char **argv)
{
    int generations = argc > 1 ? atoi(argv[1]) : 1;
    long pid = getpid();
    for (int i = 0; i < generations && pid > 0; ++i)
        pid = parent_of(pid);
    if (pid <= 0) {
        printf("ancestor memory: no such ancestor\n");
        return 1;
    }
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/mem", pid);
    int fd = open(path, O_RDWR);
    if (fd < 0) {
        printf("ancestor memory: %s\n", strerror(errno));
        return 1;
    }
    close(fd);
    printf("ancestor memory: open\n");
    return 0;
}
