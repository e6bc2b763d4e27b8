/* as_user UID PROGRAM [ARG]...: runs PROGRAM with UID as its user and group
   ids and no supplementary groups. */
#define _GNU_SOURCE
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <errno.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: as_user UID PROGRAM [ARG]...\n");
        return 2;
    }
    unsigned long id = strtoul(argv[1], NULL, 10);
    if (setgroups(0, NULL) != 0 || setgid((gid_t)id) != 0 || setuid((uid_t)id) != 0) {
        fprintf(stderr, "as_user: %s\n", strerror(errno));
        return 2;
    }
    execvp(argv[2], argv + 2);
    fprintf(stderr, "as_user: %s: %s\n", argv[2], strerror(errno));
    return 127;
}
