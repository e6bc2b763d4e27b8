#include "expansions.h"

#include <glob.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "variables.h"

namespace kelp {

namespace {

bool is_name_char(char c)
{
    return c == '_' || std::isalnum(static_cast<unsigned char>(c));
}

// The parameters with a name of one sign or digit.
bool is_special(const std::string &name)
{
    return name.size() == 1 && (name[0] == '?' || name[0] == '$' || name[0] == '!' ||
                                name[0] == '#' || std::isdigit(static_cast<unsigned char>(name[0])));
}

std::string parameter(const kelp_shell &shell, const std::string &name)
{
    if (name == "?")
        return std::to_string(shell.status);
    if (name == "$")
        return std::to_string(shell.pid);
    if (name == "!")
        return shell.last_background > 0 ? std::to_string(shell.last_background) : "";
    if (name == "#")
        return "0"; // kelp has no positional parameters
    if (name == "0")
        return "kelp";
    if (std::isdigit(static_cast<unsigned char>(name[0])))
        return "";
    return shell.variables.value(name).value_or("");
}

// The home directory of `user`, or of the shell's user when empty; false
// when there is none.
bool home_of(const kelp_shell &shell, const std::string &user, std::string &home)
{
    if (user.empty()) {
        if (auto const value = shell.variables.value("HOME")) {
            home = *value;
            return true;
        }
    }
    passwd *entry = user.empty() ? getpwuid(getuid()) : getpwnam(user.c_str());
    if (entry == nullptr || entry->pw_dir == nullptr)
        return false;
    home = entry->pw_dir;
    return true;
}

// Builds the fields of a word, one part after the other.
class Fields {
public:
    Fields(const kelp_shell &shell, bool split, bool glob) : shell_(shell), glob_(glob)
    {
        if (split) {
            std::string const ifs = shell.variables.value("IFS").value_or(" \t\n");
            for (char c : ifs) {
                if (c == ' ' || c == '\t' || c == '\n')
                    blanks_ += c;
                else
                    delimiters_ += c;
            }
        }
    }

    // Text that no expansion touches.
    void add_quoted(const std::string &text)
    {
        started_ = true;
        blank_ended_ = false;
        value_ += text;
        for (char c : text) {
            if (c == '*' || c == '?' || c == '[' || c == '\\')
                pattern_ += '\\';
            pattern_ += c;
        }
    }
    // Unquoted text, as written or as an expansion gave it (`split`).
    void add_unquoted(const std::string &text, bool split)
    {
        for (char c : text) {
            // As sh splits: blanks of IFS around a field are dropped; each
            // other character of IFS ends a field, an empty one too, but
            // not the one that blanks ended already.
            if (split && blanks_.find(c) != std::string::npos) {
                blank_ended_ = started_ || blank_ended_;
                end_field();
                continue;
            }
            if (split && delimiters_.find(c) != std::string::npos) {
                if (!blank_ended_)
                    started_ = true;
                end_field();
                blank_ended_ = false;
                continue;
            }
            blank_ended_ = false;
            started_ = true;
            value_ += c;
            if (c == '*' || c == '?' || c == '[')
                has_glob_ = glob_;
            if (c == '\\')
                pattern_ += '\\';
            pattern_ += c;
        }
    }
    // A quoted part, even an empty one, makes a field.
    void start()
    {
        started_ = true;
        blank_ended_ = false;
    }

    void end_field()
    {
        if (!started_)
            return;
        bool matched = false;
        if (has_glob_) {
            glob_t found{};
            if (glob(pattern_.c_str(), 0, nullptr, &found) == 0) {
                for (size_t i = 0; i < found.gl_pathc; ++i)
                    fields_.emplace_back(found.gl_pathv[i]);
                matched = true;
            }
            globfree(&found);
        }
        if (!matched)
            fields_.push_back(value_);
        value_.clear();
        pattern_.clear();
        has_glob_ = false;
        started_ = false;
    }

