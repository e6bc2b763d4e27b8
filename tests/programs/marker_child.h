/* The escapees' common part: a child that waits (up to 5 s) for the file
 * DIR/go, which the test makes once the command has returned, and then, if
 * it is still alive, leaves a marker file in DIR. Nothing of a killed
 * program may outlive the command, so no marker may ever appear, however
 * long the kill took. */
#ifndef MARKER_CHILD_H
#define MARKER_CHILD_H

#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

static void sleep_ms(long ms)
{
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0)
        ;
}

static void leave_marker(const char *dir)
{
    char path[4096];
    snprintf(path, sizeof path, "%s/go", dir);
    for (int waited = 0; access(path, F_OK) != 0; waited += 10) {
        if (waited >= 5000)
            _exit(0);
        sleep_ms(10);
    }
    snprintf(path, sizeof path, "%s/alive-%d", dir, (int)getpid());
    int fd = open(path, O_WRONLY | O_CREAT, 0644);
    if (fd >= 0)
        close(fd);
    _exit(0);
}

#endif
