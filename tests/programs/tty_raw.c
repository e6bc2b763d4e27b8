/* Leaves the terminal on standard input in raw mode at 1200 baud, as a
   program that crashed in the middle of full-screen work would. */
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

int main(void)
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
    return 0;
}
