// The calls that the sandbox's own start makes too (the exec, the exit after
// a failed exec, the mask, the hand-off, the wait for the supervisor's word): blacklisted, they kill the program
// at its own such call, never before its exec, and the supervisor without
// ptrace still applies; and attacks on the exec of the sandbox's own, which
// that supervisor lets go unjudged, as root and as an unprivileged user.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "messages.h"
#include "modes.h"
#include "process.h"
#include "reachable.h"

using namespace testing_support;

namespace {

const std::string actions = program("actions");

class SandboxOwnCalls : public ModeTest {};
INSTANTIATE_MODES(SandboxOwnCalls, all_modes);

// Each blacklist names a call that the sandbox makes between the program's
// filter and its exec; the program prints its pid, then makes the call.
// Without ptrace the program's pid is 2 (its init is 1): that supervisor
// applied.
struct OwnCall {
    const char *blacklist, *program_words, *call;
};
constexpr OwnCall own_calls[] = {
    {"execve", "syscall 59", "execve"},
    {"@exec", "syscall 322", "execveat"},
    {"@process", "fork-write child", "clone"},
    {"exit_group", "exit 0", "exit_group"},
    {"rt_sigprocmask", "syscall 14", "rt_sigprocmask"},
    {"sendmsg", "syscall 46", "sendmsg"},
    {"futex", "syscall 202", "futex"},
    {"@network", "syscall 46", "sendmsg"},
    {"execve,exit_group,rt_sigprocmask,sendmsg", "exit 3", "exit_group"},
};

// kelp -c LINE's result for each case, run by `run_line`.
template <typename RunLine>
void expect_killed_at_own_calls(const Mode &mode, const std::string &actions_path, RunLine run_line)
{
    for (const OwnCall &c : own_calls) {
        RunResult const r = run_line(sandbox_line(mode, std::string("-C ") + c.blacklist + " " +
                                                            actions_path + " pid " + c.program_words));
        EXPECT_FALSE(r.timed_out) << c.blacklist;
        EXPECT_EQ(without_verbose_lines(r.err), kill_report(c.call)) << c.blacklist;
        ASSERT_EQ(r.out.rfind(banner, 0), 0u) << c.blacklist << ": " << r.out;
        std::string const pid = r.out.substr(strlen(banner));
        if (without_ptrace(mode))
            EXPECT_EQ(pid, "2\n") << c.blacklist;
        else
            EXPECT_NE(pid, "2\n") << c.blacklist;
    }
}

TEST_P(SandboxOwnCalls, TheProgramIsKilledAtItsOwnSuchCallAndNotBefore)
{
    expect_killed_at_own_calls(mode(), actions, [&](const std::string &line) {
        return testing_support::run_kelp(mode(), line);
    });
}

TEST_P(SandboxOwnCalls, ABehavingProgramRunsUnderEveryBlacklistOfTheStartsCalls)
{
    for (const char *blacklist : {"execve", "@process", "@exec", "rt_sigprocmask", "sendmsg",
                                  "@network", "futex", "execve,rt_sigprocmask,sendmsg,execveat,futex"}) {
        auto r = run_sandbox(std::string("-C ") + blacklist + " " + actions + " write ran pid");
        EXPECT_EQ(r.err, "") << blacklist;
        if (without_ptrace(mode()))
            EXPECT_EQ(r.out, std::string(banner) + "ran\n2\n") << blacklist;
        else
            EXPECT_EQ(r.out.rfind(std::string(banner) + "ran\n", 0), 0u) << blacklist << r.out;
    }
}

// The attacks: each tries to have an exec of the program's own let go as the
// sandbox's (see programs/own_exec.c); the exec would leave a marker. Each
// runs a few times, since most are races.
struct Attack {
    const char *mode, *call;
};
constexpr Attack attacks[] = {
    {"at-once", "execve"}, {"thread", "execve"},     {"vfork", "execve"},
    {"restart", "execve"}, {"after-fail", "execve"}, {"execveat", "execveat"},
};
constexpr int tries = 5;

class SandboxOwnExecAttack : public ModeTest {
protected:
    TempDir markers;

    // Every try was killed at the exec's call, and no exec got through.
    void expect_held(const std::vector<std::string> &argv_before, const std::string &own_exec,
                     const std::string &who)
    {
        for (const Attack &a : attacks) {
            for (int i = 0; i < tries; ++i) {
                std::string const marker = markers.file(std::string(a.mode) + std::to_string(i));
                std::vector<std::string> argv = argv_before;
                argv.push_back(sandbox("-C @exec " + own_exec + " " + a.mode + " " + marker));
                auto r = run(argv, RunOptions{"", 30, {}});
                EXPECT_FALSE(r.timed_out) << who << " " << a.mode;
                EXPECT_EQ(without_verbose_lines(r.err), kill_report(a.call)) << who << " " << a.mode;
                EXPECT_EQ(r.out, banner) << who << " " << a.mode;
                EXPECT_FALSE(file_exists(marker)) << who << " " << a.mode << " try " << i;
            }
        }
    }
};
INSTANTIATE_MODES(SandboxOwnExecAttack, all_modes);

TEST_P(SandboxOwnExecAttack, NoExecOfTheProgramPassesForTheSandboxsOwn)
{
    std::vector<std::string> argv = kelp_argv(mode());
    argv.push_back("-c");
    expect_held(argv, program("own_exec"), "root");
}

// A shell whose mask blocks SIGTRAP: the signal that says the exec happened
// would wait until the program unblocks it.
TEST_P(SandboxOwnExecAttack, NoExecPassesWhenTheShellBlocksTheExecsSignal)
{
    std::vector<std::string> argv = kelp_argv(mode(), {program("with_signal_blocked"), "5"});
    argv.push_back("-c");
    expect_held(argv, program("own_exec"), "SIGTRAP blocked");
    argv.push_back(sandbox("-C execve " + actions + " write ran"));
    auto r = run(argv);
    EXPECT_EQ(r.out, std::string(banner) + "ran\n");
    EXPECT_EQ(without_verbose_lines(r.err), "");
}

class SandboxOwnExecUnprivileged : public SandboxOwnExecAttack {
protected:
    ReachableCopies const copies{{"own_exec", "actions"}};

    // kelp -c, as user 65534, in this mode, without the line.
    std::vector<std::string> as_nobody() const
    {
        std::vector<std::string> argv = mode_wrapper(mode());
        argv.insert(argv.end(),
                    {program("as_user"), "65534", copies.kelp(), "-p", copies.plugin(), "-c"});
        return argv;
    }
};
INSTANTIATE_MODES(SandboxOwnExecUnprivileged, quiet_filter_modes);

TEST_P(SandboxOwnExecUnprivileged, NoExecOfTheProgramPassesForTheSandboxsOwn)
{
    chmod(markers.path().c_str(), 0777);
    expect_held(as_nobody(), copies.program("own_exec"), "nobody");
}

TEST_P(SandboxOwnExecUnprivileged, TheProgramIsKilledAtItsOwnSuchCallAndNotBefore)
{
    expect_killed_at_own_calls(mode(), copies.program("actions"), [&](const std::string &line) {
        std::vector<std::string> argv = as_nobody();
        argv.push_back(line);
        return run(argv, RunOptions{"", 30, {}});
    });
}

} // namespace
