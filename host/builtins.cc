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

// wait: for every job until it ends (or, with job control, stops); the
// status is that of the newest.
void builtin_wait(kelp_shell &shell)
{
    int const options = shell.job_control ? WUNTRACED : 0;
    int status = 0;
    for (Job &job : shell.jobs) {
        for (Process &process : job.processes) {
            while (!process.done && !process.stopped) {
                int wait_status = 0;
                pid_t const got = waitpid(process.pid, &wait_status, options);
                if (got == process.pid) {
                    process.done = !WIFSTOPPED(wait_status);
                    process.stopped = WIFSTOPPED(wait_status);
                    process.status = status_of(wait_status);
                } else if (errno != EINTR) {
                    fprintf(stderr, "kelp: wait: %d: %s\n", static_cast<int>(process.pid),
                            strerror(errno));
                    process.done = true;
                    process.status = 127;
                }
            }
        }
        status = job.status();
    }
    forget_ended_jobs(shell);
    shell.status = status;
}

// jobs: the jobs that have not ended, with their state.
void builtin_jobs(kelp_shell &shell)
{
    reap_jobs(shell);
    for (const Job &job : shell.jobs) {
        if (job.done())
            continue;
        printf("[%d] %s  %s\n", job.number, job.stopped() ? "Stopped" : "Running",
               job.text.c_str());
    }
    fflush(stdout);
    shell.status = 0;
}

// The job that fg or bg names: %N or N, or the current job.
Job *named_job(kelp_shell &shell, char **argv)
{
    const char *name = argv[0];
    reap_jobs(shell);
    if (count(argv) > 2) {
        fprintf(stderr, "kelp: %s: too many arguments\n", name);
        return nullptr;
    }
    if (argv[1] == nullptr) {
        Job *job = current_job(shell);
        if (job == nullptr)
            fprintf(stderr, "kelp: %s: no current job\n", name);
        return job;
    }
    const char *digits = argv[1][0] == '%' ? argv[1] + 1 : argv[1];
    char *end = nullptr;
    long const number = strtol(digits, &end, 10);
    if (*digits != '\0' && *end == '\0') {
        for (Job &job : shell.jobs) {
            if (job.number == number && !job.done())
                return &job;
        }
    }
    fprintf(stderr, "kelp: %s: %s: no such job\n", name, argv[1]);
    return nullptr;
}

// fg [JOB], bg [JOB]: continues a job in the foreground or the background.
void builtin_continue(kelp_shell &shell, char **argv, bool foreground)
{
    shell.status = 1;
    if (!shell.job_control) {
        fprintf(stderr, "kelp: %s: no job control\n", argv[0]);
        return;
    }
    Job *job = named_job(shell, argv);
    if (job == nullptr)
        return;
    if (foreground) {
        printf("%s\n", job->text.c_str());
    } else {
        printf("[%d] %s &\n", job->number, job->text.c_str());
        shell.status = 0;
    }
    fflush(stdout);
    continue_job(shell, *job, foreground);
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
    } else if (strcmp(argv[0], "jobs") == 0) {
        builtin_jobs(shell);
    } else if (strcmp(argv[0], "fg") == 0 || strcmp(argv[0], "bg") == 0) {
        builtin_continue(shell, argv, argv[0][0] == 'f');
    } else {
        return false;
    }
    return true;
}

} // namespace kelp
