// The kernel-side filter that lets a behaving program run at full speed,
// the kill point, the program's own start, and the same enforcement where
// no filter can be installed or ptrace cannot tell what a stop is. Every
// body runs in each of the supervisor's modes (see support/modes.h).
#include <gtest/gtest.h>

#include <string>

#include "messages.h"
#include "modes.h"
#include "process.h"

using namespace testing_support;

namespace {

const std::string actions = program("actions");

class SandboxFilter : public ModeTest {};
INSTANTIATE_MODES(SandboxFilter, all_modes);

TEST_P(SandboxFilter, ProgramRunsFilteredWithoutLosingPrivileges)
{
    auto r = run_sandbox("-C reboot -- grep -E '^(Seccomp|Seccomp_filters|NoNewPrivs):' "
                         "/proc/self/status");
    // A root shell's program may still gain privileges, as it could under
    // plain tracing. Filtered (mode 2): by the sandbox's filter where the
    // kernel takes it, on top of the wrapper's where there is one.
    int filters = 1;
    if (mode().supervision == Supervision::ptrace_filter)
        filters = 2;
    if (mode().supervision == Supervision::no_syscall_info)
        filters = 3;
    EXPECT_EQ(r.out, std::string(banner) + "NoNewPrivs:\t0\nSeccomp:\t2\nSeccomp_filters:\t" +
                         std::to_string(filters) + "\n");
}

TEST_P(SandboxFilter, BlacklistedExecveStillLetsTheProgramStart)
{
    TempDir dir;
    // The program is found in the third PATH entry: the tries before it are
    // the sandbox's own, not the program's.
    std::string path = "PATH=" + dir.path() + ":/nonexistent:" + TEST_PROGRAMS_DIR + ":/usr/bin:/bin";
    auto r = run_sandbox("-C execve actions write started thread-exec /bin/echo",
                         RunOptions{"", 20, {path}});
    EXPECT_EQ(r.out, std::string(banner) + "started\n");
    EXPECT_EQ(r.err, kill_report("execve"));
    EXPECT_EQ(r.full_err.find("Caught syscall 59\nCaught syscall 59"), std::string::npos)
        << r.full_err;
}

TEST_P(SandboxFilter, EnforcementIsTheSameInEveryMode)
{
    TempDir dir;
    std::string victim = dir.file("victim");
    write_file(victim, "x");
    struct {
        std::string args, out, err;
    } const cases[] = {
        {"-C write /bin/echo hi", "", kill_report("write")},
        {"-C unlink " + actions + " unlink " + victim, "", kill_report("unlink")},
        {"-C write " + actions + " fork-write child", "", kill_report("write")},
        {"-C write " + program("i386_nolibc_write"), "", kill_report("write")},
        {"-C reboot " + actions + " fork-write child", "child\n", ""},
    };
    for (const auto &c : cases) {
        auto r = run_sandbox(c.args);
        EXPECT_EQ(r.out, std::string(banner) + c.out) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
    }
    EXPECT_TRUE(file_exists(victim));
}

TEST_P(SandboxFilter, UntraceableChildrenCannotBeCreated)
{
    // Outside the sandbox both calls make a child.
    auto r = run({actions, "clone-untraced", "child", "clone3", "child3"});
    ASSERT_EQ(r.out, "child\nchild3\n");

    // clone3 hides its flags from the filter and fails with ENOSYS, so that
    // callers fall back to clone (threads still start); clone with
    // CLONE_UNTRACED is refused.
    auto s = run_sandbox(actions + " clone-untraced child clone3 child3 thread-write thread");
    EXPECT_EQ(s.out, std::string(banner) + "refused\nclone3 ENOSYS\nthread\n");
    EXPECT_EQ(s.err, "");
    s = run_sandbox("-C clone3 " + actions + " clone3 child");
    EXPECT_EQ(s.out, banner);
    EXPECT_EQ(s.err, kill_report("clone3"));
}

TEST_P(SandboxFilter, ARefusedCloneIsOneDecision)
{
    // The refusal of an untraced clone is not seen again as a call of its
    // own (number -1): forbidding -1 changes nothing.
    auto r = run_sandbox("-C -1 " + actions + " clone-untraced child write after");
    EXPECT_EQ(r.out, std::string(banner) + "refused\nafter\n");
    EXPECT_EQ(r.err, "");
    // Nor is a refused clone3 whose number register has garbage in its high
    // half (the kernel reads the low half), though its error, ENOSYS, is
    // what every call's entry shows where ptrace does not tell entry from
    // exit.
    r = run_sandbox("-C -1 " + actions + " syscall 0x80000000000001b3 write after");
    EXPECT_EQ(r.out, std::string(banner) + "after\n");
    EXPECT_EQ(r.err, "");
}

} // namespace
