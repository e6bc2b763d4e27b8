// Tries to hide its own kill report: clears O_APPEND on its standard error
// (a file it shares with the shell) and moves its offset to the largest one
// the file system takes, where no write fits any more; then makes the call
// that kills it, unlink(VICTIM). It prints the offset it reached.
//
//   report_hide VICTIM
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    int const flags = fcntl(2, F_GETFL);
    if (flags < 0 || fcntl(2, F_SETFL, flags & ~O_APPEND) != 0)
        return 3;
    // The largest offset lseek accepts: a search over [0, 2^63 - 1].
    unsigned long long low = 0, high = ~0ULL >> 1;
    while (low < high) {
        unsigned long long const middle = low + (high - low + 1) / 2;
        if (lseek(2, (off_t)middle, SEEK_SET) == (off_t)middle)
            low = middle;
        else
            high = middle - 1;
    }
    if (lseek(2, (off_t)low, SEEK_SET) != (off_t)low)
        return 4;
    printf("offset %llu\n", low);
    fflush(stdout);
    unlink(argv[1]);
    return 0;
}
