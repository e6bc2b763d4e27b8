// The terminal kelp reads its prompt from, against what the commands it
// runs do to it: redirections of descriptor 3 and the like (kelp's own
// descriptors are 10 and above), and a program that changes the line
// discipline or sets exclusive mode. On a pseudo-terminal whose session
// leader is a shell.
#include <sys/ioctl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process.h"
#include "session.h"

using namespace testing_support;

namespace {

const std::string print_args = program("print_args");

std::vector<std::string> kelp_at_prompt(const TempDir &home)
{
    return under_shell({KELP_BINARY, "-p", SANDBOX_SO}, home.path());
}

// The descriptors of pid between 3 and 9 that name the terminal (others
// may have come with the environment the test runs in).
std::vector<int> low_terminal_descriptors(pid_t pid, const Terminal &terminal)
{
    char path[64];
    ssize_t const n = readlink(("/proc/self/fd/" + std::to_string(terminal.slave())).c_str(), path,
                               sizeof path - 1);
    std::string const tty = n > 0 ? std::string(path, static_cast<size_t>(n)) : "?";
    std::vector<int> found;
    for (int fd = 3; fd <= 9; ++fd) {
        char target[64];
        ssize_t const m = readlink(("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)).c_str(),
                                   target, sizeof target - 1);
        if (m > 0 && std::string(target, static_cast<size_t>(m)) == tty)
            found.push_back(fd);
    }
    return found;
}

// A command's redirection of a low descriptor is the command's alone:
// kelp's terminal is not there, and the prompt comes back working.
TEST(HostTerminalState, RedirectionsOfLowDescriptorsLeaveTheTerminalAlone)
{
    TempDir dir;
    Terminal kelp(kelp_at_prompt(dir));
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    pid_t const shell = kelp_under(kelp);
    ASSERT_GT(shell, 0);
    EXPECT_EQ(low_terminal_descriptors(shell, kelp), std::vector<int>{});
    for (const char *line : {"/bin/true 3>/dev/null", "/bin/true 3>&-", "fg 3>&-", "jobs 4>&- 3>&-",
                             "/bin/true 9</dev/null 3>&9"}) {
        kelp.send(std::string(line) + "\n");
        kelp.send(print_args + " after\n");
        EXPECT_TRUE(kelp.wait_for("<after>\r\n")) << line << kelp.output();
        ASSERT_TRUE(kelp.wait_for("kelp> ")) << line << kelp.output();
    }
    // A stopped job continued with descriptor 3 closed, then ended.
    kelp.send(program("sleeper") + "\n");
    kelp.read_for(0.3);
    kelp.send("\x1a");
    ASSERT_TRUE(kelp.wait_for("[1] Stopped  ")) << kelp.output();
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send("fg 3>&-\n");
    kelp.read_for(0.3);
    kelp.send("\x03");
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send(print_args + " alive\n");
    EXPECT_TRUE(kelp.wait_for("<alive>\r\n")) << kelp.output();
    EXPECT_EQ(low_terminal_descriptors(shell, kelp), std::vector<int>{});
    kelp.send("exit 4\n");
    EXPECT_TRUE(kelp.wait_for("kelp ended: 4\r\n")) << kelp.output();
}

// A program that kelp runs itself (no plug-in refuses it anything) puts the
// null line discipline or exclusive mode on the terminal: the prompt after
// it, and the shell behind kelp, find the terminal as it was.
TEST(HostTerminalState, TheLineDisciplineAndExclusiveModeComeBack)
{
    for (const char *change : {"27", "exclusive"}) {
        TempDir dir;
        std::string const evidence = dir.file("evidence");
        Terminal kelp(kelp_at_prompt(dir));
        ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
        int discipline = -1, exclusive = -1;
        ASSERT_EQ(ioctl(kelp.slave(), TIOCGETD, &discipline), 0);
        kelp.send(program("line_discipline") + " " + evidence + " " + change + "\n");
        ASSERT_TRUE(wait_until([&] { return read_file(evidence).find(": OK") != std::string::npos; }, 10))
            << change << read_file(evidence);
        kelp.send(print_args + " alive\n");
        EXPECT_TRUE(kelp.wait_for("<alive>\r\n")) << change << kelp.output();
        int now = -1;
        EXPECT_EQ(ioctl(kelp.slave(), TIOCGETD, &now), 0);
        EXPECT_EQ(now, discipline) << change;
        EXPECT_EQ(ioctl(kelp.slave(), TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0) << change;
        kelp.send("exit 5\n");
        EXPECT_TRUE(kelp.wait_for("kelp ended: 5\r\n")) << change << kelp.output();
    }
}

} // namespace
