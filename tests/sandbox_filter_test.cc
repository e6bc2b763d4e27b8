// The kernel-side filter that lets a behaving program run at full speed:
// the kill point, the program's own start, and the fallback to stopping at
// every call where no filter can be installed.
#include <gtest/gtest.h>

#include <string>

#include "process.h"

using namespace testing_support;

namespace {

const std::string actions = program("actions");
const std::string without_seccomp = program("without_seccomp");

std::string kill_report(const std::string &name)
{
    return "Blacklisted syscall: " + name + " caught.\nKilling\n";
}

// The host, run where the kernel refuses every seccomp filter.
RunResult run_kelp_without_seccomp(const std::string &line)
{
    return run({without_seccomp, KELP_BINARY, "-p", SANDBOX_SO, "-c", line});
}

TEST(SandboxFilter, ProgramRunsFilteredWithoutLosingPrivileges)
{
    auto r = run_kelp("sandbox -C reboot -- grep -E '^(Seccomp|NoNewPrivs):' /proc/self/status");
    // Filtered (mode 2), and a root shell's program may still gain
    // privileges as it could under plain tracing.
    EXPECT_EQ(r.out, std::string(banner) + "NoNewPrivs:\t0\nSeccomp:\t2\n");
}

TEST(SandboxFilter, BlacklistedExecveStillLetsTheProgramStart)
{
    TempDir dir;
    // The program is found in the third PATH entry: the tries before it are
    // the sandbox's own, not the program's.
    std::string path = "PATH=" + dir.path() + ":/nonexistent:" + TEST_PROGRAMS_DIR + ":/usr/bin:/bin";
    for (const char *mode : {"", "-v "}) {
        auto r = run_kelp(std::string("sandbox ") + mode + "-C execve actions write started " +
                              "thread-exec /bin/echo",
                          RunOptions{"", 20, {path}});
        EXPECT_EQ(r.out, std::string(banner) + "started\n") << mode;
        EXPECT_NE(r.err.find(kill_report("execve")), std::string::npos) << mode << r.err;
        EXPECT_EQ(r.err.find("Caught syscall 59\nCaught syscall 59"), std::string::npos) << r.err;
    }
}

TEST(SandboxFilter, EnforcementIsTheSameWithoutTheFilter)
{
    TempDir dir;
    std::string victim = dir.file("victim");
    write_file(victim, "x");
    struct {
        std::string line, out, err;
    } const cases[] = {
        {"sandbox -C write /bin/echo hi", "", kill_report("write")},
        {"sandbox -C unlink " + actions + " unlink " + victim, "", kill_report("unlink")},
        {"sandbox -C write " + actions + " fork-write child", "", kill_report("write")},
        {"sandbox -C write " + program("i386_nolibc_write"), "", kill_report("write")},
        {"sandbox -C reboot " + actions + " fork-write child", "child\n", ""},
        {"sandbox -C reboot -- grep ^Seccomp_filters: /proc/self/status", "Seccomp_filters:\t1\n", ""},
    };
    for (const auto &c : cases) {
        auto r = run_kelp_without_seccomp(c.line);
        EXPECT_EQ(r.out, std::string(banner) + c.out) << c.line;
        EXPECT_EQ(r.err, c.err) << c.line;
    }
    EXPECT_TRUE(file_exists(victim));
}

TEST(SandboxFilter, UntraceableChildrenCannotBeCreated)
{
    // Outside the sandbox both calls make a child.
    auto r = run({actions, "clone-untraced", "child", "clone3", "child3"});
    ASSERT_EQ(r.out, "child\nchild3\n");

    // clone3 hides its flags from the filter and fails with ENOSYS, so that
    // callers fall back to clone (threads still start); clone with
    // CLONE_UNTRACED is refused. Also where the tracer has to do it itself.
    for (bool filtered : {true, false}) {
        std::string line = "sandbox " + actions +
                           " clone-untraced child clone3 child3 thread-write thread";
        r = filtered ? run_kelp(line) : run_kelp_without_seccomp(line);
        EXPECT_EQ(r.out, std::string(banner) + "refused\nclone3 ENOSYS\nthread\n") << filtered;
        EXPECT_EQ(r.err, "") << filtered;
    }
    r = run_kelp("sandbox -C clone3 " + actions + " clone3 child");
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, kill_report("clone3"));
}

} // namespace
