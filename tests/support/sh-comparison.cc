/*
 * Runs a command in a new temporary directory and gathers its result with the contents of what is
 * left there, before the directory goes; files_of turns that into text for comparing.
 */
#include "sh-comparison.h"

#include <filesystem>

namespace testing_support {

std::string with_runner(const std::string &text, const std::string &runner)
{
    std::string result;
    for (char c : text) {
        if (c == '@')
            result += runner;
        else
            result += c;
    }
    return result;
}

Outcome run_in_fresh_directory(const std::vector<std::string> &argv, const std::string &input)
{
    TempDir dir;
    write_file(dir.file("in"), "one\ntwo\nthree\n");
    // The "sh" fills $0, the directory is $1 and shift drops it. With exec the status is argv's
    // own.
    std::vector<std::string> full = {"sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh",
                                     dir.path()};
    full.insert(full.end(), argv.begin(), argv.end());
    RunOptions options;
    options.input = input;
    options.timeout_seconds = 30;
    Outcome outcome{run(full, options), {}};
    for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
        outcome.files[entry.path().filename().string()] = read_file(entry.path().string());
    return outcome;
}

std::string files_of(const Outcome &outcome)
{
    std::string text;
    // The map is ordered by name, so equal files give equal text.
    for (const auto &[name, content] : outcome.files)
        text += name + ": [" + content + "]\n";
    return text;
}

} // namespace testing_support
