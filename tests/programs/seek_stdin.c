/* Moves the offset of standard input, which it shares with the shell that
 * reads its commands from there, to the position its argument gives. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    if (lseek(STDIN_FILENO, strtol(argv[1], NULL, 10), SEEK_SET) < 0) {
        perror("seek_stdin");
        return 1;
    }
    printf("moved\n");
    return 0;
}
