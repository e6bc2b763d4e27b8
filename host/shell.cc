#include "shell.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
        for (const std::string &word : words)
            argv_.push_back(strdup(word.c_str()));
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

} // namespace

void run_command(kelp_shell &shell, const std::vector<std::string> &words, bool background)
{
    if (words.empty())
        return;
    reap_jobs(shell);

    CommandWords storage(words);
    kelp_command command{storage.argv()};
    if (offer_command(shell.plugins, &command)) {
        terminal_restore();
        return;
    }
    if (run_builtin(shell, command.argv))
        return;
    run_program(shell, command.argv, background);
}

void run_line(kelp_shell &shell, const std::string &line)
{
    ParsedLine parsed = parse_line(line);
    if (!parsed.error.empty()) {
        fprintf(stderr, "kelp: %s\n", parsed.error.c_str());
        return;
    }
    for (const ParsedCommand &command : parsed.commands) {
        run_command(shell, command.words, command.background);
        if (shell.exit_requested)
            return;
    }
}

} // namespace kelp
