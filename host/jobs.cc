#include "jobs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// Takes a job out of the table, with what refers to it.
std::list<Job>::iterator erase_job(kelp_shell &shell, std::list<Job>::iterator it)
{
    close_answers(*it);
    if (it->group != 0) {
        remove_hangup_target(-it->group);
    } else {
        for (const Process &process : it->processes)
            remove_hangup_target(process.pid);
    }
    return shell.jobs.erase(it);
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
        if (WIFSIGNALED(wait_status)) {
            process.term_signal = WTERMSIG(wait_status);
            process.core_dumped = WCOREDUMP(wait_status);
        }
    }
}

// What sh says of a process that a signal ended: "Segmentation fault",
// "Terminated", with " (core dumped)" where a core file was written.
std::string signal_description(const Process &process)
{
    const char *text = strsignal(process.term_signal);
    std::string description = text != nullptr ? text : "Signal " + std::to_string(process.term_signal);
    if (process.core_dumped)
        description += " (core dumped)";
    return description;
}

// The jobs in the order that gives the current one (+) first and the
// previous one (-) second: stopped ones, newest first, then the others,
// newest first. `with_unreported`: ended background jobs not yet told of
// count too.
std::vector<Job *> ordered_jobs(kelp_shell &shell, bool with_unreported)
{
    std::vector<Job *> stopped, others;
    for (auto it = shell.jobs.rbegin(); it != shell.jobs.rend(); ++it) {
        if (it->done() && !(with_unreported && it->background && !it->end_reported))
            continue;
        (it->stopped() ? stopped : others).push_back(&*it);
    }
    stopped.insert(stopped.end(), others.begin(), others.end());
    return stopped;
}

// '+' for the current job, '-' for the previous one, else ' '.
char job_mark(const std::vector<Job *> &order, const Job &job)
{
    if (!order.empty() && order[0] == &job)
        return '+';
    if (order.size() > 1 && order[1] == &job)
        return '-';
    return ' ';
}

// "[N]+  Done  TEXT" for an ended job.
void report_end(const std::vector<Job *> &order, Job &job)
{
    const Process &last = job.processes.back();
    std::string state = "Done";
    if (last.term_signal != 0)
        state = signal_description(last);
    else if (last.status != 0)
        state = "Exit " + std::to_string(last.status);
    printf("[%d]%c  %s  %s\n", job.number, job_mark(order, job), state.c_str(), job.text.c_str());
    job.end_reported = true;
}

} // namespace

