// Nothing the program creates escapes the blacklist: child processes,
// threads, other system-call entries, leftovers, a dying shell.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <cstring>
#include <string>
#include <thread>

#include "process.h"

using namespace testing_support;

namespace {

// Drives the built shell from outside: each test runs a command line in a separate host process
// and judges it by standard output, standard error and process states in /proc. Most tests go
// through run_kelp and compare the output with the banner plus whatever the program was allowed to
// print; a kill must leave kill_write on standard error. Tests that kill a process midway use
// start_shell_reporting_pid instead, and must then close the pipe and collect the host themselves.
const std::string actions = program("actions");
// Compared for equality in most tests, so a second report or a stray message fails them too.
const std::string kill_write = "Blacklisted syscall: write caught.\nKilling\n";

// Whether pid is gone (or only a zombie that nobody has collected yet).
bool is_dead(pid_t pid)
{
    // A process that has been collected has no stat file, so a failed open means it is gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return true;
    std::string line;
    std::getline(stat, line);
    // The command name stands in parentheses and may itself contain ')' or spaces, so the last ')'
    // is the one that ends it.
    size_t close = line.rfind(')');
    // The state letter comes two characters after the parenthesis: in "42 (sh) Z 1" it is at 6 and
    // the Z at 8. An empty or cut-off line, as when the process vanishes between open and read,
    // counts as dead.
    return close == std::string::npos || line.size() < close + 3 || line[close + 2] == 'Z';
}

// Polls every 10 ms. The state is looked at before the deadline, so even a limit of 0 seconds gets
// one look.
bool dies_within(pid_t pid, double seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!is_dead(pid)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(SandboxEscape, EveryProcessAndThreadOfTheProgramIsHeldToTheBlacklist)
{
    struct {
        std::string name, line;
    } const cases[] = {
        {"shell child", "sandbox -C write -- sh -c '/bin/echo escaped'"},
        {"fork", "sandbox -C write " + actions + " fork-write escaped"},
        {"vfork", "sandbox -C write " + actions + " vfork-write escaped"},
        {"thread", "sandbox -C write " + actions + " thread-write escaped"},
        {"grandchild", "sandbox -C write -- sh -c 'sh -c \"/bin/echo escaped\"'"},
    };
    for (const char *mode : {"", "-v "}) {
        for (const auto &c : cases) {
            std::string line = c.line;
            // "sandbox " is 8 characters long, so the mode lands before the first option: "sandbox
            // -v -C write ...".
            line.insert(8, mode);
            auto r = run_kelp(line);
            // Nothing after the banner: "escaped" here would mean that the write ran before the
            // kill.
            EXPECT_EQ(r.out, banner) << c.name << " " << mode;
            std::string err = r.err;
            if (*mode) {
                // Drop the verbose lines.
                std::string kept;
                size_t pos = 0;
                while (pos < err.size()) {
                    size_t end = err.find('\n', pos);
                    std::string l = err.substr(pos, end - pos + 1);
                    if (l.rfind("Caught syscall ", 0) != 0)
                        kept += l;
                    pos = end + 1;
                }
                err = kept;
            }
            EXPECT_EQ(err, kill_write) << c.name << " " << mode;
        }
    }
}

TEST(SandboxEscape, ChildrenAreTracedAndPrintedInVerboseMode)
{
    // The child's write is printed as a stop like the parent's own calls.
    auto r = run_kelp("sandbox -v " + actions + " fork-write child");
    EXPECT_EQ(r.out, std::string(banner) + "child\n");
    // The newline in the pattern matters: without it, number 1 would also match 10 or 12.
    EXPECT_NE(r.err.find("Caught syscall 56\n"), std::string::npos); // clone
    EXPECT_NE(r.err.find("Caught syscall 1\n"), std::string::npos);
}

TEST(SandboxEscape, ManyShortLivedChildrenRunNormally)
{
    // No child calls reboot, so the blacklist is in force but must stay silent; the empty standard
    // error checks that.
    auto r = run_kelp("sandbox -C reboot " + actions + " forks 300 write done");
    EXPECT_EQ(r.out, std::string(banner) + "done\n");
    EXPECT_EQ(r.err, "");
    r = run_kelp("sandbox -- sh -c 'for i in 1 2 3 4 5 6 7 8; do /bin/echo $i; done'");
    EXPECT_EQ(r.out, std::string(banner) + "1\n2\n3\n4\n5\n6\n7\n8\n");
}

TEST(SandboxEscape, ThirtyTwoBitEntryIsMatchedByWhatTheCallIs)
{
    // write is 4 through int $0x80: still write.
    for (const char *prog : {"static_int80_write", "i386_nolibc_write"}) {
        auto r = run_kelp("sandbox -C write " + program(prog));
        EXPECT_EQ(r.out, banner) << prog;
        EXPECT_EQ(r.err, kill_write) << prog;
        // Not forbidden: it runs.
        r = run_kelp("sandbox -C 4 " + program(prog));
        // As a plain number, 4 is the 64-bit table's stat, not write, so the 32-bit write gets
        // through and something follows the banner.
        EXPECT_NE(r.out, banner) << prog;
        EXPECT_EQ(r.err, "") << prog;
    }
    // The verbose line shows the number as it was read.
    auto r = run_kelp("sandbox -v -C write " + program("i386_nolibc_write"));
    // Full equality works because the write is the first call of this program to be printed.
    EXPECT_EQ(r.err, "Caught syscall 4\n" + kill_write);
}

TEST(SandboxEscape, LeftoversAreKilledWhenTheProgramEnds)
{
    auto r = run_kelp("sandbox " + actions + " daemon write parent-done", RunOptions{"", 20, {}});
    ASSERT_FALSE(r.timed_out) << "the daemon held the shell";
    int daemon_pid = 0;
    // Must be fatal: with the pid left at 0 there would be no /proc/0/stat, and the death check
    // below would pass without testing anything.
    ASSERT_EQ(sscanf(r.out.c_str() + strlen(banner), "daemon %d", &daemon_pid), 1) << r.out;
    EXPECT_NE(r.out.find("parent-done\n"), std::string::npos);
    EXPECT_TRUE(dies_within(daemon_pid, 5));
}

// Starts the host on `line`, whose first output line after the banner is a
// pid (the sleeper's); returns the host's pid, the pid read and the pipe.
struct Started {
    // Not collected yet: whoever receives this must waitpid for it.
    pid_t shell;
    // 0 when the output ended before a whole pid line came.
    pid_t reported;
    int out;
};

Started start_shell_reporting_pid(const std::string &line)
{
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    pid_t shell = fork();
    if (shell == 0) {
        dup2(out[1], 1);
        close(out[0]);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execl(KELP_BINARY, KELP_BINARY, "-p", SANDBOX_SO, "-c", line.c_str(), (char *)nullptr);
        _exit(127);
    }
    // While this process held a write end, read would never report end of file, and a host that
    // died early would hang the test.
    close(out[1]);
    std::string text;
    char buf[256];
    pid_t reported = 0;
    while (reported == 0) {
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) {
            ADD_FAILURE() << "no pid in: " << text;
            break;
        }
        text.append(buf, static_cast<size_t>(n));
        // The pid line can arrive in pieces, so text grows until a newline is found past the
        // banner. A start beyond the end of text just finds nothing. Output read after that
        // newline is dropped, so callers should expect more only once they have acted.
        size_t nl = text.find('\n', strlen(banner));
        if (nl != std::string::npos)
            reported = std::stoi(text.substr(strlen(banner), nl - strlen(banner)));
    }
    return {shell, reported, out[0]};
}

TEST(SandboxEscape, AKilledShellTakesTheProgramWithIt)
{
    Started s = start_shell_reporting_pid("sandbox -C reboot " + program("sleeper"));
    close(s.out);
    ASSERT_GT(s.reported, 0);
    // Shows that the sleeper was alive before the kill; otherwise the last check could pass for
    // the wrong reason.
    ASSERT_FALSE(is_dead(s.reported));
    // SIGKILL cannot be caught, so the host gets no chance to clean up after itself.
    kill(s.shell, SIGKILL);
    waitpid(s.shell, nullptr, 0);
    EXPECT_TRUE(dies_within(s.reported, 5));
}

TEST(SandboxEscape, AProgramKilledFromOutsideEndsTheCommand)
{
    for (const char *mode : {"", "-v "}) {
        Started s = start_shell_reporting_pid(std::string("sandbox ") + mode + program("sleeper") +
                                              "; " + actions + " write next");
        // Needed before the kill: kill with pid 0 would signal the test's own process group.
        ASSERT_GT(s.reported, 0);
        kill(s.reported, SIGKILL);
        std::string rest;
        char buf[256];
        ssize_t n;
        // Reads to end of file, which comes only when every holder of the write end has closed it.
        while ((n = read(s.out, buf, sizeof buf)) > 0)
            rest.append(buf, static_cast<size_t>(n));
        close(s.out);
        int status = 0;
        waitpid(s.shell, &status, 0);
        // The second command ran, so the host outlived the loss of the traced program.
        EXPECT_EQ(rest, "next\n") << mode;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << mode;
    }
}

TEST(SandboxEscape, TracerStaysConsistent)
{
    struct {
        std::string line, out, err;
    } const cases[] = {
        // Asking to be traced again fails; the program goes on.
        {"sandbox " + actions + " traceme write after", "traceme -1\nafter\n", ""},
        // A thread that is not the leader executes a program: the new
        // program is traced as the old one was.
        {"sandbox " + actions + " thread-exec /bin/echo", "from-thread\n", ""},
        {"sandbox -C write " + actions + " thread-exec /bin/echo", "", kill_write},
        {"sandbox -v -C write " + actions + " thread-exec /bin/echo", "", "verbose"},
    };
    for (const auto &c : cases) {
        // The command after the semicolon runs outside the sandbox and shows that the host still
        // works after each case.
        auto r = run_kelp(c.line + "; " + actions + " write next", RunOptions{"", 20, {}});
        ASSERT_FALSE(r.timed_out) << c.line;
        EXPECT_EQ(r.out, std::string(banner) + c.out + "next\n") << c.line;
        // "verbose" is a marker, not expected text: the calls printed before the kill vary, so
        // only the end is checked, the write (1) directly followed by the report.
        if (c.err == "verbose")
            EXPECT_NE(r.err.find("Caught syscall 1\n" + kill_write), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err, c.err) << c.line;
    }
}

} // namespace
