#include "jobs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "terminal.h"

namespace kelp {

namespace {

// Reads what a job's process has said so far about its command.
void read_answer(Job &job)
{
    if (job.answer_fd < 0)
        return;
    char byte;
    ssize_t n;
    while ((n = read(job.answer_fd, &byte, 1)) < 0 && errno == EINTR) {
    }
    if (n < 0 && errno == EAGAIN)
        return; // nothing said yet
    // A byte: no plug-in took the command. The end of the pipe without one:
    // the process has ended, or is ending, after a plug-in's command.
    if (n == 1)
        job.maybe_plugin = false;
    close(job.answer_fd);
    job.answer_fd = -1;
}

// Gives the shell its dumpable state back when no job may be running a
// plug-in's command any more.
void release_protection(kelp_shell &shell)
{
    if (!shell.protected_memory)
        return;
    for (Job &job : shell.jobs) {
        read_answer(job);
        if (!job.done && job.maybe_plugin)
            return;
    }
    prctl(PR_SET_DUMPABLE, 1);
    shell.protected_memory = false;
}

} // namespace

int status_of(int wait_status)
{
    if (WIFEXITED(wait_status))
        return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status))
        return 128 + WTERMSIG(wait_status);
    return 1;
}

void exec_program(char **argv)
{
    execvp(argv[0], argv);
    int error = errno;
    fprintf(stderr, "kelp: %s: %s\n", argv[0], strerror(error));
    _exit(error == ENOENT ? 127 : 126);
}

void run_program(kelp_shell &shell, char **argv)
{
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        fprintf(stderr, "kelp: %s: cannot fork: %s\n", argv[0], strerror(errno));
        shell.status = 1;
        return;
    }
    if (pid == 0)
        exec_program(argv);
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

void protect_shell(kelp_shell &shell)
{
    // Only a dumpable shell needs it; one that is not (or dumps for root
    // only) is protected already and stays as it is.
    if (shell.protected_memory || prctl(PR_GET_DUMPABLE) != 1)
        return;
    if (prctl(PR_SET_DUMPABLE, 0) == 0)
        shell.protected_memory = true;
    else
        fprintf(stderr, "kelp: cannot protect the shell's memory: %s\n", strerror(errno));
}

void add_job(kelp_shell &shell, pid_t pid, int answer_fd)
{
    if (answer_fd >= 0)
        fcntl(answer_fd, F_SETFL, fcntl(answer_fd, F_GETFL) | O_NONBLOCK);
    Job job{pid};
    job.answer_fd = answer_fd;
    shell.jobs.push_back(job);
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
        if (shell.jobs[i].done) {
            if (shell.jobs[i].answer_fd >= 0)
                close(shell.jobs[i].answer_fd);
            shell.jobs.erase(shell.jobs.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    release_protection(shell);
}

void clear_jobs(kelp_shell &shell)
{
    for (Job &job : shell.jobs) {
        if (job.answer_fd >= 0)
            close(job.answer_fd);
    }
    shell.jobs.clear();
    release_protection(shell);
}

} // namespace kelp
