// The supervisor's modes, for end-to-end tests that run one body in each:
// with the kernel filter (without -v its calls that kill go to a listener,
// and no ptrace is used), with the kernel filter and ptrace (a listener is
// refused), where the kernel refuses every filter, and where ptrace cannot
// tell what a stop is (PTRACE_GET_SYSCALL_INFO fails, as before Linux 5.3);
// each with and without -v. The modes differ in speed, and without ptrace
// in the pids the program sees (a pid namespace of its own): what a
// program may do, and what the command prints besides the verbose lines,
// is the same in all of them.
#ifndef TEST_SUPPORT_MODES_H
#define TEST_SUPPORT_MODES_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "process.h"

namespace testing_support {

enum class Supervision {
    filter,          // kelp run directly: the kernel filter is in place
    ptrace_filter,   // kelp under without_user_notif: the filter, and ptrace
    no_filter,       // kelp under without_seccomp: every call stops
    no_syscall_info, // kelp under without_syscall_info (and without_user_notif)
};

struct Mode {
    Supervision supervision;
    bool verbose;
};

// "filter", "no_filter_verbose", ...: the case names of the suites.
std::string mode_name(const Mode &mode);
void PrintTo(const Mode &mode, std::ostream *os);
inline std::string mode_case_name(const testing::TestParamInfo<Mode> &info)
{
    return mode_name(info.param);
}

std::vector<Mode> all_modes();
std::vector<Mode> quiet_modes();   // without -v
std::vector<Mode> verbose_modes(); // with -v
// The kernel filter without -v: without ptrace, and with it.
std::vector<Mode> quiet_filter_modes();
// Every mode in which the program runs under ptrace.
std::vector<Mode> ptrace_modes();

// Whether the program runs without ptrace, in a pid namespace of its own.
inline bool without_ptrace(const Mode &mode)
{
    return mode.supervision == Supervision::filter && !mode.verbose;
}

// The wrapper that puts kelp in this mode (none for the kernel filter).
std::vector<std::string> mode_wrapper(const Mode &mode);

// The command line that starts kelp with the sandbox plug-in in this mode:
// the mode's wrapper, then `inner` (more wrappers, e.g. as_user 65534), then
// kelp -p sandbox.so.
std::vector<std::string> kelp_argv(const Mode &mode, const std::vector<std::string> &inner = {});

// kelp -c LINE in this mode, as a command line: for a Session or a
// Terminal that the test talks to while kelp runs.
std::vector<std::string> kelp_line_argv(const Mode &mode, const std::string &line,
                                        const std::vector<std::string> &inner = {});

// "sandbox ARGS", with -v right after the command word in verbose modes.
std::string sandbox_line(const Mode &mode, const std::string &args);

// err without the "Caught syscall N" lines of verbose mode.
std::string without_verbose_lines(const std::string &err);

// A run of kelp in a mode; in verbose modes `err` has lost its verbose lines
// (`full_err` has them).
struct ModeRun : RunResult {
    std::string full_err;
};

// kelp -c LINE in this mode.
ModeRun run_kelp(const Mode &mode, const std::string &line, const RunOptions &options = {},
                 const std::vector<std::string> &inner = {});
// kelp -c "sandbox [-v] ARGS" in this mode.
ModeRun run_sandbox(const Mode &mode, const std::string &args, const RunOptions &options = {});

// The fixture of a suite whose bodies run once per mode.
class ModeTest : public testing::TestWithParam<Mode> {
protected:
    const Mode &mode() const { return GetParam(); }
    std::string sandbox(const std::string &args) const { return sandbox_line(mode(), args); }
    std::vector<std::string> kelp_line(const std::string &line) const
    {
        return kelp_line_argv(mode(), line);
    }
    ModeRun run_sandbox(const std::string &args, const RunOptions &options = {}) const
    {
        return testing_support::run_sandbox(mode(), args, options);
    }
    ModeRun run_kelp(const std::string &line, const RunOptions &options = {}) const
    {
        return testing_support::run_kelp(mode(), line, options);
    }
};

} // namespace testing_support

// Instantiates the ModeTest-derived suite `suite` over `modes`.
#define INSTANTIATE_MODES(suite, modes)                                                      \
    INSTANTIATE_TEST_SUITE_P(Mode, suite, testing::ValuesIn(testing_support::modes()),      \
                             testing_support::mode_case_name)

#endif
