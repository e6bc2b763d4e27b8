// Nothing the program creates escapes the blacklist: child processes,
// threads, other system-call entries, leftovers, a dying shell. Every body
// runs in each of the supervisor's modes (see support/modes.h).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "child.h"
#include "messages.h"
#include "modes.h"
#include "process.h"
#include "reachable.h"
#include "session.h"

using namespace testing_support;

namespace {

const std::string actions = program("actions");

class SandboxEscape : public ModeTest {};
INSTANTIATE_MODES(SandboxEscape, all_modes);

class SandboxEscapeVerbose : public ModeTest {};
INSTANTIATE_MODES(SandboxEscapeVerbose, verbose_modes);

TEST_P(SandboxEscape, EveryProcessAndThreadOfTheProgramIsHeldToTheBlacklist)
{
    struct {
        std::string name, args;
    } const cases[] = {
        {"shell child", "-C write -- sh -c '/bin/echo escaped'"},
        {"fork", "-C write " + actions + " fork-write escaped"},
        {"vfork", "-C write " + actions + " vfork-write escaped"},
        {"thread", "-C write " + actions + " thread-write escaped"},
        {"grandchild", "-C write -- sh -c 'sh -c \"/bin/echo escaped\"'"},
    };
    for (const auto &c : cases) {
        auto r = run_sandbox(c.args);
        EXPECT_EQ(r.out, banner) << c.name;
        EXPECT_EQ(r.err, kill_report("write")) << c.name;
    }
}

TEST_P(SandboxEscapeVerbose, EachLineComesBeforeTheCallItShows)
{
    // On one pipe, each write's entry line comes before what it writes, and
    // its exit line after.
    std::string script = "for i in";
    for (int i = 1; i <= 50; ++i) {
        // Two appends: GCC 12 warns (-Wrestrict) at -O2 about " " + string.
        script += ' ';
        script += std::to_string(i);
    }
    script += "; do echo line$i >&2; done";
    auto r = run_sandbox("-- /bin/sh -c '" + script + "'");
    auto l = lines(r.full_err);
    int seen = 0;
    for (size_t i = 0; i < l.size(); ++i) {
        if (l[i].rfind("line", 0) != 0)
            continue;
        ++seen;
        ASSERT_GT(i, 0u);
        ASSERT_LT(i + 1, l.size());
        EXPECT_EQ(l[i - 1], "Caught syscall 1") << l[i];
        EXPECT_EQ(l[i + 1], "Caught syscall 1") << l[i];
    }
    EXPECT_EQ(seen, 50);
}

TEST_P(SandboxEscape, ABlacklistedCallInAStormOfStopsIsReported)
{
    // A hundred processes fork as fast as they can while one task makes the
    // blacklisted call, and then end by themselves: the call is reported
    // (and has not been carried out) every time.
    for (int run = 0; run < 3; ++run) {
        TempDir dir;
        std::string const victim = dir.file("victim");
        write_file(victim, "x");
        auto r = run_sandbox("-C unlink " + program("storm_strike") + " 100 500 " + victim + " " +
                                 dir.file("stamp"),
                             RunOptions{"", 100, {}});
        EXPECT_FALSE(r.timed_out) << run;
        EXPECT_EQ(r.err, kill_report("unlink")) << run;
        EXPECT_TRUE(file_exists(victim)) << run;
    }
}

TEST_P(SandboxEscape, ThreadsWhoseEventSaysForkOrVforkAreFollowed)
{
    // A clone with CLONE_THREAD and SIGCHLD as its exit signal is reported
    // as a fork, one with CLONE_VFORK as a vfork: the thread runs, and is
    // held to the blacklist.
    for (const char *how : {"fork-event", "vfork-event"}) {
        auto r = run_sandbox("-C reboot " + program("odd_threads") + " " + how + " hi",
                             RunOptions{"", 20, {}});
        EXPECT_FALSE(r.timed_out) << how;
        EXPECT_EQ(r.out, std::string(banner) + "hi\ndone\n") << how;
        r = run_sandbox("-C write " + program("odd_threads") + " " + how + " hi",
                        RunOptions{"", 20, {}});
        EXPECT_FALSE(r.timed_out) << how;
        EXPECT_EQ(r.out, banner) << how;
        EXPECT_EQ(r.err, kill_report("write")) << how;
    }
}

TEST_P(SandboxEscapeVerbose, ChildrenAreTracedAndPrinted)
{
    // The child's write is printed as a stop like the parent's own calls.
    auto r = run_sandbox(actions + " fork-write child");
    EXPECT_EQ(r.out, std::string(banner) + "child\n");
    EXPECT_NE(r.full_err.find("Caught syscall 56\n"), std::string::npos); // clone
    EXPECT_NE(r.full_err.find("Caught syscall 1\n"), std::string::npos);
}

TEST_P(SandboxEscape, ManyShortLivedChildrenRunNormally)
{
    auto r = run_sandbox("-C reboot " + actions + " forks 300 write done");
    EXPECT_EQ(r.out, std::string(banner) + "done\n");
    EXPECT_EQ(r.err, "");
    r = run_sandbox("-- sh -c 'for i in 1 2 3 4 5 6 7 8; do /bin/echo $i; done'");
    EXPECT_EQ(r.out, std::string(banner) + "1\n2\n3\n4\n5\n6\n7\n8\n");
}

TEST_P(SandboxEscape, ThirtyTwoBitEntryIsMatchedByWhatTheCallIs)
{
    // write is 4 through int $0x80: still write, from a 64-bit program and
    // from a 32-bit one.
    for (const char *prog : {"static_int80_write", "i386_nolibc_write"}) {
        auto r = run_sandbox("-C write " + program(prog));
        EXPECT_EQ(r.out, banner) << prog;
        EXPECT_EQ(r.err, kill_report("write")) << prog;
        // Not forbidden: it runs. (x86-64 4 is stat, which it never makes.)
        r = run_sandbox("-C 4 " + program(prog));
        EXPECT_NE(r.out, banner) << prog;
        EXPECT_EQ(r.err, "") << prog;
    }
}

TEST_P(SandboxEscapeVerbose, ThirtyTwoBitCallsShowTheNumberAsRead)
{
    auto r = run_sandbox("-C write " + program("i386_nolibc_write"));
    EXPECT_EQ(r.full_err, "Caught syscall 4\n" + kill_report("write"));
}

// A descriptor closed at the end of its scope.
struct Closed {
    int fd;
    ~Closed() { close(fd); }
};

TEST_P(SandboxEscape, LeftoversAreKilledWhenTheProgramEnds)
{
    // The program ends only once the test has found the daemon, while it
    // surely lives and is still the program's child: when the test closes
    // the program's standard input.
    int go[2];
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    Session kelp(kelp_line(sandbox(actions + " daemon wait-input write parent-done")), go[0]);
    close(go[0]);
    pid_t daemon_pid = -1;
    {
        Closed const input{go[1]};
        ASSERT_TRUE(kelp.wait_for_out(banner)) << kelp.out();
        ASSERT_TRUE(kelp.wait_for_out("\n")) << kelp.out();
        int reported = 0;
        ASSERT_EQ(sscanf(kelp.out().c_str() + strlen(banner), "daemon %d", &reported), 1)
            << kelp.out();
        daemon_pid = host_pid(reported, kelp.pid());
        ASSERT_GT(daemon_pid, 0) << kelp.out();
    }
    EXPECT_EQ(kelp.exit_status(), 0) << "the daemon held the shell";
    EXPECT_NE(kelp.out().find("parent-done\n"), std::string::npos);
    EXPECT_TRUE(dies_within(daemon_pid, 5));
}

// The pid that the sleeper prints after the banner (in its own pid
// namespace, where it has one).
pid_t reported_pid(Session &kelp)
{
    if (!kelp.wait_for_out(banner) || !kelp.wait_for_out("\n"))
        return -1;
    return std::stoi(kelp.out().substr(strlen(banner)));
}

// The sleeper's pid here.
pid_t sleeper_pid(Session &kelp)
{
    pid_t const reported = reported_pid(kelp);
    return reported > 0 ? host_pid(reported, kelp.pid()) : -1;
}

TEST_P(SandboxEscape, AKilledShellTakesTheProgramWithIt)
{
    Session kelp(kelp_line(sandbox("-C reboot " + program("sleeper"))));
    pid_t const sleeper = sleeper_pid(kelp);
    ASSERT_GT(sleeper, 0) << kelp.out();
    ASSERT_FALSE(is_dead(sleeper));
    kill(kelp.pid(), SIGKILL);
    EXPECT_EQ(kelp.exit_status(), 128 + SIGKILL);
    EXPECT_TRUE(dies_within(sleeper, 5));
}

TEST_P(SandboxEscape, AProgramKilledFromOutsideEndsTheCommand)
{
    Session kelp(kelp_line(sandbox(program("sleeper")) + "; " + actions + " write next"));
    pid_t const reported = reported_pid(kelp);
    pid_t const sleeper = reported > 0 ? host_pid(reported, kelp.pid()) : -1;
    ASSERT_GT(sleeper, 0) << kelp.out();
    kill(sleeper, SIGKILL);
    EXPECT_EQ(kelp.exit_status(), 0);
    EXPECT_EQ(kelp.out(), std::string(banner) + std::to_string(reported) + "\nnext\n");
}

TEST_P(SandboxEscape, TracerStaysConsistent)
{
    struct {
        std::string args, out, err;
    } const cases[] = {
        // Asking to be traced again fails; the program goes on. Without
        // ptrace nobody traces it: asking succeeds, and its parent (the
        // init) lets it go at its next stop.
        {actions + " traceme write after",
         without_ptrace(mode()) ? "traceme 0\nafter\n" : "traceme -1\nafter\n", ""},
        // A signal it then gets still reaches its handler.
        {actions + " catch 10 traceme raise 10 write after",
         without_ptrace(mode()) ? "traceme 0\ncaught 10\nafter\n" : "traceme -1\ncaught 10\nafter\n", ""},
        // A thread that is not the leader executes a program: the new
        // program is traced as the old one was.
        {actions + " thread-exec /bin/echo", "from-thread\n", ""},
        {"-C write " + actions + " thread-exec /bin/echo", "", kill_report("write")},
    };
    for (const auto &c : cases) {
        auto r = run_kelp(sandbox(c.args) + "; " + actions + " write next", RunOptions{"", 20, {}});
        ASSERT_FALSE(r.timed_out) << c.args;
        EXPECT_EQ(r.out, std::string(banner) + c.out + "next\n") << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
        // The new program's write is seen as its own stop.
        if (mode().verbose && !c.err.empty()) {
            EXPECT_NE(r.full_err.find("Caught syscall 1\n" + kill_report("write")), std::string::npos)
                << r.full_err;
        }
    }
}

// The plug-in's file belongs to the user whose programs it runs, who may
// write it: a program that writes over all of its code (with an
// instruction that faults) and its constants, then makes its blacklisted
// call, is still
// reported by the code kelp loaded, and kelp goes on, with the program's
// own user as root and as nobody on a file of nobody's.
TEST_P(SandboxEscape, WritingThePluginsFileDoesNotChangeTheCodeKelpRuns)
{
    std::vector<bool> as_nobody = {false};
    if (geteuid() == 0)
        as_nobody.push_back(true);
    for (bool const nobody : as_nobody) {
        std::string const who = nobody ? "nobody" : "the shell's user";
        ReachableCopies const copies({"rewrite_plugin"});
        TempDir dir;
        chmod(dir.path().c_str(), 0777);
        std::string const victim = dir.file("victim");
        write_file(victim, "");
        if (nobody) {
            ASSERT_EQ(chown(copies.plugin().c_str(), 65534, 65534), 0);
        }
        std::string const line =
            sandbox_line(mode(), "-C unlink,unlinkat -- " + copies.program("rewrite_plugin") +
                                     " " + copies.plugin() + " " + victim) +
            "; " + sandbox_line(mode(), "-C write /bin/echo again");
        std::vector<std::string> inner;
        if (nobody)
            inner = {program("as_user"), "65534"};
        std::vector<std::string> argv = mode_wrapper(mode());
        argv.insert(argv.end(), inner.begin(), inner.end());
        argv.insert(argv.end(), {copies.kelp(), "-p", copies.plugin(), "-c", line});
        RunResult const r = run(argv, RunOptions{"", 30, {}});
        EXPECT_EQ(r.exit_status, 0) << who << ": " << r.err;
        EXPECT_THAT(r.out, testing::HasSubstr("rewritten ")) << who << ": " << r.out;
        EXPECT_THAT(r.out, testing::Not(testing::HasSubstr("removed"))) << who;
        EXPECT_EQ(without_verbose_lines(r.err), kill_report("unlink") + kill_report("write"))
            << who;
        EXPECT_TRUE(file_exists(victim)) << who;
    }
}

} // namespace
