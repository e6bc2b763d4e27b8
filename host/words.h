// Splitting one input line into commands and words.
#ifndef KELP_HOST_WORDS_H
#define KELP_HOST_WORDS_H

#include <string>
#include <vector>

namespace kelp {

// One simple command: its words, and whether it ends with `&`.
struct ParsedCommand {
    std::vector<std::string> words;
    bool background = false;
};

struct ParsedLine {
    std::vector<ParsedCommand> commands;
    std::string error; // empty when the line could be used
};

// Splits a line (without its newline) the way a POSIX shell splits words:
// blanks separate words; single quotes keep everything up to the next single
// quote; double quotes keep everything, a backslash escaping only $ ` " \;
// an unquoted backslash keeps the next character. `;` and `&` end a command
// (`&` runs it in the background); `#` at the start of a word begins a
// comment. Nothing is expanded. On an error no command of the line is kept.
ParsedLine parse_line(const std::string &line);

} // namespace kelp

#endif
