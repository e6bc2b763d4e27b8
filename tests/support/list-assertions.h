// What an assertion failure in the list library reports.
#ifndef TEST_SUPPORT_LIST_ASSERTIONS_H
#define TEST_SUPPORT_LIST_ASSERTIONS_H

#include <string>

namespace testing_support {

// A pattern for glibc's report "file:line: function: Assertion `expr'
// failed." from list.cc. The function shows as its C++ signature; its name
// is matched within it.
inline std::string reported_by(const std::string &function, const std::string &expression)
{
    std::string escaped;
    for (char c : expression) {
        if (std::string("\\.[]()*+?{}|^$").find(c) != std::string::npos)
            escaped += '\\';
        escaped += c;
    }
    return "list\\.cc:[0-9]+: [^`]*[ :]" + function + "\\([^`]*\\): Assertion `" + escaped +
           "' failed";
}

} // namespace testing_support

#endif
