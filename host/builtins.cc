#include "builtins.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jobs.h"
#include "kill-builtin.h"
#include "variables.h"

extern char **environ;

namespace kelp {

namespace {

int count(char **argv)
{
    int n = 0;
    while (argv[n] != nullptr)
        ++n;
    return n;
}

// exit [status]: without a status the shell ends with the last one. A
// status that is not a number from 0 to INT_MAX is an error (status 2), as
// in sh, which ends a shell that is not interactive.
void builtin_exit(kelp_shell &shell, char **argv)
{
    if (refuse_exit_for_stopped_jobs(shell))
        return;
    int argc = count(argv);
    if (argc > 2) {
        fprintf(stderr, "kelp: exit: too many arguments\n");
        shell.status = 1;
        return;
    }
    if (argc == 2) {
        const char *digits = argv[1];
        while (*digits == ' ' || *digits == '\t')
            ++digits;
        if (*digits == '+')
            ++digits;
        char *end = nullptr;
        errno = 0;
        long const value = strtol(digits, &end, 10);
        if (!std::isdigit(static_cast<unsigned char>(*digits)) || *end != '\0' || errno != 0 ||
            value > INT_MAX) {
            fprintf(stderr, "kelp: exit: Illegal number: %s\n", argv[1]);
            shell.status = 2;
            if (!shell.interactive)
                shell.exit_requested = true;
            return;
        }
        shell.status = static_cast<int>(value & 0xff);
    }
    shell.exit_requested = true;
}

// cd [dir], cd -: without a directory, to $HOME; `-` is $OLDPWD, and the
// new directory is printed. PWD and OLDPWD follow. The status is 0, or 1
// when the directory could not be changed.
void builtin_cd(kelp_shell &shell, char **argv)
{
    shell.status = 1;
    int argc = count(argv);
    if (argc > 2) {
        fprintf(stderr, "kelp: cd: too many arguments\n");
        return;
    }
    bool const back = argc == 2 && strcmp(argv[1], "-") == 0;
    std::string dir;
    if (argc == 2 && !back) {
        dir = argv[1];
    } else {
        const char *name = back ? "OLDPWD" : "HOME";
        auto const value = shell.variables.value(name);
        if (!value || (back && value->empty())) {
            fprintf(stderr, "kelp: cd: %s not set\n", name);
            return;
        }
        dir = *value;
    }
    char *old = getcwd(nullptr, 0);
    if (chdir(dir.c_str()) != 0) {
        fprintf(stderr, "kelp: cd: %s: %s\n", dir.c_str(), strerror(errno));
        free(old);
        return;
    }
    if (old != nullptr)
        shell.variables.assign("OLDPWD", old);
    free(old);
    if (char *now = getcwd(nullptr, 0)) {
        shell.variables.assign("PWD", now);
        if (back) {
            printf("%s\n", now);
            fflush(stdout);
        }
        free(now);
    }
    shell.status = 0;
}

// The word quoted for sh: in single quotes, a single quote as '\''.
std::string quoted(const std::string &text)
{
    std::string result = "'";
    for (char c : text) {
        if (c == '\'')
            result += "'\\''";
        else
            result += c;
    }
    return result + "'";
}

// export [NAME[=value]]...: without names, lists the exported variables as
// sh reads them back.
void builtin_export(kelp_shell &shell, char **argv)
{
    shell.status = 0;
    int const argc = count(argv);
    int first = 1;
    if (argc > 1 && strcmp(argv[1], "-p") == 0)
        first = 2;
    if (first >= argc) {
        std::vector<std::string> lines;
        for (char **entry = environ; *entry != nullptr; ++entry) {
            const char *equals = strchr(*entry, '=');
            if (equals == nullptr)
                continue;
            lines.push_back("export " + std::string(*entry, static_cast<size_t>(equals - *entry)) + "=" + quoted(equals + 1));
        }
        std::sort(lines.begin(), lines.end());
        for (const std::string &line : lines)
            printf("%s\n", line.c_str());
        fflush(stdout);
        return;
    }
    for (int i = first; i < argc; ++i) {
        const char *equals = strchr(argv[i], '=');
        std::string const name = equals ? std::string(argv[i], static_cast<size_t>(equals - argv[i])) : std::string(argv[i]);
        if (!is_name(name)) {
            fprintf(stderr, "kelp: export: %s: bad variable name\n", name.c_str());
            shell.status = 2;
            continue;
        }
        if (equals != nullptr)
            shell.variables.unset(name); // then exported with its value
        shell.variables.export_name(name);
        if (equals != nullptr)
            shell.variables.assign(name, equals + 1);
    }
}

// unset [-v] NAME...
void builtin_unset(kelp_shell &shell, char **argv)
{
    shell.status = 0;
    int i = 1;
    if (argv[i] != nullptr && strcmp(argv[i], "-v") == 0)
        ++i;
    for (; argv[i] != nullptr; ++i) {
        if (!is_name(argv[i])) {
            fprintf(stderr, "kelp: unset: %s: bad variable name\n", argv[i]);
            shell.status = 2;
            continue;
        }
        shell.variables.unset(argv[i]);
    }
}

const char *const builtin_table[] = {"bg",   "cd",   "exit",  "export", "fg",  "history",
                                     "jobs", "kill", "type", "unset",  "wait"};

bool is_builtin(const char *name)
{
    for (const char *builtin : builtin_table) {
        if (strcmp(name, builtin) == 0)
            return true;
    }
    return false;
}

bool is_executable_file(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// type NAME...: what kelp runs for each name when no plug-in takes it (it
// cannot know which names a plug-in takes without offering it a command).
void builtin_type(kelp_shell &shell, char **argv)
{
    shell.status = 0;
    for (int i = 1; argv[i] != nullptr; ++i) {
        std::string const name = argv[i];
        std::string found;
        if (is_builtin(name.c_str())) {
            printf("%s is a shell builtin\n", name.c_str());
            continue;
        }
        if (name.find('/') != std::string::npos) {
            if (is_executable_file(name))
                found = name;
        } else if (!name.empty()) {
            std::string const path = shell.variables.value("PATH").value_or("");
            size_t start = 0;
            while (found.empty() && start <= path.size()) {
                size_t end = path.find(':', start);
                if (end == std::string::npos)
                    end = path.size();
                std::string dir = path.substr(start, end - start);
                std::string const candidate = (dir.empty() ? "." : dir) + "/" + name;
                if (is_executable_file(candidate))
                    found = candidate;
                start = end + 1;
            }
        }
        if (found.empty()) {
            printf("%s: not found\n", name.c_str());
            shell.status = 127;
        } else {
            printf("%s is %s\n", name.c_str(), found.c_str());
        }
    }
    fflush(stdout);
}

// history: the lines typed at the prompt, numbered from the oldest kept.
void builtin_history(kelp_shell &shell)
{
    int number = 1;
    for (const std::string &line : shell.history)
        printf("%5d  %s\n", number++, line.c_str());
    fflush(stdout);
    shell.status = 0;
}

// wait: for every job until it ends (or, with job control, stops), or
// until Ctrl-C.
void builtin_wait(kelp_shell &shell)
{
    shell.status = wait_for_jobs(shell);
}

// jobs: the jobs, with their state.
void builtin_jobs(kelp_shell &shell)
{
    list_jobs(shell);
    shell.status = 0;
}

// The job that fg or bg names (see find_job), or the current job.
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
    if (Job *job = find_job(shell, argv[1]))
        return job;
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
    } else if (strcmp(argv[0], "kill") == 0) {
        builtin_kill(shell, argv);
    } else if (strcmp(argv[0], "fg") == 0 || strcmp(argv[0], "bg") == 0) {
        builtin_continue(shell, argv, argv[0][0] == 'f');
    } else if (strcmp(argv[0], "export") == 0) {
        builtin_export(shell, argv);
    } else if (strcmp(argv[0], "unset") == 0) {
        builtin_unset(shell, argv);
    } else if (strcmp(argv[0], "type") == 0) {
        builtin_type(shell, argv);
    } else if (strcmp(argv[0], "history") == 0) {
        builtin_history(shell);
    } else {
        return false;
    }
    return true;
}

std::span<const char *const> builtin_names()
{
    return builtin_table;
}

} // namespace kelp
