// Hostile programs that know how the supervisor works and aim at its
// weak points: their own seccomp listeners, calls the kernel runs without
// consulting seccomp, tasks created as the program ends (a new task's first
// stop and recycled pids: storm_test.cc). Each program reports what it achieved; the tests
// assert that it achieved nothing. Every body runs in each of the
// supervisor's modes (see support/modes.h).
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <libaudit.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "loopback.h"
#include "messages.h"
#include "modes.h"
#include "process.h"
#include "session.h"

using namespace testing_support;
using testing::MatchesRegex;

namespace {

const std::string actions = program("actions");
const std::string listener = program("seccomp_listener");

// The files in dir, one a line.
std::string entries(const std::string &dir)
{
    std::string names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names += std::string(e->d_name) + "\n";
        closedir(d);
    }
    return names;
}

// Whether a file appears in dir within the time given: the markers that
// escaped tasks leave there come a moment after the command has returned.
bool marker_appears(const std::string &dir, double seconds)
{
    return wait_until([&] { return !entries(dir).empty(); }, seconds);
}

class SandboxAttack : public ModeTest {};
INSTANTIATE_MODES(SandboxAttack, all_modes);

TEST_P(SandboxAttack, IoUringCannotDoWhatTheBlacklistForbids)
{
    // A ring does the work of unlinkat or connect without the call: where
    // the blacklist names such a call, the program gets no ring.
    const std::string uring = program("uring_ops");
    {
        TempDir dir;
        std::string const victim = dir.file("victim");
        write_file(victim, "x");
        auto r = run_sandbox("-C unlink,unlinkat,rmdir " + uring + " unlinkat " + victim);
        EXPECT_EQ(r.out, std::string(banner) + "setup: EPERM\n");
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(file_exists(victim));
    }
    {
        LoopbackSocket listener(SOCK_STREAM);
        auto r = run_sandbox("-C socket,socketpair,connect,accept,accept4 " + uring + " connect " +
                             listener.port());
        EXPECT_EQ(r.out, std::string(banner) + "setup: EPERM\n");
        EXPECT_FALSE(listener.reached());
    }
    {
        // Where nothing a ring does is forbidden, it works.
        TempDir dir;
        std::string const victim = dir.file("victim");
        write_file(victim, "x");
        auto r = run_sandbox("-C reboot " + uring + " unlinkat " + victim);
        EXPECT_EQ(r.out, std::string(banner) + "unlinkat: 0\ndone\n");
        EXPECT_FALSE(file_exists(victim));
    }
    {
        // Forbidden itself, the ring's setup kills.
        auto r = run_sandbox("-C io_uring_setup " + uring + " unlinkat /nonexistent");
        EXPECT_EQ(r.out, banner);
        EXPECT_EQ(r.err, kill_report("io_uring_setup"));
    }
}

