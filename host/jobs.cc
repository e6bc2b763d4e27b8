#include "jobs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "terminal.h"

namespace kelp {

namespace {

// Reads what a process has said so far about its command.
void read_answer(Process &process)
{
    if (process.answer_fd < 0)
        return;
    char byte;
    ssize_t n;
    while ((n = read(process.answer_fd, &byte, 1)) < 0 && errno == EINTR) {
    }
    if (n < 0 && errno == EAGAIN)
        return; // nothing said yet
    // A byte: no plug-in took the command. The end of the pipe without one:
    // the process has ended, or is ending, after a plug-in's command.
    if (n == 1)
        process.maybe_plugin = false;
    close(process.answer_fd);
    process.answer_fd = -1;
}

void close_answers(Job &job)
{
    for (Process &process : job.processes) {
        if (process.answer_fd >= 0)
            close(process.answer_fd);
        process.answer_fd = -1;
    }
}

// Gives the shell its dumpable state back when no job may be running a
// plug-in's command any more.
void release_protection(kelp_shell &shell)
{
    if (!shell.protected_memory)
        return;
    for (Job &job : shell.jobs) {
        for (Process &process : job.processes) {
            read_answer(process);
            if (!process.done && process.maybe_plugin)
                return;
        }
    }
    prctl(PR_SET_DUMPABLE, 1);
    shell.protected_memory = false;
}

void record(Process &process, int wait_status)
{
    if (WIFSTOPPED(wait_status)) {
        process.stopped = true;
        process.status = 128 + WSTOPSIG(wait_status);
    } else if (WIFCONTINUED(wait_status)) {
        process.stopped = false;
    } else {
        process.stopped = false;
        process.done = true;
        process.status = status_of(wait_status);
    }
}

} // namespace

void forget_job(kelp_shell &shell, const Job &job)
{
    for (auto it = shell.jobs.begin(); it != shell.jobs.end(); ++it) {
        if (&*it == &job) {
            close_answers(*it);
            shell.jobs.erase(it);
            break;
        }
    }
    release_protection(shell);
}

bool Job::done() const
{
    for (const Process &process : processes) {
        if (!process.done)
            return false;
    }
    return true;
}

bool Job::stopped() const
{
    bool any = false;
    for (const Process &process : processes) {
        if (!process.done && !process.stopped)
            return false;
        any = any || process.stopped;
    }
    return any;
}

int Job::status() const
{
    return processes.empty() ? 1 : processes.back().status;
}

int status_of(int wait_status)
{
    if (WIFEXITED(wait_status))
        return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status))
        return 128 + WTERMSIG(wait_status);
    if (WIFSTOPPED(wait_status))
        return 128 + WSTOPSIG(wait_status);
    return 1;
}

void exec_program(char **argv)
{
    execvp(argv[0], argv);
    int error = errno;
    fprintf(stderr, "kelp: %s: %s\n", argv[0], strerror(error));
    _exit(error == ENOENT ? 127 : 126);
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

Job &new_job(kelp_shell &shell, const std::string &text, bool background)
{
    int number = 0;
    for (const Job &job : shell.jobs)
        number = job.number > number ? job.number : number;
    Job job;
    job.number = number + 1;
    job.text = text;
    job.background = background;
    shell.jobs.push_back(job);
    return shell.jobs.back();
}

pid_t fork_into_job(kelp_shell &shell, Job &job, bool foreground,
                    const std::function<void()> &body)
{
    fflush(stdout);
    fflush(stderr);
    pid_t const pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (shell.job_control) {
            // Both sides join the group, so that neither the program's exec
            // nor the shell's next step can come first.
            pid_t const group = job.group != 0 ? job.group : getpid();
            setpgid(0, group);
            if (foreground)
                give_terminal(group);
            // The job stops as a whole at Ctrl-Z, this process included
            // when it runs a plug-in's command. The kernel drops a stop that
            // a SIGCONT overtakes between its signal's delivery and the stop
            // (as when a tracer stopped with its program passes the signal
            // on only after fg): fg continues the program too.
            signal(SIGTSTP, SIG_DFL);
        }
        body();
        _exit(127);
    }
    if (shell.job_control) {
        if (job.group == 0)
            job.group = pid;
        setpgid(pid, job.group);
        if (foreground)
            give_terminal(job.group);
    }
    Process process{pid};
    job.processes.push_back(process);
    return pid;
}

void wait_for_job(kelp_shell &shell, Job &job)
{
    // Without job control the shell waits for the end only: a program
    // stopped in the shell's own process group is continued from elsewhere.
    int const options = shell.job_control ? WUNTRACED : 0;
    for (Process &process : job.processes) {
        while (!process.done && !process.stopped) {
            int wait_status = 0;
            pid_t const got = waitpid(process.pid, &wait_status, options);
            if (got == process.pid) {
                record(process, wait_status);
            } else if (errno != EINTR) {
                fprintf(stderr, "kelp: cannot wait for process %d: %s\n",
                        static_cast<int>(process.pid), strerror(errno));
                process.done = true;
                process.status = 1;
            }
        }
    }
    bool const stopped = job.stopped();
    if (stopped)
        job.has_modes = terminal_attributes(job.modes);
    terminal_restore();
    shell.status = job.status();
    if (stopped) {
        job.background = false;
        fprintf(stderr, "\n[%d] Stopped  %s\n", job.number, job.text.c_str());
        return;
    }
    forget_job(shell, job);
}

void continue_job(kelp_shell &shell, Job &job, bool foreground)
{
    for (Process &process : job.processes)
        process.stopped = false;
    if (foreground) {
        if (job.has_modes)
            set_terminal_attributes(job.modes);
        give_terminal(job.group);
    }
    if (kill(-job.group, SIGCONT) != 0)
        fprintf(stderr, "kelp: cannot continue job %d: %s\n", job.number, strerror(errno));
    if (foreground) {
        job.background = false;
        wait_for_job(shell, job);
    } else {
        job.background = true;
    }
}

void reap_jobs(kelp_shell &shell)
{
    int const options = WNOHANG | (shell.job_control ? WUNTRACED | WCONTINUED : 0);
    for (Job &job : shell.jobs) {
        for (Process &process : job.processes) {
            if (process.done)
                continue;
            int wait_status = 0;
            if (waitpid(process.pid, &wait_status, options) == process.pid)
                record(process, wait_status);
        }
    }
    // Ended jobs are forgotten, except the newest, whose status `wait`
    // still reports.
    for (auto it = shell.jobs.begin(); it != shell.jobs.end();) {
        auto next = std::next(it);
        if (it->done() && next != shell.jobs.end()) {
            close_answers(*it);
            shell.jobs.erase(it);
        }
        it = next;
    }
    release_protection(shell);
}

void forget_ended_jobs(kelp_shell &shell)
{
    for (auto it = shell.jobs.begin(); it != shell.jobs.end();) {
        auto next = std::next(it);
        if (it->done()) {
            close_answers(*it);
            shell.jobs.erase(it);
        }
        it = next;
    }
    release_protection(shell);
}

Job *current_job(kelp_shell &shell)
{
    Job *newest = nullptr;
    for (auto it = shell.jobs.rbegin(); it != shell.jobs.rend(); ++it) {
        if (it->done())
            continue;
        if (it->stopped())
            return &*it;
        if (newest == nullptr)
            newest = &*it;
    }
    return newest;
}

} // namespace kelp
