/* hold_lock FILE RELEASE: takes the flock lock of FILE, says "locked", and
 * holds it until the file RELEASE exists (at most a minute). */
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    int const fd = open(argv[1], O_RDONLY);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) {
        perror("hold_lock");
        return 1;
    }
    printf("locked\n");
    fflush(stdout);
    for (int waited = 0; waited < 60000 && access(argv[2], F_OK) != 0; waited += 10)
        usleep(10000);
    return 0;
}
