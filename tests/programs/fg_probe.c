// The foreground test of job-control programs (shells, editors), as seen
// from inside: whether its process group is the terminal's foreground one,
// and whether its session is the terminal's. It writes what it found to
// FILE, as one line: "foreground" or "background", then ", same session"
// or ", other session".
//
//   fg_probe FILE
#include <fcntl.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    int const terminal = open("/dev/tty", O_RDWR | O_NOCTTY);
    if (terminal < 0)
        return 3;
    char line[64];
    int const n = snprintf(line, sizeof line, "%s, %s\n",
                           getpgrp() == tcgetpgrp(terminal) ? "foreground" : "background",
                           getsid(0) == tcgetsid(terminal) ? "same session" : "other session");
    // Written whole at once, so that the test never reads half of it.
    char temporary[4096];
    snprintf(temporary, sizeof temporary, "%s.part", argv[1]);
    FILE *f = fopen(temporary, "w");
    if (f == NULL || fwrite(line, 1, (size_t)n, f) != (size_t)n || fclose(f) != 0)
        return 4;
    return rename(temporary, argv[1]) == 0 ? 0 : 5;
}
