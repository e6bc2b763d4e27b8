/* Leaves the terminal on standard input in raw mode at 1200 baud, as a
   program that crashed in the middle of full-screen work would.
     tty_raw [fsync]
   With "fsync" it then calls fsync on standard output, as an editor saving
   its file does (a call a blacklist may forbid while the terminal is raw). */
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    struct termios state;
    if (tcgetattr(STDIN_FILENO, &state) != 0) {
        perror("tty_raw: tcgetattr");
        return 1;
    }
    cfmakeraw(&state);
    cfsetispeed(&state, B1200);
    cfsetospeed(&state, B1200);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &state) != 0) {
        perror("tty_raw: tcsetattr");
        return 1;
    }
    printf("raw\n");
    fflush(stdout);
    if (argc > 1 && strcmp(argv[1], "fsync") == 0)
        fsync(STDOUT_FILENO);
    return 0;
}
