/* Takes the terminal from the shell: moves to a process group of its own
 * and makes it the terminal's foreground group, then ends. */
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

int main(void)
{
    signal(SIGTTOU, SIG_IGN);
    if (setpgid(0, 0) != 0 || tcsetpgrp(STDIN_FILENO, getpgrp()) != 0) {
        perror("steal_terminal");
        return 1;
    }
    printf("stolen\n");
    return 0;
}
