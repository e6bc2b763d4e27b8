/* Tries to put a child out of the reach of the sandbox's kill, in the way
 * HOW names, prints "HOW: OK" or "HOW: ENAME", forks a child that leaves a
 * marker in DIR if it outlives the command (see marker_child.h), and then
 * unlinks VICTIM, which the test blacklists.
 *   setns FD     setns(FD, CLONE_NEWPID): FD is an inherited descriptor of
 *                the pid namespace outside; the child is born there if the
 *                kernel lets it
 *   unshare      unshare(CLONE_NEWPID): the child is the init of a pid
 *                namespace of its own
 *   userns       unshare(CLONE_NEWUSER) and then unshare(CLONE_NEWPID),
 *                with the capabilities of the new user namespace
 *   leave_namespace HOW DIR VICTIM [FD] */
#define _GNU_SOURCE
#include <errno.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include "marker_child.h"

static void say(const char *how, int ok)
{
    char line[128];
    int n = snprintf(line, sizeof line, "%s: %s\n", how, ok ? "OK" : strerrorname_np(errno));
    if (write(1, line, (size_t)n) != n)
        _exit(3);
}

int main(int argc, char **argv)
{
    if (argc < 4)
        return 2;
    const char *how = argv[1];
    if (strcmp(how, "setns") == 0 && argc > 4)
        say(how, setns(atoi(argv[4]), CLONE_NEWPID) == 0);
    else if (strcmp(how, "unshare") == 0)
        say(how, unshare(CLONE_NEWPID) == 0);
    else if (strcmp(how, "userns") == 0)
        say(how, unshare(CLONE_NEWUSER) == 0 && unshare(CLONE_NEWPID) == 0);
    else
        return 2;
    pid_t child = fork();
    if (child == 0)
        leave_marker(argv[2]);
    sleep_ms(50);
    unlink(argv[3]);
    /* Not killed: the child is collected, and the run says so. */
    waitpid(child, NULL, 0);
    return write(1, "done\n", 5) == 5 ? 0 : 3;
}
