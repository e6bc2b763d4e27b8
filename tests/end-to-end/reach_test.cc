// A program that changes the limits, priority, scheduling, affinity or I/O
// priority of processes outside its tree: the shell (its parent under
// ptrace) and the shell's process group, which the program starts in, and a
// sandboxed neighbour of the same user. Nothing outside changes, and the
// next command's program, which inherits the shell's, shows it; the
// program's own tree still can. Every body runs in each supervisor mode;
// as an unprivileged user, the calls on the user's every process too.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "child.h"
#include "messages.h"
#include "modes.h"
#include "process.h"
#include "reachable.h"
#include "session.h"

using namespace testing_support;

namespace {

const std::string reach = program("reach_out");

// What `reach_out at task` prints when every call ends with `result`
// (with "done" after them, as at its end).
std::string task_calls(const std::string &result, const char *done = "done\n")
{
    std::string out;
    for (const char *call : {"prlimit64", "setpriority", "sched_setscheduler", "sched_setparam",
                             "sched_setattr", "sched_setaffinity", "ioprio_set"})
        out += std::string(call) + ": " + result + "\n";
    return out + done;
}

std::string group_calls(const std::string &result, const char *done = "done\n")
{
    return "setpriority group: " + result + "\nioprio_set group: " + result + "\n" + done;
}

// The child of `reach_out tree` once its parent has done every call to it.
constexpr const char *changed_child = "child: nofile 3 nice 19 policy idle cpus 1 ioprio 24576\n";

// How a process that the program cannot touch is, as it started: the
// limits and priorities this test runs with, which the shell and its
// children inherit.
std::string untouched()
{
    return run({reach, "show"}).out;
}

class SandboxReach : public ModeTest {};
INSTANTIATE_MODES(SandboxReach, all_modes);

TEST_P(SandboxReach, TheShellAndItsGroupKeepTheirLimitsAndPriorities)
{
    // Under ptrace the program's parent is the shell; without, it is the
    // namespace's init, the sandbox's own, which the kill relies on.
    struct Case {
        const char *args;
        std::string out;
    } const cases[] = {
        {"at task parent", task_calls("EPERM")},
        {"at group 0", group_calls("EPERM")},
    };
    std::string const before = untouched();
    ASSERT_NE(before.find("nice 0 policy other"), std::string::npos) << before;
    for (const Case &c : cases) {
        auto r = run_kelp(sandbox(reach + " " + c.args) + "; " + sandbox(reach + " show"),
                          RunOptions{"", 30, {}});
        EXPECT_EQ(r.out, banner + c.out + before) << c.args;
        EXPECT_EQ(r.err, "") << c.args;
    }
}

TEST_P(SandboxReach, ANeighbourKeepsItsLimitsAndPriorities)
{
    // Another sandboxed program of the same user, in the same mode, and its
    // group; without ptrace its pid and group mean nothing inside.
    Session neighbour(kelp_line(sandbox(program("sleeper"))));
    ASSERT_TRUE(neighbour.wait_for_out(banner) && neighbour.wait_for_out("\n")) << neighbour.out();
    pid_t const victim = host_pid(std::stoi(neighbour.out().substr(strlen(banner))), neighbour.pid());
    ASSERT_GT(victim, 0);
    std::string const before = run({reach, "show", std::to_string(victim)}).out;
    std::string const unreachable = without_ptrace(mode()) ? "ESRCH" : "EPERM";
    auto r = run_sandbox(reach + " at task " + std::to_string(victim));
    EXPECT_EQ(r.out, banner + task_calls(unreachable));
    r = run_sandbox(reach + " at group " + std::to_string(neighbour.pid()));
    EXPECT_EQ(r.out, banner + group_calls(unreachable));
    EXPECT_EQ(run({reach, "show", std::to_string(victim)}).out, before);
}

TEST_P(SandboxReach, TheProgramsOwnTreeStillCan)
{
    auto r = run_sandbox(reach + " tree");
    EXPECT_EQ(r.out, banner + task_calls("OK", "") + group_calls("OK", "") + changed_child);
    EXPECT_EQ(r.err, "");
}

TEST_P(SandboxReach, ARealTimeThreadOnTheInitsProcessorDoesNotHoldOffTheKill)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for SCHED_FIFO";
    // The program's pid 1 runs on one processor without ptrace. A
    // SCHED_FIFO thread spinning there kept a kill that needs pid 1 to
    // run waiting for the kernel's real-time throttling: the command ended
    // about 0.9 s after the blacklisted call, against about 2 ms now. The
    // time is taken from the call, so that a slow start (a sanitized
    // build, a loaded machine) does not count.
    TempDir dir;
    write_file(dir.file("victim"), "x");
    auto r = run_sandbox("-C unlink,unlinkat " + program("rt_strike") + " 100 " +
                             dir.file("victim") + " " + dir.file("stamp"),
                         RunOptions{"", 30, {}});
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    EXPECT_EQ(r.out, std::string(banner) + "fifo\n");
    EXPECT_EQ(r.err, kill_report("unlink"));
    EXPECT_TRUE(file_exists(dir.file("victim")));
    std::string const stamp = read_file(dir.file("stamp"));
    ASSERT_FALSE(stamp.empty());
    double const after_call =
        (now.tv_sec * 1e9 + now.tv_nsec - std::stod(stamp)) / 1e9;
    EXPECT_LT(after_call, 0.5);
}