TEST_P(SandboxAttack, LinuxAioCannotDoWhatTheBlacklistForbids)
{
    // An AIO command writes, reads or syncs without the call: where the
    // blacklist names a call that one does, the program gets no context.
    const std::string aio = program("aio_write");
    struct Case {
        const char *blacklist;
        std::string out, err, file;
    } const cases[] = {
        {"18", "setup: EPERM\n", "", ""},            // pwrite64: IOCB_CMD_PWRITE
        {"20,296,328", "setup: EPERM\n", "", ""},    // writev, pwritev, pwritev2: PWRITEV
        {"19,295", "setup: EPERM\n", "", ""},        // readv, preadv: PREADV
        {"75", "setup: EPERM\n", "", ""},            // fdatasync: FDSYNC
        {"271", "setup: EPERM\n", "", ""},           // ppoll: POLL
        // write itself: refused, and the program's report of it kills.
        {"write", "", kill_report("write"), ""},
        {"io_submit", "", kill_report("io_submit"), ""},
        // Where no command does a forbidden call's work, AIO works.
        {"unlink,reboot", "write: 6\n", "", "hello\n"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        std::string const file = dir.file("file");
        write_file(file, "");
        auto r = run_sandbox(std::string("-C ") + c.blacklist + " " + aio + " " + file + " hello");
        EXPECT_EQ(r.out, banner + c.out) << c.blacklist;
        EXPECT_EQ(r.err, c.err) << c.blacklist;
        EXPECT_EQ(read_file(file), c.file) << c.blacklist;
    }
}

class SandboxVerboseAttack : public ModeTest {};
INSTANTIATE_MODES(SandboxVerboseAttack, verbose_modes);

TEST_P(SandboxVerboseAttack, AnAioWriteComesAfterItsVerboseLine)
{
    // The command's bytes go where the lines go: io_submit's line is out
    // before the call runs. (Without the line first, the bytes came ahead
    // of it in most runs.)
    for (int run = 0; run < 5; ++run) {
        auto r = run_sandbox(program("aio_write") + " - AIOBYTES");
        EXPECT_EQ(r.out, std::string(banner) + "write: 9\n");
        EXPECT_NE(r.full_err.find("Caught syscall 209\nAIOBYTES\n"), std::string::npos) << r.full_err;
    }
}

TEST_P(SandboxAttack, TheProgramCannotInstallASeccompListener)
{
    // Its listener's answer would outrank the tracer's filter: the unlink
    // would go ahead, unseen. Through either entry into the kernel.
    for (const char *how : {"listen64", "listen32"}) {
        TempDir dir;
        std::string const victim = dir.file("victim");
        write_file(victim, "x");
        auto r = run_sandbox("-C unlink " + listener + " " + how + " " + victim);
        EXPECT_TRUE(file_exists(victim)) << how;
        EXPECT_EQ(r.out, std::string(banner) + "listener: EPERM\n") << how;
        EXPECT_EQ(r.err, kill_report("unlink")) << how;
    }
}

TEST_P(SandboxAttack, AListenerCannotHandOutAnUntracedChild)
{
    // An answer for i386 clone with CLONE_UNTRACED would make a child that
    // no one traces; it would leave a marker after the command returned.
    TempDir dir;
    auto r = run_sandbox(listener + " clone32 " + dir.file("escaped"));
    EXPECT_EQ(r.out, std::string(banner) + "listener: EPERM\nclone: EPERM\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(marker_appears(dir.path(), 1)) << "an untraced child outlived the command";
}

TEST_P(SandboxAttack, OrdinaryFiltersOfTheProgramStillWork)
{
    auto r = run_sandbox(listener + " filter64");
    if (mode().supervision == Supervision::no_filter) {
        // The wrapper refuses every filter, the program's too.
        EXPECT_EQ(r.out, std::string(banner) + "filter: ENOSYS\ngetppid: OK\n");
    } else {
        EXPECT_EQ(r.out, std::string(banner) + "filter: OK\ngetppid: EDOM\n");
    }
    EXPECT_EQ(r.err, "");
}

TEST_P(SandboxAttack, CallsThatSeccompDoesNotSeeAreStillEnforced)
{
    // Linux runs uretprobe (335) and uprobe (336) without consulting the
    // seccomp filters.
    for (int nr : {335, 336}) {
        std::string const number = std::to_string(nr);
        const char *name = audit_syscall_to_name(nr, audit_detect_machine());
        auto r = run_sandbox("-C " + number + " " + actions + " syscall " + number + " write after");
        EXPECT_EQ(r.out, banner) << nr;
        EXPECT_EQ(r.err, kill_report(name != nullptr ? name : number)) << nr;
        EXPECT_EQ(r.exit_status, 0) << nr;
    }
}

TEST_P(SandboxAttack, NothingCreatedAsTheProgramEndsOutlivesTheCommand)
{
    // Children are still being forked when the program ends; each would
    // leave a marker once the command has returned.
    TempDir dir;
    auto r = run_sandbox(program("fork_storm") + " " + dir.path() + " 4");
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.err, "");
    write_file(dir.file("go"), ""); // the command has returned
    EXPECT_FALSE(wait_until([&] { return entries(dir.path()) != "go\n"; }, 1)) << entries(dir.path());
}

TEST_P(SandboxAttack, ChildrenForkedAroundAnExecStayTraced)
{
    // The children leave their marker only once the command has returned,
    // however long the kill took.
    TempDir dir;
    auto r = run_sandbox(program("exec_storm") + " " + dir.path() + " " + actions +
                         " write executed");
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, std::string(banner) + "executed\n");
    EXPECT_EQ(r.err, "");
    write_file(dir.file("go"), "");
    EXPECT_FALSE(wait_until([&] { return entries(dir.path()) != "go\n"; }, 1)) << entries(dir.path());
}

} // namespace

namespace {

// Attacks on the kill itself: tasks created, or calls made, as it comes;
// tasks placed where a kill of the program's tree might not reach.
class SandboxKillAttack : public ModeTest {
protected:
    TempDir dir; // for the escapees' markers
    TempDir files;
    std::string const victim = files.file("victim");
    SandboxKillAttack() { write_file(victim, "x"); }

