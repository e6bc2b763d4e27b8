#include "jobs.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "terminal.h"

namespace kelp {

int status_of(int wait_status)
{
    if (WIFEXITED(wait_status))
        return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status))
        return 128 + WTERMSIG(wait_status);
    return 1;
}

void run_program(kelp_shell &shell, char **argv, bool background)
{
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        fprintf(stderr, "kelp: %s: cannot fork: %s\n", argv[0], strerror(errno));
        if (!background)
            shell.status = 1;
        return;
    }
    if (pid == 0) {
        if (background) {
            // As in any shell without job control, a background job is not
            // interrupted from the keyboard.
            signal(SIGINT, SIG_IGN);
            signal(SIGQUIT, SIG_IGN);
        }
        execvp(argv[0], argv);
        int error = errno;
        fprintf(stderr, "kelp: %s: %s\n", argv[0], strerror(error));
        _exit(error == ENOENT ? 127 : 126);
    }
    if (background) {
        shell.jobs.push_back(Job{pid});
        if (shell.interactive)
            fprintf(stderr, "[%d]\n", static_cast<int>(pid));
        return;
    }
    int wait_status = 0;
    pid_t got;
    while ((got = waitpid(pid, &wait_status, 0)) < 0 && errno == EINTR) {
    }
    terminal_restore();
    if (got < 0) {
        fprintf(stderr, "kelp: %s: cannot wait for process %d: %s\n", argv[0],
                static_cast<int>(pid), strerror(errno));
        shell.status = 1;
        return;
    }
    shell.status = status_of(wait_status);
}

void reap_jobs(kelp_shell &shell)
{
    for (Job &job : shell.jobs) {
        if (job.done)
            continue;
        int wait_status = 0;
        if (waitpid(job.pid, &wait_status, WNOHANG) == job.pid) {
            job.done = true;
            job.status = status_of(wait_status);
        }
    }
    // Finished jobs are forgotten, except the newest, whose status `wait`
    // still reports.
    for (size_t i = 0; i + 1 < shell.jobs.size();) {
        if (shell.jobs[i].done)
            shell.jobs.erase(shell.jobs.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
}

} // namespace kelp
