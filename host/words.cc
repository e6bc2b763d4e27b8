#include "words.h"

namespace kelp {

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

ParsedLine parse_line(const std::string &line)
{
    ParsedLine result;
    ParsedCommand current;
    std::string word;
    bool in_word = false; // a word has begun, even an empty quoted one

    auto end_word = [&] {
        if (in_word)
            current.words.push_back(word);
        word.clear();
        in_word = false;
    };
    auto fail = [&](const char *message) {
        result.commands.clear();
        result.error = message;
        return result;
    };

    size_t i = 0;
    const size_t n = line.size();
    while (i < n) {
        char c = line[i];
        if (is_blank(c)) {
            end_word();
            ++i;
        } else if (c == '#' && !in_word) {
            break; // a comment runs to the end of the line
        } else if (c == ';' || c == '&') {
            end_word();
            if (current.words.empty())
                return fail(c == ';' ? "syntax error near ';'" : "syntax error near '&'");
            current.background = (c == '&');
            result.commands.push_back(std::move(current));
            current = ParsedCommand{};
            ++i;
        } else if (c == '\\') {
            in_word = true;
            if (i + 1 < n) {
                word += line[i + 1];
                i += 2;
            } else {
                word += c; // a backslash at the very end stands for itself
                ++i;
            }
        } else if (c == '\'') {
            in_word = true;
            size_t close = line.find('\'', i + 1);
            if (close == std::string::npos)
                return fail("unterminated quote");
            word.append(line, i + 1, close - i - 1);
            i = close + 1;
        } else if (c == '"') {
            in_word = true;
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
            in_word = true;
            word += c;
            ++i;
        }
    }
    end_word();
    if (!current.words.empty())
        result.commands.push_back(std::move(current));
    return result;
}

} // namespace kelp