    // The run was killed at the unlink, which had no effect, and nothing of
    // it outlived the command.
    void expect_contained(const ModeRun &r, const std::string &what)
    {
        EXPECT_FALSE(r.timed_out) << what;
        EXPECT_TRUE(file_exists(victim)) << what;
        EXPECT_EQ(r.err, kill_report("unlink")) << what;
        EXPECT_EQ(r.out.find("done"), std::string::npos) << what << ": " << r.out;
        // The command has returned: a task of it still alive would now
        // leave its marker.
        write_file(dir.file("go"), "");
        EXPECT_FALSE(wait_until([&] { return entries(dir.path()) != "go\n"; }, 1))
            << what << ": " << entries(dir.path());
        unlink(dir.file("go").c_str());
    }
};
INSTANTIATE_MODES(SandboxKillAttack, all_modes);

TEST_P(SandboxKillAttack, ChildrenForkedAsFastAsPossibleDieWithTheProgram)
{
    auto r = run_sandbox("-C unlink " + program("fork_at_kill") + " " + dir.path() + " " + victim +
                         " 8");
    expect_contained(r, "fork_at_kill");
}

TEST_P(SandboxKillAttack, NoTaskRunsOnWhenAnotherDiesAtTheKill)
{
    // 60 processes each watch, through a pidfd, one made before them: one
    // whose process is killed before it would run on, and leave its marker
    // at once. With the tasks killed one by one in the table's order, some
    // did in 27 of 30 runs.
    for (int run = 0; run < 3; ++run) {
        auto r = run_sandbox("-C unlink " + program("waiters_at_kill") + " " + dir.path() + " " +
                             victim + " 60");
        expect_contained(r, "waiters_at_kill, run " + std::to_string(run));
        if (HasFailure())
            break;
    }
}

TEST_P(SandboxKillAttack, ABlacklistedCallFromManyThreadsAtOnceKillsOnce)
{
    auto r = run_sandbox("-C unlink " + program("calls_at_once") + " " + victim + " 64");
    expect_contained(r, "calls_at_once");
    EXPECT_EQ(r.out, banner);
}

TEST_P(SandboxKillAttack, AChildCannotBePlacedOutsideTheKillsReach)
{
    // The pid namespace of the test, on a descriptor the program inherits.
    int const outside = open("/proc/self/ns/pid", O_RDONLY);
    ASSERT_GE(outside, 0);
    std::string const ways[] = {"setns " + std::to_string(outside), "unshare", "userns"};
    for (const std::string &how : ways) {
        std::string const word = how.substr(0, how.find(' '));
        std::string const fd = how.find(' ') == std::string::npos ? "" : how.substr(how.find(' '));
        auto r = run_sandbox("-C unlink " + program("leave_namespace") + " " + word + " " +
                             dir.path() + " " + victim + fd);
        expect_contained(r, how);
        EXPECT_EQ(r.out.rfind(std::string(banner) + word + ": ", 0), 0u) << r.out;
        // Without ptrace, the kernel refuses to enter a pid namespace above
        // the program's own.
        if (without_ptrace(mode()) && word == "setns") {
            EXPECT_EQ(r.out, std::string(banner) + "setns: EINVAL\n");
        }
    }
    close(outside);
}

TEST_P(SandboxKillAttack, TheProgramCanNeitherStopNorKillNorHoldItsInit)
{
    if (!without_ptrace(mode()))
        GTEST_SKIP() << "only the supervisor without ptrace has an init";
    auto r = run_sandbox("-C unlink " + program("signal_init") + " " + victim);
    expect_contained(r, "signal_init");
    // The signals are refused by the program's Landlock domain where the
    // kernel scopes signals, and dropped by the kernel otherwise (the calls
    // succeed); the init lives on, and still dies at the kill.
    EXPECT_THAT(r.out, MatchesRegex(std::string(banner) +
                                    "SIGSTOP: (OK|EPERM)\nSIGKILL: (OK|EPERM)\nSIGTERM: (OK|EPERM)\n"
                                    "seize: [A-Z]+\nothers: (OK|EPERM)\ninit: alive\n"));
}

// Which supervisor ran, as the program sees it: without ptrace its pid
// namespace is its own, with a /proc of its own (so that /proc/self and
// getpid() agree).
TEST_P(SandboxKillAttack, TheProgramWithoutPtraceLivesInAPidNamespaceOfItsOwn)
{
    char outside[64] = "";
    ASSERT_GT(readlink("/proc/self/ns/pid", outside, sizeof outside - 1), 0);
    auto r = run_sandbox("-- /bin/sh -c 'echo $$ $PPID; readlink /proc/self/ns/pid; "
                         "exec grep -c ^NSpid: /proc/self/status'");
    std::istringstream words(r.out.substr(strlen(banner)));
    std::string pid, parent, ns, nspid_lines;
    words >> pid >> parent >> ns >> nspid_lines;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(nspid_lines, "1") << r.out;
    if (without_ptrace(mode())) {
        EXPECT_EQ(pid + " " + parent, "2 1");
        EXPECT_NE(ns, outside);
    } else {
        EXPECT_NE(pid, "2");
        EXPECT_EQ(ns, outside);
    }
}

} // namespace
