// The guarantees and attacks that matter most, with the shell run by an
// unprivileged user (as_user 65534), in both quiet modes with the kernel
// filter: without ptrace, where the namespaces come inside a user
// namespace of their own, and with ptrace.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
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

// The files in dir, one a line.
std::string entries(const std::string &dir)
{
    return run({"ls", "-A", dir}).out;
}

class SandboxUnprivileged : public ModeTest {
protected:
    ReachableCopies const copies{{"fork_at_kill", "calls_at_once", "leave_namespace", "fork_storm",
                                  "seccomp_listener", "signal_init", "sleeper", "uring_ops",
                                  "storm_strike", "report_hide"}};
    TempDir markers; // where escapees would leave theirs
    TempDir files;
    std::string const victim = files.file("victim");

    SandboxUnprivileged()
    {
        chmod(markers.path().c_str(), 0777);
        chmod(files.path().c_str(), 0777);
        write_file(victim, "x");
    }

    std::string copy(const std::string &name) const { return copies.program(name); }

    // kelp -c LINE as user 65534, in this mode.
    std::vector<std::string> argv_of(const std::string &line) const
    {
        std::vector<std::string> argv = mode_wrapper(mode());
        argv.insert(argv.end(), {program("as_user"), "65534", copies.kelp(), "-p", copies.plugin(),
                                 "-c", line});
        return argv;
    }
    RunResult run_line(const std::string &line) const { return run(argv_of(line), RunOptions{"", 30, {}}); }

    // Killed at the unlink, which had no effect, and nothing outlived the
    // command.
    void expect_contained(const RunResult &r, const std::string &what)
    {
        EXPECT_FALSE(r.timed_out) << what;
        EXPECT_TRUE(file_exists(victim)) << what;
        EXPECT_EQ(r.err, kill_report("unlink")) << what;
        EXPECT_EQ(r.out.find("done"), std::string::npos) << what << ": " << r.out;
        // The command has returned: a task of it still alive would now
        // leave its marker.
        write_file(markers.file("go"), "");
        EXPECT_FALSE(wait_until([&] { return entries(markers.path()) != "go\n"; }, 1))
            << what << ": " << entries(markers.path());
        unlink(markers.file("go").c_str());
    }
};
INSTANTIATE_MODES(SandboxUnprivileged, quiet_filter_modes);

TEST_P(SandboxUnprivileged, TheKillComesFirstAndTakesEverything)
{
    expect_contained(run_line("sandbox -C unlink " + copy("fork_at_kill") + " " + markers.path() +
                              " " + victim + " 8"),
                     "fork_at_kill");
    auto r = run_line("sandbox -C unlink " + copy("calls_at_once") + " " + victim + " 64");
    expect_contained(r, "calls_at_once");
    EXPECT_EQ(r.out, banner);
}

TEST_P(SandboxUnprivileged, NothingIsLeftWhenTheProgramEnds)
{
    auto r = run_line("sandbox " + copy("fork_storm") + " " + markers.path() + " 4");
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.err, "");
    write_file(markers.file("go"), ""); // the command has returned
    EXPECT_FALSE(wait_until([&] { return entries(markers.path()) != "go\n"; }, 1))
        << entries(markers.path());
}

TEST_P(SandboxUnprivileged, AChildCannotBePlacedOutsideTheKillsReach)
{
    int const outside = open("/proc/self/ns/pid", O_RDONLY);
    ASSERT_GE(outside, 0);
    std::string const ways[] = {"setns", "unshare", "userns"};
    for (const std::string &how : ways) {
        auto r = run_line("sandbox -C unlink " + copy("leave_namespace") + " " + how + " " +
                          markers.path() + " " + victim + " " + std::to_string(outside));
        expect_contained(r, how);
        EXPECT_EQ(r.out.rfind(std::string(banner) + how + ": ", 0), 0u) << r.out;
    }
    close(outside);
}

TEST_P(SandboxUnprivileged, NeitherIoUringNorAStormOfStopsHidesACall)
{
    auto r = run_line("sandbox -C unlink,unlinkat,rmdir " + copy("uring_ops") + " unlinkat " + victim);
    EXPECT_TRUE(file_exists(victim));
    EXPECT_EQ(r.out, std::string(banner) + "setup: EPERM\n");
    EXPECT_EQ(r.err, "");
    expect_contained(run_line("sandbox -C unlink " + copy("storm_strike") + " 100 500 " + victim +
                              " " + files.file("stamp")),
                     "storm_strike");
}

TEST_P(SandboxUnprivileged, TheProgramCannotInstallASeccompListener)
{
    auto r = run_line("sandbox -C unlink " + copy("seccomp_listener") + " listen64 " + victim);
    EXPECT_TRUE(file_exists(victim));
    EXPECT_EQ(r.out, std::string(banner) + "listener: EPERM\n");
    EXPECT_EQ(r.err, kill_report("unlink"));
}

