/*
 * Parses the arguments of the shell's kill command, then either lists signal names and numbers or
 * sends one signal to each target. The signal is settled first, SIGTERM unless an option names
 * another, and the job table is refreshed before the targets are looked at. A target starting with
 * % is looked up as a job and signalled through its process group or its processes; other targets
 * go to the kernel as plain process or group numbers. A target that fails is reported and makes
 * the status 1, but those after it are still tried; wrong usage gives 2.
 */
#include "kill-builtin.h"

#include <signal.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jobs.h"

namespace kelp {

namespace {

const char usage[] = "kelp: kill: usage: kill [-s SIGNAL | -SIGNAL] PID | %JOB...\n"
                     "       kill -l [STATUS]\n";

// A whole decimal number, or false.
bool whole_number(const char *text, long &value)
{
    // strtol would take an empty text as 0 with nothing left over, so it is turned away first.
    if (*text == '\0')
        return false;
    char *end = nullptr;
    // strtol sets errno only on overflow, so a value left from an earlier call would make a good
    // number look out of range.
    errno = 0;
    value = strtol(text, &end, 10);
    return *end == '\0' && errno == 0;
}

// The signal that `name` means: a number, or a name with or without SIG in
// any case; -1 when none.
int signal_number(const char *name)
{
    long number = 0;
    // Numbers are tried before names, and 0 passes: kill then sends nothing and only checks that
    // the target can be signalled.
    if (whole_number(name, number))
        return number >= 0 && number < NSIG ? static_cast<int>(number) : -1;
    if (strncasecmp(name, "SIG", 3) == 0)
        name += 3;
    for (int signal = 1; signal < NSIG; ++signal) {
        const char *abbreviation = sigabbrev_np(signal);
        if (abbreviation != nullptr && strcasecmp(name, abbreviation) == 0)
            return signal;
    }
    return -1;
}

// kill -l [STATUS]
int list_signals(char **argv)
{
    if (argv[0] == nullptr) {
        for (int signal = 1; signal < NSIG; ++signal) {
            if (const char *abbreviation = sigabbrev_np(signal))
                printf("%s\n", abbreviation);
        }
        return 0;
    }
    int status = 0;
    for (; *argv != nullptr; ++argv) {
        long number = 0;
        const char *abbreviation = nullptr;
        if (whole_number(*argv, number)) {
            // An exit status of 128 + N names signal N.
            if (number > 128)
                number -= 128;
            // 137 becomes 9 and prints KILL. 128 is not reduced, falls outside the signal range
            // and ends up as an error below.
            if (number > 0 && number < NSIG)
                abbreviation = sigabbrev_np(static_cast<int>(number));
        }
        if (abbreviation != nullptr) {
            printf("%s\n", abbreviation);
        } else if (int const signal = signal_number(*argv); signal > 0) {
            printf("%d\n", signal);
        } else {
            fprintf(stderr, "kelp: kill: %s: no such signal\n", *argv);
            status = 1;
        }
    }
    return status;
}

// Sends the signal to one job; false (reported) when it cannot.
bool signal_job(kelp_shell &shell, const char *name, int signal)
{
    Job *job = find_job(shell, name);
    if (job == nullptr) {
        fprintf(stderr, "kelp: kill: %s: no such job\n", name);
        return false;
    }
    // A stopped process acts on SIGTERM or SIGHUP only once it is continued, so SIGCONT follows
    // the signal.
    bool const wake = job->stopped() && (signal == SIGTERM || signal == SIGHUP);
    if (job->group != 0) {
        if (kill(-job->group, signal) != 0) {
            fprintf(stderr, "kelp: kill: %s: %s\n", name, strerror(errno));
            return false;
        }
        if (wake)
            kill(-job->group, SIGCONT);
        return true;
    }
    bool sent = false;
    // Without a group each process is signalled by its own id. Ended ones are skipped, as they
    // have been waited for and the kernel may have given their ids to other processes.
    for (const Process &process : job->processes) {
        if (!process.done && kill(process.pid, signal) == 0) {
            sent = true;
            if (wake)
                kill(process.pid, SIGCONT);
        }
    }
    if (!sent)
        fprintf(stderr, "kelp: kill: %s: %s\n", name, strerror(ESRCH));
    return sent;
}

} // namespace

void builtin_kill(kelp_shell &shell, char **argv)
{
    ++argv;
    int signal = SIGTERM;
    if (*argv != nullptr && strcmp(*argv, "-l") == 0) {
        shell.status = list_signals(argv + 1);
        fflush(stdout);
        return;
    }
    if (*argv != nullptr && strcmp(*argv, "-s") == 0) {
        if (argv[1] == nullptr) {
            fputs(usage, stderr);
            shell.status = 2;
            return;
        }
        if ((signal = signal_number(argv[1])) < 0) {
            fprintf(stderr, "kelp: kill: %s: no such signal\n", argv[1]);
            shell.status = 1;
            return;
        }
        argv += 2;
    } else if (*argv != nullptr && (*argv)[0] == '-' && (*argv)[1] != '\0' &&
               strcmp(*argv, "--") != 0) {
        long ignored = 0;
        // -N is a signal only before the first target; a target of -N is a
        // process group, after `--`.
        if ((signal = signal_number(*argv + 1)) < 0 && !whole_number(*argv, ignored)) {
            fprintf(stderr, "kelp: kill: %s: no such signal\n", *argv + 1);
            shell.status = 1;
            return;
        }
        // A number that is no signal, as in -1234, stays in place as the first target, process
        // group 1234, and gets SIGTERM.
        if (signal < 0)
            signal = SIGTERM;
        else
            ++argv;
    }
    if (*argv != nullptr && strcmp(*argv, "--") == 0)
        ++argv;
    if (*argv == nullptr) {
        fputs(usage, stderr);
        shell.status = 2;
        return;
    }
    // Brings the recorded states up to date, so that %JOB finds only jobs still alive and
    // signal_job knows which are stopped.
    reap_jobs(shell);
    int status = 0;
    for (; *argv != nullptr; ++argv) {
        // Zero is refused because kill would take it as the shell's own process group, and the
        // cast catches numbers that pid_t would cut down to some other id.
        long pid = 0;
        if ((*argv)[0] == '%') {
            if (!signal_job(shell, *argv, signal))
                status = 1;
        } else if (!whole_number(*argv, pid) || pid == 0 || pid != static_cast<pid_t>(pid)) {
            fprintf(stderr, "kelp: kill: %s: arguments must be process or job IDs\n", *argv);
            status = 1;
        } else if (kill(static_cast<pid_t>(pid), signal) != 0) {
            fprintf(stderr, "kelp: kill: %s: %s\n", *argv, strerror(errno));
            status = 1;
        }
    }
    shell.status = status;
}

} // namespace kelp
