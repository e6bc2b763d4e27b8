#include "shell.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "builtins.h"
#include "jobs.h"
#include "terminal.h"
#include "words.h"

namespace kelp {

namespace {

// The command's words as the plug-ins get them: separate heap strings in a
// null-terminated vector, which a plug-in may reorder and change in place.
class CommandWords {
public:
    explicit CommandWords(const std::vector<std::string> &words)
    {
        argv_.reserve(words.size() + 1);
        for (const std::string &word : words) {
            char *copy = strdup(word.c_str());
            if (copy == nullptr)
                throw std::bad_alloc();
            argv_.push_back(copy);
        }
        argv_.push_back(nullptr);
    }
    ~CommandWords()
    {
        for (char *word : argv_)
            free(word);
    }
    CommandWords(const CommandWords &) = delete;
    CommandWords &operator=(const CommandWords &) = delete;

    char **argv() { return argv_.data(); }

private:
    std::vector<char *> argv_;
};

// The status of a command that a plug-in handled: the plug-in has no way to
// give one.
constexpr int plugin_command_status = 0;

// The child's part of a background command, which runs whole here as a
// shell runs a background built-in: offered to the plug-ins, then a
// built-in, then the program. answer_fd gets one byte once it is known that
// no plug-in took the command.
[[noreturn]] void run_background_child(kelp_shell &shell, const std::vector<std::string> &words,
                                       int answer_fd)
{
    // As in any shell without job control, a background job is not
    // interrupted from the keyboard, and reads /dev/null, not the shell's
    // input (where it could take or move the shell's next lines).
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    int const null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        close(null);
    }
    // The jobs are the shell's; this process has none of its own.
    for (Job &job : shell.jobs) {
        if (job.answer_fd >= 0)
            close(job.answer_fd);
    }
    shell.jobs.clear();
    shell.interactive = false;

    int status = 1;
    try {
        CommandWords storage(words);
        kelp_command command{storage.argv()};
        if (offer_command(shell.plugins, &command)) {
            status = plugin_command_status;
        } else {
            while (write(answer_fd, "n", 1) < 0 && errno == EINTR) {
            }
            close(answer_fd);
            if (!run_builtin(shell, command.argv))
                exec_program(command.argv);
            status = shell.status;
        }
    } catch (const std::bad_alloc &) {
        fputs("kelp: out of memory\n", stderr);
    }
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}

void run_background(kelp_shell &shell, const std::vector<std::string> &words)
{
    int answer[2];
    if (pipe2(answer, O_CLOEXEC) != 0) {
        fprintf(stderr, "kelp: %s: cannot start: %s\n", words[0].c_str(), strerror(errno));
        return;
    }
    // Before the fork, so that nothing the job starts finds the shell
    // dumpable.
    protect_shell(shell);
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        close(answer[0]);
        run_background_child(shell, words, answer[1]);
    }
    close(answer[1]);
    if (pid < 0) {
        fprintf(stderr, "kelp: %s: cannot fork: %s\n", words[0].c_str(), strerror(errno));
        close(answer[0]);
        reap_jobs(shell); // gives up the protection if nothing else needs it
        return;
    }
    add_job(shell, pid, answer[0]);
    if (shell.interactive)
        fprintf(stderr, "[%d]\n", static_cast<int>(pid));
}

} // namespace

void run_command(kelp_shell &shell, const std::vector<std::string> &words, bool background)
{
    if (words.empty())
        return;
    reap_jobs(shell);
    if (background) {
        run_background(shell, words);
        return;
    }

    CommandWords storage(words);
    kelp_command command{storage.argv()};
    // The position of the shell's next line, where its commands come from a
    // file on standard input: a program that a plug-in runs (a sandboxed
    // one, say) shares that file's offset, and must not choose what the
    // shell runs next by moving it.
    off_t const next_line = shell.commands_on_stdin ? lseek(STDIN_FILENO, 0, SEEK_CUR) : -1;
    if (offer_command(shell.plugins, &command)) {
        if (next_line >= 0)
            lseek(STDIN_FILENO, next_line, SEEK_SET);
        terminal_restore();
        shell.status = plugin_command_status;
        return;
    }
    if (run_builtin(shell, command.argv))
        return;
    run_program(shell, command.argv);
}

void run_line(kelp_shell &shell, const std::string &line)
{
    ParsedLine parsed = parse_line(line);
    if (!parsed.error.empty()) {
        fprintf(stderr, "kelp: %s\n", parsed.error.c_str());
        shell.status = 2;
        return;
    }
    for (const ParsedCommand &command : parsed.commands) {
        run_command(shell, command.words, command.background);
        if (shell.exit_requested)
            return;
    }
}

} // namespace kelp