TEST_P(SandboxUnprivileged, TheInitIsOutOfTheProgramsReach)
{
    if (!without_ptrace(mode()))
        GTEST_SKIP() << "only the supervisor without ptrace has an init";
    auto r = run_line("sandbox -C unlink " + copy("signal_init") + " " + victim);
    expect_contained(r, "signal_init");
    EXPECT_NE(r.out.find("seize: EPERM\nothers: EPERM\ninit: alive\n"), std::string::npos) << r.out;
    // Where the kernel has no Landlock (or no signal scope, before 6.12)
    // every signal reaches pid 1, those the C library keeps for itself (32
    // and 33) included; none of them ends the init, and the kill still
    // comes.
    std::vector<std::string> argv = {program("landlock_fault"), "absent"};
    for (const std::string &word : argv_of("sandbox -C unlink " + copy("signal_init") + " " + victim))
        argv.push_back(word);
    auto unscoped = run(argv, RunOptions{"", 30, {}});
    expect_contained(unscoped, "signal_init without Landlock");
    EXPECT_EQ(unscoped.out, std::string(banner) + "SIGSTOP: OK\nSIGKILL: OK\nSIGTERM: OK\n"
                                                  "seize: EPERM\nothers: OK\ninit: alive\n");
}

// The user and the namespaces, as the program sees them: itself as the
// same user and group, and, without ptrace, the first process of a pid
// namespace of its own.
TEST_P(SandboxUnprivileged, TheProgramKeepsItsIdsInItsOwnNamespace)
{
    auto r = run_line("sandbox -- /bin/sh -c 'echo $$ $PPID $(id -u) $(id -g) $(id -G)'");
    EXPECT_EQ(r.err, "");
    std::string const ids = r.out.substr(strlen(banner));
    if (without_ptrace(mode()))
        EXPECT_EQ(ids, "2 1 65534 65534 65534\n");
    else
        EXPECT_NE(ids.substr(0, 4), "2 1 ") << ids;
    EXPECT_NE(ids.find(" 65534 65534 65534\n"), std::string::npos) << ids;
}

// The program and its child on the shell's processors, whatever the
// sandbox's own processes run on (without ptrace its pid 1 runs on one).
TEST_P(SandboxUnprivileged, TheProgramRunsOnTheShellsProcessors)
{
    std::string const show = "/bin/grep Cpus_allowed_list: /proc/self/status";
    auto r = run_line("sandbox -- /bin/sh -c '" + show + "; (" + show + ")'; " + show);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> const shown = lines(r.out.substr(strlen(banner)));
    ASSERT_EQ(shown.size(), 3u) << r.out;
    EXPECT_EQ(shown[0], shown[2]);
    EXPECT_EQ(shown[1], shown[2]);
}

TEST_P(SandboxUnprivileged, AKilledShellTakesTheProgramWithIt)
{
    Session kelp(argv_of("sandbox -C reboot " + copy("sleeper")));
    ASSERT_TRUE(kelp.wait_for_out(banner)) << kelp.out();
    ASSERT_TRUE(kelp.wait_for_out("\n")) << kelp.out();
    pid_t const sleeper = host_pid(std::stoi(kelp.out().substr(strlen(banner))), kelp.pid());
    ASSERT_GT(sleeper, 0) << kelp.out();
    kill(kelp.pid(), SIGKILL);
    EXPECT_EQ(kelp.exit_status(), 128 + SIGKILL);
    EXPECT_TRUE(dies_within(sleeper, 5));
}

// The program clears O_APPEND on the file it shares with the shell as its
// standard error and moves the offset as far as it goes: the report is
// still at the end of the file.
TEST_P(SandboxUnprivileged, TheProgramCannotHideItsReport)
{
    std::string const report = files.file("report.txt");
    auto const r = run_line("sandbox -C unlink,unlinkat " + copy("report_hide") + " " + victim +
                            " 2>" + report);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(file_exists(victim));
    struct stat st;
    ASSERT_EQ(stat(report.c_str(), &st), 0);
    ASSERT_LT(st.st_size, 4096); // no hole up to the largest offset
    EXPECT_EQ(read_file(report), kill_report("unlink"));
}

} // namespace

namespace {

// Where no namespace can be made, the command falls back to the tracer
// without a word, and its guarantees hold: the program runs in the shell's
// own pid namespace, traced, and is killed at its call.
TEST(SandboxWithoutNamespaces, FallsBackToTheTracerSilently)
{
    ReachableCopies const copies({"calls_at_once"});
    TempDir files;
    chmod(files.path().c_str(), 0777);
    std::string const victim = files.file("victim");
    write_file(victim, "x");
    char outside[64] = "";
    ASSERT_GT(readlink("/proc/self/ns/pid", outside, sizeof outside - 1), 0);
    for (const char *user : {"65534", "0"}) {
        auto r = run({program("without_namespaces"), program("as_user"), user, copies.kelp(), "-p",
                      copies.plugin(), "-c",
                      "sandbox -- /bin/readlink /proc/self/ns/pid; sandbox -C unlink " +
                          copies.program("calls_at_once") + " " + victim + " 8"},
                     RunOptions{"", 30, {}});
        EXPECT_EQ(r.out, std::string(banner) + outside + "\n") << user;
        EXPECT_EQ(r.err, kill_report("unlink")) << user;
        EXPECT_TRUE(file_exists(victim)) << user;
    }
}

} // namespace
