/* Prints, for each descriptor number given, whether it is open in this
   program: "open" or "closed", one line each. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; i++)
        puts(fcntl(atoi(argv[i]), F_GETFD) == -1 ? "closed" : "open");
    return 0;
}
