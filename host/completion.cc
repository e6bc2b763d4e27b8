#include "completion.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "builtins.h"

namespace kelp {

namespace {

const LineEditor *completing_editor = nullptr;

// The command names that start with `prefix`: the built-ins' and those of
// the executable files in PATH's folders, each once, in order.
std::vector<std::string> command_names(const std::string &prefix)
{
    std::set<std::string> names;
    for (const char *name : builtin_names()) {
        if (strncmp(name, prefix.c_str(), prefix.size()) == 0)
            names.insert(name);
    }
    const char *path = getenv("PATH");
    std::string const folders = path != nullptr ? path : "";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        // An empty entry is the current folder, as for the search itself.
        std::string const folder =
            end > start ? folders.substr(start, end - start) : std::string(".");
        start = end + 1;
        DIR *dir = opendir(folder.c_str());
        if (dir == nullptr)
            continue;
        while (const dirent *entry = readdir(dir)) {
            if (strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0 ||
                entry->d_name[0] == '.')
                continue;
            std::string const file = folder + "/" + entry->d_name;
            struct stat st;
            if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                access(file.c_str(), X_OK) == 0)
                names.insert(entry->d_name);
        }
        closedir(dir);
    }
    return {names.begin(), names.end()};
}

// Whether a word that starts after `before` (the line up to the word) is a
// command's first word: nothing but blanks before it since the line's start
// or the last ;, &, | or (.
bool in_command_position(const std::string &before)
{
    size_t const last = before.find_last_not_of(" \t");
    return last == std::string::npos || strchr(";&|(", before[last]) != nullptr;
}

// The generator rl_completion_matches calls, state 0 first: each name in
// turn, in memory the editor frees, then null.
char *next_command_name(const char *text, int state)
{
    static std::vector<std::string> names;
    static size_t next = 0;
    if (state == 0) {
        names = command_names(text);
        next = 0;
    }
    if (next >= names.size())
        return nullptr;
    return strdup(names[next++].c_str());
}

// Whether `name`, as the editor completes it (~ at its start for a home),
// is a folder.
bool is_folder(const std::string &name)
{
    std::string path = name;
    if (path[0] == '~') {
        const char *home = getenv("HOME");
        size_t const slash = path.find('/');
        if (slash != 1 || home == nullptr)
            return false; // ~user: not followed
        path = home + path.substr(1);
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The editor's rl_attempted_completion_function: command names for a
// command's first word, file names for the others (a folder's followed by
// a slash rather than a blank when it is the only one).
char **complete(const char *text, int, int)
{
    const LineEditor &editor = *completing_editor;
    *editor.attempted_completion_over = 1;
    *editor.completion_append_character = ' ';
    // rl_point counts bytes in rl_line_buffer, where the word ends.
    const char *line = *editor.line_buffer;
    size_t const word = strlen(text);
    size_t const point = static_cast<size_t>(*editor.point);
    bool const command = line != nullptr && point >= word && point <= strlen(line) &&
                         strncmp(line + point - word, text, word) == 0 &&
                         in_command_position(std::string(line, point - word)) &&
                         strchr(text, '/') == nullptr;
    if (command)
        return editor.completion_matches(text, next_command_name);
    char **matches = editor.completion_matches(text, editor.filename_completion_function);
    // One match is [0] alone, or [0] and [1] the same.
    bool const one = matches != nullptr &&
                     (matches[1] == nullptr ||
                      (matches[2] == nullptr && strcmp(matches[0], matches[1]) == 0));
    if (one && matches[0][0] != '\0' && is_folder(matches[0]))
        *editor.completion_append_character = '/';
    return matches;
}

} // namespace

void set_up_completion(const LineEditor &editor)
{
    completing_editor = &editor;
    *editor.attempted_completion_function = complete;
}

} // namespace kelp
