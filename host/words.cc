#include "words.h"

#include <cctype>

namespace kelp {

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_operator(char c)
{
    return c == ';' || c == '&' || c == '|' || c == '<' || c == '>';
}

// Trims the blanks at both ends.
std::string trimmed(const std::string &text)
{
    size_t start = 0, end = text.size();
    while (start < end && is_blank(text[start]))
        ++start;
    while (end > start && is_blank(text[end - 1]))
        --end;
    return text.substr(start, end - start);
}

} // namespace

ParsedLine parse_line(const std::string &line)
{
    ParsedLine result;
    ParsedCommand current;
    SimpleCommand simple;
    std::string word;
    bool in_word = false;       // a word has begun, even an empty quoted one
    bool word_is_digit = false; // the word so far is one unquoted digit
    // A redirection waiting for its target: the next word.
    bool want_target = false;
    Redirection pending{Redirection::output, 1, ""};
    size_t command_start = 0;
    std::string error;

    const size_t n = line.size();
    auto near = [&](size_t at) {
        if (at >= n)
            return std::string("syntax error near end of line");
        std::string op(1, line[at]);
        if (at + 1 < n && (line[at + 1] == line[at] || line[at + 1] == '&') &&
            (line[at] == '>' || line[at] == '<'))
            op += line[at + 1];
        return "syntax error near '" + op + "'";
    };
    auto end_word = [&] {
        if (in_word) {
            if (want_target) {
                pending.target = word;
                // As for the descriptor redirected, one digit: the shell's
                // own descriptors, from 10 on, are out of reach.
                if (pending.kind == Redirection::duplicate && pending.target != "-" &&
                    (pending.target.size() != 1 ||
                     !std::isdigit(static_cast<unsigned char>(pending.target[0]))))
                    error = "syntax error: bad descriptor '" + pending.target + "'";
                simple.redirections.push_back(pending);
                want_target = false;
            } else {
                simple.words.push_back(word);
            }
        }
        word.clear();
        in_word = false;
        word_is_digit = false;
    };
    auto fail = [&](const std::string &message) {
        result.commands.clear();
        result.error = message;
        return result;
    };
    // Ends the simple command before position `at`; false when it is empty.
    auto end_simple = [&]() {
        end_word();
        if (simple.words.empty() && simple.redirections.empty())
            return false;
        current.pipeline.push_back(std::move(simple));
        simple = SimpleCommand{};
        return true;
    };

    size_t i = 0;
    size_t end = n; // where the commands end: a comment stops them
    while (i < n) {
        char c = line[i];
        if (!error.empty())
            return fail(error);
        if (want_target && !in_word && is_operator(c))
            return fail(near(i));
        if (is_blank(c)) {
            end_word();
            ++i;
        } else if (c == '#' && !in_word) {
            end = i; // a comment runs to the end of the line
            break;
        } else if (c == ';' || c == '&' || c == '|') {
            if (!end_simple())
                return fail(near(i));
            if (c == '|') {
                ++i;
                continue;
            }
            current.background = (c == '&');
            current.text = trimmed(line.substr(command_start, i - command_start));
            result.commands.push_back(std::move(current));
            current = ParsedCommand{};
            ++i;
            command_start = i;
        } else if (c == '<' || c == '>') {
            int fd = c == '<' ? 0 : 1;
            if (word_is_digit) {
                fd = word[0] - '0';
                word.clear();
                in_word = false;
                word_is_digit = false;
            }
            end_word();
            Redirection::Kind kind = c == '<' ? Redirection::input : Redirection::output;
            ++i;
            if (i < n && line[i] == '&') {
                kind = Redirection::duplicate;
                ++i;
            } else if (c == '>' && i < n && line[i] == '>') {
                kind = Redirection::append;
                ++i;
            }
            pending = Redirection{kind, fd, ""};
            want_target = true;
        } else if (c == '\\') {
            in_word = true;
            word_is_digit = false;
            if (i + 1 < n) {
                word += line[i + 1];
                i += 2;
            } else {
                word += c; // a backslash at the very end stands for itself
                ++i;
            }
        } else if (c == '\'') {
            in_word = true;
            word_is_digit = false;
            size_t close = line.find('\'', i + 1);
            if (close == std::string::npos)
                return fail("unterminated quote");
            word.append(line, i + 1, close - i - 1);
            i = close + 1;
        } else if (c == '"') {
            in_word = true;
            word_is_digit = false;
            ++i;
            bool closed = false;
            while (i < n) {
                char d = line[i];
                if (d == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (d == '\\' && i + 1 < n &&
                    (line[i + 1] == '$' || line[i + 1] == '`' || line[i + 1] == '"' ||
                     line[i + 1] == '\\')) {
                    word += line[i + 1];
                    i += 2;
                    continue;
                }
                word += d;
                ++i;
            }
            if (!closed)
                return fail("unterminated quote");
        } else {
            word_is_digit = !in_word && std::isdigit(static_cast<unsigned char>(c));
            in_word = true;
            word += c;
            ++i;
        }
    }
    end_word();
    if (!error.empty())
        return fail(error);
    if (want_target)
        return fail(near(n));
    bool const has_command = end_simple();
    if (!has_command && !current.pipeline.empty())
        return fail(near(n)); // a `|` with nothing after it
    if (has_command) {
        current.text = trimmed(line.substr(command_start, end - command_start));
        result.commands.push_back(std::move(current));
    }
    return result;
}

} // namespace kelp
