/*
 * Builds the pointer arrays that C calls taking an argv expect: each entry points into one of the
 * caller's strings, and a null pointer closes the list.
 */
#include "argv.h"

namespace testing_support {

std::vector<char *> argv_of(std::vector<std::string> &words)
{
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    return argv;
}

std::vector<char *> exec_argv(const std::vector<std::string> &words)
{
    std::vector<char *> argv;
    for (const std::string &word : words)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    return argv;
}

} // namespace testing_support
