/* Creates tasks up to the instant it ends: SPAWNERS processes fork children
 * in a tight loop (each child leaves a marker in DIR if it outlives the
 * command, see marker_child.h), while the program itself ends after a few
 * milliseconds. Nothing of it may outlive the command, so no marker may
 * ever appear.
 *   fork_storm DIR SPAWNERS */
#define _GNU_SOURCE
#include <stdlib.h>

#include "marker_child.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: fork_storm DIR SPAWNERS\n");
        return 2;
    }
    long const spawners = strtol(argv[2], NULL, 10);
    for (long s = 0; s < spawners; ++s) {
        if (fork() == 0) {
            for (int i = 0; i < 500; ++i)
                if (fork() == 0)
                    leave_marker(argv[1]);
            leave_marker(argv[1]);
        }
    }
    sleep_ms(20);
    return 0;
}
