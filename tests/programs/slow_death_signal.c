/* Loaded with LD_PRELOAD into kelp: widens the window between the start of
 * a sandboxed program's first process (or of its namespace's init) and its
 * PR_SET_PDEATHSIG, during which the shell may die unnoticed. In any
 * process but the one it was loaded in, the first prctl(PR_SET_PDEATHSIG)
 * creates $WINDOW_DIR/open, then waits (at most 10 s) for
 * $WINDOW_DIR/close before it goes on. It makes system calls only: it runs
 * in copies of a multithreaded process. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static long loaded_in;
static char open_path[4096];
static char close_path[4096];
static int waited_once;

__attribute__((constructor)) static void remember(void)
{
    loaded_in = syscall(SYS_getpid);
    const char *dir = getenv("WINDOW_DIR");
    if (dir != NULL) {
        snprintf(open_path, sizeof open_path, "%s/open", dir);
        snprintf(close_path, sizeof close_path, "%s/close", dir);
    }
}

static void hold_the_window(void)
{
    long fd = syscall(SYS_openat, AT_FDCWD, open_path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        syscall(SYS_close, fd);
    struct timespec const pause = {0, 5 * 1000 * 1000};
    for (int waited = 0; waited < 2000; ++waited) {
        if (syscall(SYS_faccessat, AT_FDCWD, close_path, F_OK) == 0)
            return;
        syscall(SYS_nanosleep, &pause, NULL);
    }
}

int prctl(int option, ...)
{
    va_list args;
    va_start(args, option);
    unsigned long const a2 = va_arg(args, unsigned long);
    unsigned long const a3 = va_arg(args, unsigned long);
    unsigned long const a4 = va_arg(args, unsigned long);
    unsigned long const a5 = va_arg(args, unsigned long);
    va_end(args);
    if (option == PR_SET_PDEATHSIG && open_path[0] != '\0' && !waited_once &&
        syscall(SYS_getpid) != loaded_in) {
        waited_once = 1;
        hold_the_window();
    }
    return (int)syscall(SYS_prctl, option, a2, a3, a4, a5);
}
