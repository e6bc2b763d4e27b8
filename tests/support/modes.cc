/*
 * Turns a mode into the command line that runs kelp in it, runs that line and sorts the output.
 * The line grows in layers: mode_wrapper, then kelp_argv, then kelp_line_argv, whose result
 * run_kelp passes to run. verbose_modes, all_modes and ptrace_modes derive from quiet_modes, so an
 * entry added there spreads to them, while quiet_filter_modes is a list of its own.
 */
#include "modes.h"

namespace testing_support {

std::string mode_name(const Mode &mode)
{
    std::string name;
    switch (mode.supervision) {
    case Supervision::filter:
        name = "filter";
        break;
    case Supervision::ptrace_filter:
        name = "ptrace_filter";
        break;
    case Supervision::no_filter:
        name = "no_filter";
        break;
    case Supervision::no_syscall_info:
        name = "no_syscall_info";
        break;
    }
    return mode.verbose ? name + "_verbose" : name;
}

// GoogleTest finds this by argument-dependent lookup and shows the name in failure messages
// instead of the bytes of the struct.
void PrintTo(const Mode &mode, std::ostream *os)
{
    *os << mode_name(mode);
}

std::vector<Mode> quiet_modes()
{
    return {{Supervision::filter, false},
            {Supervision::ptrace_filter, false},
            {Supervision::no_filter, false},
            {Supervision::no_syscall_info, false}};
}

std::vector<Mode> quiet_filter_modes()
{
    return {{Supervision::filter, false}, {Supervision::ptrace_filter, false}};
}

// all_modes gives seven, four quiet and three verbose; only the quiet filter mode drops out, which
// leaves six.
std::vector<Mode> ptrace_modes()
{
    std::vector<Mode> modes;
    for (const Mode &mode : all_modes())
        if (!without_ptrace(mode))
            modes.push_back(mode);
    return modes;
}

std::vector<Mode> verbose_modes()
{
    // With -v the filter's mode is always ptrace's: one verbose filter mode.
    std::vector<Mode> modes;
    // Taken by value, since the copy is changed before it is stored.
    for (Mode m : quiet_modes())
        if (m.supervision != Supervision::ptrace_filter) {
            m.verbose = true;
            modes.push_back(m);
        }
    return modes;
}

std::vector<Mode> all_modes()
{
    std::vector<Mode> modes = quiet_modes();
    for (const Mode &m : verbose_modes())
        modes.push_back(m);
    return modes;
}

std::vector<std::string> mode_wrapper(const Mode &mode)
{
    if (mode.supervision == Supervision::no_filter)
        return {program("without_seccomp")};
    // Two wrappers, outermost first: the second refuses the listener, without which the quiet mode
    // would use no ptrace and the first wrapper would have nothing to affect.
    if (mode.supervision == Supervision::no_syscall_info)
        return {program("without_syscall_info"), program("without_user_notif")};
    if (mode.supervision == Supervision::ptrace_filter)
        return {program("without_user_notif")};
    return {};
}

std::vector<std::string> kelp_argv(const Mode &mode, const std::vector<std::string> &inner)
{
    std::vector<std::string> argv = mode_wrapper(mode);
    argv.insert(argv.end(), inner.begin(), inner.end());
    argv.insert(argv.end(), {KELP_BINARY, "-p", SANDBOX_SO});
    return argv;
}

std::vector<std::string> kelp_line_argv(const Mode &mode, const std::string &line,
                                        const std::vector<std::string> &inner)
{
    std::vector<std::string> argv = kelp_argv(mode, inner);
    argv.insert(argv.end(), {"-c", line});
    return argv;
}

std::string sandbox_line(const Mode &mode, const std::string &args)
{
    // -v must precede args, where it would otherwise follow the program's name and read as one of
    // its arguments.
    return mode.verbose ? "sandbox -v " + args : "sandbox " + args;
}

std::string without_verbose_lines(const std::string &err)
{
    std::string kept;
    size_t pos = 0;
    while (pos < err.size()) {
        size_t end = err.find('\n', pos);
        // end moves past the newline, so kept lines stay byte for byte as they were, even a last
        // one without a newline.
        end = end == std::string::npos ? err.size() : end + 1;
        std::string line = err.substr(pos, end - pos);
        // rfind from position 0 can match only at the start of the line; the same words further
        // along do not remove it.
        if (line.rfind("Caught syscall ", 0) != 0)
            kept += line;
        pos = end;
    }
    return kept;
}

ModeRun run_kelp(const Mode &mode, const std::string &line, const RunOptions &options,
                 const std::vector<std::string> &inner)
{
    ModeRun result;
    // run returns the plain base type, so only that part of result is assigned here.
    static_cast<RunResult &>(result) = run(kelp_line_argv(mode, line, inner), options);
    // Copied before the filtering below, which overwrites err.
    result.full_err = result.err;
    if (mode.verbose)
        result.err = without_verbose_lines(result.err);
    return result;
}

ModeRun run_sandbox(const Mode &mode, const std::string &args, const RunOptions &options)
{
    return run_kelp(mode, sandbox_line(mode, args), options);
}

} // namespace testing_support
