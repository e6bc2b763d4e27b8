// Splitting one input line into pipelines, commands, words and redirections.
#ifndef KELP_HOST_WORDS_H
#define KELP_HOST_WORDS_H

#include <string>
#include <vector>

namespace kelp {

// One redirection of a command, applied in the order written.
struct Redirection {
    enum Kind {
        input,     // [n]<file    n = 0 by default
        output,    // [n]>file    n = 1 by default, truncates
        append,    // [n]>>file   n = 1 by default
        duplicate, // [n]>&m, [n]<&m: n becomes a copy of m ("-": n is closed)
    };
    Kind kind;
    int fd;
    std::string target; // the file, or the descriptor's number
};

// One simple command: its words and its redirections. Either may be empty,
// not both.
struct SimpleCommand {
    std::vector<std::string> words;
    std::vector<Redirection> redirections;
};

// Commands joined by `|`, and whether the whole ends with `&`.
struct ParsedCommand {
    std::vector<SimpleCommand> pipeline;
    bool background = false;
    std::string text; // as written, for the job table
};

struct ParsedLine {
    std::vector<ParsedCommand> commands;
    std::string error; // empty when the line could be used
};

// Splits a line (without its newline) the way a POSIX shell splits words:
// blanks separate words; single quotes keep everything up to the next single
// quote; double quotes keep everything, a backslash escaping only $ ` " \;
// an unquoted backslash keeps the next character. `;` and `&` end a command
// (`&` runs it in the background), `|` joins commands into a pipeline; `#`
// at the start of a word begins a comment. Unquoted `<`, `>`, `>>`, `<&`
// and `>&` are redirections of the descriptor named by a single digit right
// before them (`2>`), and take the next word as their target. Nothing is
// expanded. On an error no command of the line is kept.
ParsedLine parse_line(const std::string &line);

} // namespace kelp

#endif
