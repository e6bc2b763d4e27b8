/* The escapees' common part: a child that sleeps a moment and then, if it
 * is still alive, leaves a marker file in DIR. Nothing of a killed program
 * may outlive the command, so no marker may ever appear. */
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
    sleep_ms(300);
    char path[4096];
    snprintf(path, sizeof path, "%s/alive-%d", dir, (int)getpid());
    int fd = open(path, O_WRONLY | O_CREAT, 0644);
    if (fd >= 0)
        close(fd);
    _exit(0);
}

#endif
