/* set_nonblocking [FD]: sets O_NONBLOCK on descriptor FD (0 by default), a
 * flag of the open file description that every process sharing it sees. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    int const fd = argc > 1 ? atoi(argv[1]) : 0;
    int const flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        perror("set_nonblocking");
        return 1;
    }
    printf("nonblocking\n");
    return 0;
}
