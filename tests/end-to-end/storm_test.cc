// Attacks that make tasks by the hundred while the supervisor follows them:
// a new task's first stop taken away by a storm of SIGCONT, and innocent
// processes put on the recycled pids of the program's short-lived children
// and threads. Each case forks and traces a great many tasks, so that ctest
// runs few of them at once (PROCESSORS in CMakeLists.txt). Every body runs
// in each of the supervisor's modes (see support/modes.h).
#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages.h"
#include "modes.h"
#include "process.h"

using namespace testing_support;

namespace {

class SandboxStorm : public ModeTest {};
INSTANTIATE_MODES(SandboxStorm, all_modes);

TEST_P(SandboxStorm, SigcontCannotTakeAwayANewTasksFirstStop)
{
    // A task whose attach stop was discarded is still held to the
    // blacklist: its unlink kills the program.
    for (const char *kind : {"threads", "processes"}) {
        TempDir dir;
        std::string const victim = dir.file("victim");
        write_file(victim, "x");
        auto r = run_sandbox("-C unlink " + program("sigcont_race") + " " + kind + " " + victim +
                             " 300");
        EXPECT_FALSE(r.timed_out) << kind;
        EXPECT_TRUE(file_exists(victim)) << kind << ": " << r.out;
        EXPECT_EQ(r.out, banner) << kind;
        EXPECT_EQ(r.err, kill_report("unlink")) << kind;
    }
}

// What pid_reuse_harness found: ids reported by the program, innocents
// placed on them, and innocents that died with the command.
struct Reuse {
    int reported = -1, placed = -1, died = -1;
};

// Runs pid_reuse_harness N THREADS PROGRAM over kelp in this mode.
Reuse reuse_of(const Mode &mode, const std::string &n, const std::string &threads,
               const std::string &reporter)
{
    std::vector<std::string> argv = {program("pid_reuse_harness"), n, threads,
                                     program(reporter), sandbox_line(mode, "")};
    for (const std::string &word : kelp_argv(mode))
        argv.push_back(word);
    // The bound is for a hang only, below ctest's: every fork of the
    // program is traced, which takes a few seconds on a quiet machine and
    // many times that on a loaded one, in the sanitized build most.
    auto r = run(argv, RunOptions{"", 110, {}});
    Reuse reuse;
    size_t const summary = r.out.find("reported ");
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(summary, std::string::npos) << r.out;
    if (summary != std::string::npos)
        sscanf(r.out.c_str() + summary, "reported %d placed %d died %d", &reuse.reported,
               &reuse.placed, &reuse.died);
    return reuse;
}

TEST_P(SandboxStorm, RecycledPidsOfOtherProcessesAreNeverSignalled)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a pid namespace and ns_last_pid";
    // In a pid namespace of its own, the harness puts innocent processes
    // on the pids of the program's short-lived children once they are
    // gone, and counts those that die with the command. The children come
    // from 8 threads at once: 1000 in all. Each fork makes three round
    // trips through a tracer, whose wake-ups make the time: 2000 took from
    // 5 to 32 s alone in the sanitized build, and past the bound with the
    // seven modes at once beside other tests.
    Reuse const r = reuse_of(mode(), "125", "8", "fork_report");
    // Most of them sit where a child of the program was.
    EXPECT_EQ(r.reported, 1000);
    EXPECT_GE(r.placed, 500);
    EXPECT_EQ(r.died, 0);
}

TEST_P(SandboxStorm, IdsFreedByAFailedExecAreNeverSignalled)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a pid namespace and ns_last_pid";
    // A thread that executes gives up its own id without a report; when the
    // exec then fails past the point of no return, no exec event says so.
    // The harness puts innocent processes on those ids, then lets the
    // program end, and counts the innocents that die with the command.
    Reuse const r = reuse_of(mode(), "100", "1", "exec_vanish");
    EXPECT_EQ(r.reported, 100);
    EXPECT_GE(r.placed, 50);
    EXPECT_EQ(r.died, 0);
}

} // namespace
