/* Runs a program with SIGCHLD ignored, so that its children are reaped by
   the system and cannot be waited for. */
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: ignore_sigchld program [argument ...]\n");
        return 2;
    }
    signal(SIGCHLD, SIG_IGN);
    execvp(argv[1], argv + 1);
    perror("ignore_sigchld: exec");
    return 127;
}
