/* Runs a program as the unprivileged user nobody (uid and gid 65534, no
 * supplementary groups). */
#include <errno.h>
#include <grp.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: as_nobody program [args]\n");
        return 2;
    }
    if (setgroups(0, NULL) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
        perror("as_nobody");
        return 2;
    }
    execvp(argv[1], argv + 1);
    fprintf(stderr, "as_nobody: %s: %s\n", argv[1], strerror(errno));
    return 127;
}
