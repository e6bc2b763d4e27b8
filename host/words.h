// Splitting the shell's input into and-or lists, pipelines, commands, words
// and redirections.
#ifndef KELP_HOST_WORDS_H
#define KELP_HOST_WORDS_H

#include <string>
#include <vector>

namespace kelp {

// A piece of a word as it was quoted, which decides what expansion does to
// it.
struct WordPart {
    enum Quoting {
        unquoted,      // ~, $ and globbing; what $ gives is split into fields
        double_quoted, // $ only, kept whole
        literal,       // in single quotes, or escaped by a backslash: as written
    };
    Quoting quoting;
    std::string text; // without its quotes and escaping backslashes
};

// One word: its parts, joined with nothing in between.
struct Word {
    std::vector<WordPart> parts;

    // The word with its quotes removed and nothing expanded.
    std::string text() const;
    // Whether any of it was quoted or escaped.
    bool quoted() const;
};

// One redirection of a command, applied in the order written.
struct Redirection {
    enum Kind {
        input,         // [n]<file    n = 0 by default
        output,        // [n]>file    n = 1 by default, truncates
        append,        // [n]>>file   n = 1 by default
        duplicate,     // [n]>&m, [n]<&m: n becomes a copy of m ("-": n is closed)
        here_document, // [n]<<word, [n]<<-word: n reads the lines that follow
    };
    Kind kind;
    int fd;
    // The file, or the descriptor's number; for a here-document, its body.
    // Once expanded, what the redirection uses.
    std::string target;
    // The target as written (the delimiter of a here-document).
    Word word;
    // A here-document whose delimiter was not quoted: $ expands in its body.
    bool expand_body = false;
};

// One simple command: its words and its redirections. Either may be empty,
// not both.
struct SimpleCommand {
    std::vector<Word> words;
    std::vector<Redirection> redirections;
};

// Commands joined by `|`, and whether the whole runs in the background.
struct ParsedCommand {
    std::vector<SimpleCommand> pipeline;
    bool background = false;
    std::string text; // as written, for the job table
};

// Pipelines joined by `&&` and `||`: each one after the first runs or not
// by the status of the one before it, as in sh (`&&`: only after 0, `||`:
// only after another status), and the operators have the same precedence.
struct AndOrList {
    std::vector<ParsedCommand> pipelines;
    // or_before[i]: pipelines[i] follows `||` (else `&&`); [0] is unused.
    std::vector<bool> or_before;
    bool background = false; // ended by `&`
    std::string text;
};

struct ParsedLine {
    std::vector<AndOrList> lists;
    std::string error; // empty when the text could be used
    // The text ends where a command cannot: inside quotes, after a
    // backslash, after `|`, `&&` or `||`, or before the end of a
    // here-document. More lines complete it.
    bool incomplete = false;
    // ... and the next line that can complete it is this here-document
    // delimiter (with its tabs dropped first when strip_tabs): the lines
    // before it are the body.
    std::string awaited_delimiter;
    bool strip_tabs = false;
    bool awaits_delimiter = false;
};

// Splits text (one or more lines, without the last newline) the way a POSIX
// shell splits it: blanks separate words; single quotes keep everything up
// to the next single quote; double quotes keep everything, a backslash
// escaping only $ ` " \ and newline; an unquoted backslash keeps the next
// character, and a backslash before a newline joins the lines. `;`, `&` and
// a newline end an and-or list (`&` runs it in the background), `&&` and
// `||` join pipelines into one, `|` joins commands into a pipeline; `#` at
// the start of a word begins a comment that runs to the end of its line.
// Unquoted `<`, `>`, `>>`, `<&`, `>&`, `<<` and `<<-` are redirections of
// the descriptor named by a single digit right before them (`2>`), and take
// the next word as their target; a here-document's body is the lines after
// the line of its operator, up to its delimiter alone on a line (`<<-`:
// tabs before them dropped).
//
// `at_end`: no more lines will come. The text is then complete however it
// ends: an unterminated quote or an operator with nothing after it is an
// error, a here-document without its delimiter ends with the text, and a
// backslash at the very end stands for itself. Otherwise a text that could
// go on is reported incomplete. Nothing is expanded. On an error no command
// of the text is kept.
ParsedLine parse_line(const std::string &text, bool at_end = true);

} // namespace kelp

#endif