    std::vector<std::string> &fields() { return fields_; }
    const kelp_shell &shell() const { return shell_; }

private:
    const kelp_shell &shell_;
    bool const glob_;
    std::string blanks_, delimiters_; // of IFS
    std::vector<std::string> fields_;
    std::string value_, pattern_;
    bool has_glob_ = false;
    bool started_ = false;
    bool blank_ended_ = false; // blanks of IFS ended the last field
};

// Expands the parameters in the text of one part; `quoted`: in double
// quotes (or a here-document), so that nothing is split or globbed.
bool expand_parameters(Fields &out, const std::string &text, bool quoted, bool split,
                       std::string &error)
{
    auto literal = [&](const std::string &piece) {
        if (quoted)
            out.add_quoted(piece);
        else
            out.add_unquoted(piece, false);
    };
    size_t i = 0;
    while (i < text.size()) {
        size_t const dollar = text.find('$', i);
        if (dollar == std::string::npos) {
            literal(text.substr(i));
            break;
        }
        literal(text.substr(i, dollar - i));
        i = dollar + 1;
        std::string name;
        if (i < text.size() && text[i] == '{') {
            size_t const close = text.find('}', i + 1);
            if (close == std::string::npos) {
                error = text.substr(dollar) + ": missing '}'";
                return false;
            }
            name = text.substr(i + 1, close - i - 1);
            if (!is_name(name) && !is_special(name)) {
                error = text.substr(dollar, close + 1 - dollar) + ": bad substitution";
                return false;
            }
            i = close + 1;
        } else if (i < text.size() && (text[i] == '_' || std::isalpha(static_cast<unsigned char>(text[i])))) {
            size_t end = i;
            while (end < text.size() && is_name_char(text[end]))
                ++end;
            name = text.substr(i, end - i);
            i = end;
        } else if (i < text.size() && is_special(text.substr(i, 1))) {
            name = text.substr(i, 1);
            ++i;
        } else {
            literal("$");
            continue;
        }
        std::string const value = parameter(out.shell(), name);
        if (quoted)
            out.add_quoted(value);
        else
            out.add_unquoted(value, split);
    }
    return true;
}

// Expands a leading `~` or `~user` of text (up to a `/`, or a `:` in an
// assignment), when all of that prefix is in this part; the position after
// what it took.
size_t expand_tilde(Fields &out, const std::string &text, size_t at, bool last_part,
                    bool assignment)
{
    if (at >= text.size() || text[at] != '~')
        return at;
    size_t end = at + 1;
    while (end < text.size() && text[end] != '/' && !(assignment && text[end] == ':'))
        ++end;
    if (end == text.size() && !last_part)
        return at; // the prefix goes on in quotes: not a tilde prefix
    std::string home;
    if (!home_of(out.shell(), text.substr(at + 1, end - at - 1), home))
        return at;
    out.add_quoted(home);
    return end;
}

bool expand(Fields &out, const Word &word, bool split, bool assignment, std::string &error)
{
    for (size_t p = 0; p < word.parts.size(); ++p) {
        const WordPart &part = word.parts[p];
        bool const last_part = p + 1 == word.parts.size();
        switch (part.quoting) {
        case WordPart::literal:
            out.add_quoted(part.text);
            break;
        case WordPart::double_quoted:
            out.start();
            if (!expand_parameters(out, part.text, true, false, error))
                return false;
            break;
        case WordPart::unquoted: {
            // A tilde at the start of the word, or after each `:` of an
            // assignment's value.
            size_t from = 0;
            for (;;) {
                size_t start = from;
                if (p == 0 && from == 0)
                    start = expand_tilde(out, part.text, 0, last_part, assignment);
                else if (assignment && from > 0)
                    start = expand_tilde(out, part.text, from, last_part, assignment);
                size_t const colon = assignment ? part.text.find(':', start) : std::string::npos;
                size_t const end = colon == std::string::npos ? part.text.size() : colon + 1;
                if (!expand_parameters(out, part.text.substr(start, end - start), false, split,
                                       error))
                    return false;
                if (colon == std::string::npos)
                    break;
                from = end;
            }
            break;
        }
        }
    }
    out.end_field();
    return true;
}

} // namespace

bool expand_fields(const kelp_shell &shell, const Word &word, std::vector<std::string> &fields,
                   std::string &error)
{
    Fields out(shell, true, true);
    if (!expand(out, word, true, false, error))
        return false;
    for (std::string &field : out.fields())
        fields.push_back(std::move(field));
    return true;
}

bool expand_whole(const kelp_shell &shell, const Word &word, std::string &result,
                  std::string &error, bool assignment)
{
    Fields out(shell, false, false);
    out.start();
    if (!expand(out, word, false, assignment, error))
        return false;
    result = out.fields().empty() ? "" : out.fields()[0];
    return true;
}

bool expand_here_document(const kelp_shell &shell, const std::string &body, std::string &result,
                          std::string &error)
{
    // The backslashes first, into a word whose escaped characters are
    // literal: what remains is expanded as in double quotes.
    Word word;
    auto add = [&](WordPart::Quoting quoting, char c) {
        if (word.parts.empty() || word.parts.back().quoting != quoting)
            word.parts.push_back({quoting, ""});
        word.parts.back().text += c;
    };
    for (size_t i = 0; i < body.size(); ++i) {
        char const c = body[i];
        if (c == '\\' && i + 1 < body.size() &&
            (body[i + 1] == '$' || body[i + 1] == '`' || body[i + 1] == '\\' ||
             body[i + 1] == '\n')) {
            if (body[i + 1] != '\n')
                add(WordPart::literal, body[i + 1]);
            ++i;
            continue;
        }
        add(WordPart::double_quoted, c);
    }
    return expand_whole(shell, word, result, error);
}

bool split_assignment(const Word &word, std::string &name, Word &value)
{
    if (word.parts.empty() || word.parts[0].quoting != WordPart::unquoted)
        return false;
    const std::string &first = word.parts[0].text;
    size_t const equals = first.find('=');
    if (equals == std::string::npos || !is_name(first.substr(0, equals)))
        return false;
    name = first.substr(0, equals);
    value.parts.clear();
    if (equals + 1 < first.size())
        value.parts.push_back({WordPart::unquoted, first.substr(equals + 1)});
    value.parts.insert(value.parts.end(), word.parts.begin() + 1, word.parts.end());
    return true;
}

} // namespace kelp
