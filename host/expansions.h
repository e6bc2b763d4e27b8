// What a command's words become when it runs, as sh expands them: `~` and
// `~user`, parameters ($NAME, ${NAME}, $?, $$, $!, $#, $0 to $9), field
// splitting of what an unquoted parameter gave, and globbing. There is no
// command substitution: $(...) and `...` stay as written.
#ifndef KELP_HOST_EXPANSIONS_H
#define KELP_HOST_EXPANSIONS_H

#include <string>
#include <vector>

#include "shell.h"
#include "words.h"

namespace kelp {

// Expands one word of a command into its fields, added to `fields`: the
// unquoted results of parameters split into fields at the characters of IFS
// as sh splits them (IFS unset: blank, tab and newline; empty: no
// splitting), then each field that has an unquoted `*`,
// `?` or `[` replaced by the names it matches (glob(3), sorted), or kept as
// it is when nothing matches. An unquoted parameter that gives nothing
// gives no field. False, with `error` set, for a malformed ${...}.
bool expand_fields(const kelp_shell &shell, const Word &word, std::vector<std::string> &fields,
                   std::string &error);

// Expands a word into exactly one string, without splitting or globbing: a
// redirection's target, or (`assignment`) the value of NAME=value, where a
// `~` after an unquoted `:` expands too.
bool expand_whole(const kelp_shell &shell, const Word &word, std::string &out, std::string &error,
                  bool assignment = false);

// The body of a here-document whose delimiter was not quoted: parameters
// expand; a backslash escapes $, `, \ and a newline (which it removes), and
// stands for itself elsewhere.
bool expand_here_document(const kelp_shell &shell, const std::string &body, std::string &out,
                          std::string &error);

// Whether the word is an assignment, NAME=value with NAME unquoted; if so
// its name and the word of its value.
bool split_assignment(const Word &word, std::string &name, Word &value);

} // namespace kelp

#endif