void forget_job(kelp_shell &shell, const Job &job)
{
    for (auto it = shell.jobs.begin(); it != shell.jobs.end(); ++it) {
        if (&*it == &job) {
            erase_job(shell, it);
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
    // Numbered above the jobs still to be named or told of: a job whose
    // end has been told (kept for the status of `wait`) gives its number up.
    int number = 0;
    for (const Job &job : shell.jobs) {
        bool const gone = job.done() && (job.end_reported || !job.background);
        if (!gone && job.number > number)
            number = job.number;
    }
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
        // A hang-up is the shell's to pass on to its jobs, not this
        // process's: it ends here (and a plug-in's program with it).
        signal(SIGHUP, SIG_DFL);
        body();
        _exit(127);
    }
    if (shell.job_control) {
        if (job.group == 0) {
            job.group = pid;
            add_hangup_target(-pid);
        }
        setpgid(pid, job.group);
        if (foreground)
            give_terminal(job.group);
    } else {
        add_hangup_target(pid);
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
    // As sh tells of a foreground job that a signal ended: not of Ctrl-C
    // (after which an interactive shell only starts a new line, the ^C
    // echoed before) nor of a closed pipe.
    int const signal = stopped ? 0 : job.processes.back().term_signal;
    if (signal == SIGINT && shell.interactive)
        fputc('\n', stderr);
    else if (signal != 0 && signal != SIGINT && signal != SIGPIPE)
        fprintf(stderr, "%s\n", signal_description(job.processes.back()).c_str());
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
    // still reports, and those a prompt has still to tell of.
    for (auto it = shell.jobs.begin(); it != shell.jobs.end();) {
        auto next = std::next(it);
        bool const untold = shell.interactive && it->background && !it->end_reported;
        if (it->done() && next != shell.jobs.end() && !untold)
            erase_job(shell, it);
        it = next;
    }
    release_protection(shell);
}

void forget_ended_jobs(kelp_shell &shell)
{
    for (auto it = shell.jobs.begin(); it != shell.jobs.end();) {
        auto next = std::next(it);
        if (it->done())
            erase_job(shell, it);
        it = next;
    }
    release_protection(shell);
}

Job *current_job(kelp_shell &shell)
{
    std::vector<Job *> const order = ordered_jobs(shell, false);
    return order.empty() ? nullptr : order[0];
}

Job *find_job(kelp_shell &shell, const char *name)
{
    std::vector<Job *> const order = ordered_jobs(shell, false);
    const char *rest = name[0] == '%' ? name + 1 : name;
    if (name[0] == '%' && (*rest == '\0' || strcmp(rest, "+") == 0 || strcmp(rest, "%") == 0))
        return order.empty() ? nullptr : order[0];
    if (name[0] == '%' && strcmp(rest, "-") == 0)
        return order.size() > 1 ? order[1] : nullptr;
    char *end = nullptr;
    long const number = strtol(rest, &end, 10);
    if (*rest >= '0' && *rest <= '9' && *end == '\0') {
        for (Job *job : order) {
            if (job->number == number)
                return job;
        }
        return nullptr;
    }
    if (name[0] != '%')
        return nullptr;
    Job *newest = nullptr;
    for (Job *job : order) {
        if (job->text.rfind(rest, 0) == 0 && (newest == nullptr || job->number > newest->number))
            newest = job;
    }
    return newest;
}

int wait_for_jobs(kelp_shell &shell)
{
    int const options = WNOHANG | (shell.job_control ? WUNTRACED : 0);
    // Every change of a child's state, and Ctrl-C, wake the wait; a change
    // that comes between a look and the sleep is in the pipe already.
    ChildEvents const children;
    take_interrupt();
    int status = 0;
    for (;;) {
        bool waiting = false;
        for (Job &job : shell.jobs) {
            for (Process &process : job.processes) {
                if (process.done || process.stopped)
                    continue;
                int wait_status = 0;
                pid_t const got = waitpid(process.pid, &wait_status, options);
                if (got == process.pid) {
                    record(process, wait_status);
                } else if (got < 0 && errno != EINTR) {
                    fprintf(stderr, "kelp: wait: %d: %s\n", static_cast<int>(process.pid),
                            strerror(errno));
                    process.done = true;
                    process.status = 127;
                }
                waiting = waiting || (!process.done && !process.stopped);
            }
        }
        if (!waiting)
            break;
        // Untold (SIGCHLD ignored), the wait looks again now and then.
        pollfd fds[2] = {{children.fd(), POLLIN, 0}, {interrupt_fd(), POLLIN, 0}};
        if (poll(fds, 2, children.told() ? -1 : 50) < 0 && errno != EINTR)
            break;
        children.take();
        if (take_interrupt()) {
            if (shell.interactive)
                fputc('\n', stderr);
            return 128 + SIGINT;
        }
    }
    for (const Job &job : shell.jobs)
        status = job.status();
    forget_ended_jobs(shell);
    return status;
}

void report_ended_jobs(kelp_shell &shell)
{
    reap_jobs(shell);
    std::vector<Job *> const order = ordered_jobs(shell, true);
    for (Job &job : shell.jobs) {
        if (job.done() && job.background && !job.end_reported)
            report_end(order, job);
    }
    fflush(stdout);
    for (auto it = shell.jobs.begin(); it != shell.jobs.end();) {
        auto next = std::next(it);
        // The newest stays for the status that `wait` reports.
        if (it->done() && it->end_reported && next != shell.jobs.end())
            erase_job(shell, it);
        it = next;
    }
    release_protection(shell);
}

void list_jobs(kelp_shell &shell)
{
    reap_jobs(shell);
    std::vector<Job *> const order = ordered_jobs(shell, true);
    for (Job &job : shell.jobs) {
        if (!job.done())
            printf("[%d] %s  %s\n", job.number, job.stopped() ? "Stopped" : "Running",
                   job.text.c_str());
        else if (job.background && !job.end_reported)
            report_end(order, job);
    }
    fflush(stdout);
}

bool refuse_exit_for_stopped_jobs(kelp_shell &shell)
{
    if (!shell.job_control)
        return false;
    reap_jobs(shell);
    std::vector<Job *> stopped;
    for (Job &job : shell.jobs) {
        if (job.stopped())
            stopped.push_back(&job);
    }
    if (stopped.empty())
        return false;
    if (shell.stopped_jobs_warning == 0 || shell.stopped_jobs_warning + 1 != shell.commands_run) {
        fputs("There are stopped jobs.\n", stderr);
        shell.stopped_jobs_warning = shell.commands_run;
        shell.status = 1;
        return true;
    }
    // As the kernel would once the shell has gone (their groups orphaned):
    // a stopped job is told, and continued to hear it.
    for (Job *job : stopped) {
        kill(-job->group, SIGHUP);
        kill(-job->group, SIGCONT);
    }
    return false;
}

} // namespace kelp
