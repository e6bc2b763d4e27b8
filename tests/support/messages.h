// What the sandbox command writes on standard error, as the tests expect
// it word for word.
#ifndef TEST_SUPPORT_MESSAGES_H
#define TEST_SUPPORT_MESSAGES_H

#include <string>

namespace testing_support {

// The report of a kill at the blacklisted call `name` (its name, or its
// number where it has none).
inline std::string kill_report(const std::string &name)
{
    return "Blacklisted syscall: " + name + " caught.\nKilling\n";
}

// The same as it reaches a terminal, which turns each newline into CR LF.
inline std::string kill_report_on_terminal(const std::string &name)
{
    std::string text;
    for (char c : kill_report(name))
        text += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return text;
}

// The usage, printed by `sandbox` alone or with nothing to run.
inline const std::string usage_text =
    "sandbox: usage: sandbox [-C syscall_spec] [-v] executable\n"
    "syscall_spec: comma separated list of syscall numbers or names\n"
    "ex: sandbox -C 1,write,5 ./sketchy_program\n"
    "-v: verbose - print out each syscall caught\n";

} // namespace testing_support

#endif
