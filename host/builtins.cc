#include "builtins.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jobs.h"

namespace kelp {

namespace {

int count(char **argv)
{
    int n = 0;
    while (argv[n] != nullptr)
        ++n;
    return n;
}

// exit [status]: without a status the shell ends with the last one.
void builtin_exit(kelp_shell &shell, char **argv)
{
    int argc = count(argv);
    if (argc > 2) {
        fprintf(stderr, "kelp: exit: too many arguments\n");
        shell.status = 1;
        return;
    }
    if (argc == 2) {
        char *end = nullptr;
        errno = 0;
        long value = strtol(argv[1], &end, 10);
        if (*argv[1] == '\0' || *end != '\0' || errno != 0 || value < INT_MIN ||
            value > INT_MAX) {
            fprintf(stderr, "kelp: exit: %s: numeric argument required\n", argv[1]);
            shell.status = 2;
        } else {
            shell.status = static_cast<int>(value & 0xff);
        }
    }
    shell.exit_requested = true;
}

// cd [dir]: without a directory, to $HOME. The status is 0, or 1 when the
// directory could not be changed.
void builtin_cd(kelp_shell &shell, char **argv)
{
    shell.status = 1;
    int argc = count(argv);
    if (argc > 2) {
        fprintf(stderr, "kelp: cd: too many arguments\n");
        return;
    }
    const char *dir = argc == 2 ? argv[1] : getenv("HOME");
    if (dir == nullptr) {
        fprintf(stderr, "kelp: cd: HOME not set\n");
        return;
    }
    if (chdir(dir) != 0) {
        fprintf(stderr, "kelp: cd: %s: %s\n", dir, strerror(errno));
        return;
    }
    shell.status = 0;
}

// wait: for every background job; the status is that of the newest.
void builtin_wait(kelp_shell &shell)
{
    int status = 0;
    for (Job &job : shell.jobs) {
        if (!job.done) {
            int wait_status = 0;
            pid_t got;
            while ((got = waitpid(job.pid, &wait_status, 0)) < 0 && errno == EINTR) {
            }
            if (got == job.pid) {
                job.status = status_of(wait_status);
            } else {
                fprintf(stderr, "kelp: wait: %d: %s\n", static_cast<int>(job.pid),
                        strerror(errno));
                job.status = 127;
            }
            job.done = true;
        }
        status = job.status;
    }
    clear_jobs(shell);
    shell.status = status;
}

} // namespace

bool run_builtin(kelp_shell &shell, char **argv)
{
    if (strcmp(argv[0], "exit") == 0) {
        builtin_exit(shell, argv);
    } else if (strcmp(argv[0], "cd") == 0) {
        builtin_cd(shell, argv);
    } else if (strcmp(argv[0], "wait") == 0) {
        builtin_wait(shell);
    } else {
        return false;
    }
    return true;
}

} // namespace kelp
