// A program with a task that cannot die at the kill: a thread waits in a
// FUSE request that the program's own server has taken and will never
// answer, while its process holds the device open (tests/programs/
// fuse_stuck). The kill is reported and the command returns all the same;
// where the sandbox can abort the connection (a mount namespace of the
// program's own, as root), nothing of the program is left. Every body runs
// in each supervisor mode; FUSE needs /dev/fuse, which only root may open
// here.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <string>
#include <vector>

#include "messages.h"
#include "modes.h"
#include "process.h"
#include "session.h"
#include "run/stuck-tasks.h"

using namespace testing_support;

namespace {

const std::string stuck = program("fuse_stuck");
const std::string actions = program("actions");

bool fuse_available()
{
    int const fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// Calls f(name) for each entry of a directory whose name is a number.
template <typename F> void for_each_number(const std::string &dir, F &&f)
{
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] >= '0' && e->d_name[0] <= '9')
                f(std::string(e->d_name));
        closedir(d);
    }
}

// The tasks (thread ids) that have a FUSE file system mounted on `point`:
// the program's, which alone mount there.
std::vector<pid_t> tasks_with_fuse_on(const std::string &point)
{
    std::vector<pid_t> found;
    for_each_number("/proc", [&](const std::string &pid) {
        for_each_number("/proc/" + pid + "/task", [&](const std::string &tid) {
            std::string const info = read_file("/proc/" + pid + "/task/" + tid + "/mountinfo");
            if (info.find(" " + point + " ") != std::string::npos &&
                info.find(" - fuse fuse_stuck ") != std::string::npos)
                found.push_back(static_cast<pid_t>(std::stoi(tid)));
        });
    });
    return found;
}

class StuckFixture : public ModeTest {
protected:
    TempDir dir;
    std::string const point = dir.file("mnt");
    std::string const victim = dir.file("victim");

    void SetUp() override
    {
        if (!fuse_available())
            GTEST_SKIP() << "no /dev/fuse to open";
        ASSERT_EQ(mkdir(point.c_str(), 0755), 0);
        write_file(victim, "x");
    }
    // Whatever is left is released: its connection aborted.
    void TearDown() override
    {
        sandbox::FuseConnections left;
        for (pid_t tid : tasks_with_fuse_on(point))
            left.add_task(tid);
        left.abort();
    }
    std::string line(const std::string &args) const
    {
        return sandbox("-C unlink " + stuck + " " + args) + "; " + actions + " write next";
    }
};

class SandboxStuck : public StuckFixture {};
INSTANTIATE_MODES(SandboxStuck, all_modes);

TEST_P(SandboxStuck, TheKillIsReportedAndNothingOfTheProgramIsLeft)
{
    auto r = run_kelp(line(point + " " + victim), RunOptions{"", 30, {}});
    ASSERT_FALSE(r.timed_out) << "the command waited on a task that cannot die";
    EXPECT_EQ(r.out, std::string(banner) + "stuck\nnext\n");
    EXPECT_EQ(r.err, kill_report("unlink"));
    EXPECT_TRUE(file_exists(victim));
    EXPECT_TRUE(wait_until([&] { return tasks_with_fuse_on(point).empty(); }, 5))
        << tasks_with_fuse_on(point).size() << " tasks left";
}

// Under ptrace the program shares the shell's mount namespace; a FUSE file
// system mounted there is not the sandbox's to abort (kelp runs in a
// namespace of its own here, so that the test's is left alone).
class SandboxStuckInTheShellsNamespace : public StuckFixture {};
INSTANTIATE_TEST_SUITE_P(Mode, SandboxStuckInTheShellsNamespace, testing::ValuesIn(ptrace_modes()),
                         mode_case_name);

TEST_P(SandboxStuckInTheShellsNamespace, TheCommandGivesUpOnTheTaskAndReturns)
{
    // The stuck task still holds kelp's standard output and error: the end
    // of the pipes does not come, the end of kelp does.
    Session kelp(kelp_line_argv(mode(), line(point + " " + victim + " here"),
                                {"unshare", "--mount", "--propagation", "private"}));
    ASSERT_EQ(kelp.exit_status(20), 0) << "the command waited on a task that cannot die";
    EXPECT_EQ(kelp.out(), std::string(banner) + "stuck\nnext\n");
    EXPECT_EQ(without_verbose_lines(kelp.err()), kill_report("unlink"));
    EXPECT_TRUE(file_exists(victim));
    // The task is still there, in the kernel, until its connection goes.
    std::vector<pid_t> const left = tasks_with_fuse_on(point);
    EXPECT_EQ(left.size(), 1u);
    sandbox::FuseConnections connections;
    for (pid_t tid : left)
        connections.add_task(tid);
    EXPECT_EQ(connections.size(), 1u);
    connections.abort();
    EXPECT_TRUE(wait_until([&] { return tasks_with_fuse_on(point).empty(); }, 5));
}

} // namespace
