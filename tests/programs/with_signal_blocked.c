/* with_signal_blocked SIG PROGRAM [ARG]...: runs PROGRAM with signal SIG
   (a number) blocked, as a parent that blocks it would. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: with_signal_blocked SIG PROGRAM [ARG]...\n");
        return 2;
    }
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, atoi(argv[1]));
    sigprocmask(SIG_BLOCK, &mask, NULL);
    execvp(argv[2], argv + 2);
    perror("with_signal_blocked: exec");
    return 127;
}
