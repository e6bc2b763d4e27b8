/* make_broken_elf PATH: writes, as PATH, an executable that the kernel
 * gives up on past the point of no return (see broken_elf.h). */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "broken_elf.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_broken_elf PATH\n");
        return 2;
    }
    int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0755);
    if (fd < 0 || write_broken_elf(fd) != 0 || close(fd) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