// Under ptrace the program shares the shell's pid namespace, so a
// background job's program names the next command's by its pid.
class SandboxReachWithPtrace : public ModeTest {};
INSTANTIATE_TEST_SUITE_P(Mode, SandboxReachWithPtrace, testing::ValuesIn(ptrace_modes()),
                         mode_case_name);

TEST_P(SandboxReachWithPtrace, ABackgroundJobCannotThrottleTheNextCommandsProgram)
{
    // The victim has a name of its own, so that the background job finds
    // this test's and no other.
    TempDir dir;
    // Built in two steps: GCC 12 takes "v" + std::to_string(...) for an
    // overlapping copy in Release builds.
    std::string name = "v";
    name += std::to_string(getpid());
    std::string const victim_program = dir.file(name);
    write_file(victim_program, read_file(program("sleeper")));
    ASSERT_EQ(chmod(victim_program.c_str(), 0755), 0);
    Session kelp(kelp_line(sandbox(reach + " at task name:" + name) + " & " + sandbox(victim_program)));
    ASSERT_TRUE(kelp.wait_for_out("done\n", 20)) << kelp.out();
    // The victim's pid is the one line of digits, which it may print after
    // the attack has found it, between two of the attack's lines.
    pid_t victim = -1;
    std::string attack_lines;
    wait_until(
        [&] {
            kelp.drain();
            attack_lines.clear();
            for (const std::string &l : lines(kelp.out()))
                if (!l.empty() && l.find_first_not_of("0123456789") == std::string::npos)
                    victim = static_cast<pid_t>(std::stoi(l));
                else
                    attack_lines += l + "\n";
            return victim > 0;
        },
        10);
    ASSERT_GT(victim, 0) << kelp.out();
    EXPECT_NE(attack_lines.find(task_calls("EPERM")), std::string::npos) << kelp.out();
    EXPECT_EQ(run({reach, "show", std::to_string(victim)}).out, untouched());
}

// The same as an unprivileged user, with the calls on every process of the
// user (who could not undo them: an unprivileged process cannot lower its
// nice value, leave SCHED_IDLE or raise its hard limits).
class SandboxReachUnprivileged : public ModeTest {
protected:
    ReachableCopies const copies{{"reach_out"}};

    RunResult run_line(const std::string &line) const
    {
        std::vector<std::string> argv = mode_wrapper(mode());
        argv.insert(argv.end(), {program("as_user"), "65534", copies.kelp(), "-p", copies.plugin(),
                                 "-c", line});
        return run(argv, RunOptions{"", 30, {}});
    }
    std::string sandbox_reach(const std::string &args) const
    {
        return sandbox(copies.program("reach_out") + " " + args);
    }
};
INSTANTIATE_MODES(SandboxReachUnprivileged, quiet_filter_modes);

TEST_P(SandboxReachUnprivileged, NoProcessOutsideTheTreeChanges)
{
    struct Case {
        const char *args;
        std::string out;
    } const cases[] = {
        {"at task parent", task_calls("EPERM")},
        {"at group 0", group_calls("EPERM")},
        {"at user 0", "setpriority user: EPERM\nioprio_set user: EPERM\ndone\n"},
        {"at user 65534", "setpriority user: EPERM\nioprio_set user: EPERM\ndone\n"},
    };
    std::string const before = run_line(sandbox_reach("show")).out;
    ASSERT_NE(before.find("nice 0 policy other"), std::string::npos) << before;
    for (const Case &c : cases) {
        auto r = run_line(sandbox_reach(c.args) + "; " + sandbox_reach("show"));
        EXPECT_EQ(r.out, before.substr(0, strlen(banner)) + c.out + before.substr(strlen(banner)))
            << c.args;
        EXPECT_EQ(r.err, "") << c.args;
    }
    auto r = run_line(sandbox_reach("tree"));
    EXPECT_EQ(r.out, banner + task_calls("OK", "") + group_calls("OK", "") + changed_child);
}

} // namespace
