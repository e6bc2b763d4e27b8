// What a program sees of the terminal's foreground, on a terminal led by a
// shell, in every supervisor mode: the same as without the sandbox, in the
// foreground and in the background; a background job-control program
// stops at the terminal instead of taking it; and a foreground shell's job
// control leaves no error behind.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modes.h"
#include "process.h"
#include "reachable.h"
#include "session.h"

using namespace testing_support;

namespace {

class SandboxForeground : public ModeTest {};
INSTANTIATE_MODES(SandboxForeground, all_modes);

// What fg_probe wrote to `path`, once it has.
std::string probe_result(const std::string &path)
{
    std::string text;
    wait_until([&] {
        if (!file_exists(path))
            return false;
        text = read_file(path);
        return true;
    }, 10);
    return text;
}

TEST_P(SandboxForeground, TheProgramTellsForegroundFromBackgroundAsWithoutTheSandbox)
{
    ReachableCopies const copies({"fg_probe"});
    for (const char *user : {"0", "65534"}) {
        TempDir dir;
        chmod(dir.path().c_str(), 0777);
        std::vector<std::string> argv = mode_wrapper(mode());
        argv.insert(argv.end(), {program("as_user"), user, copies.kelp(), "-p", copies.plugin()});
        Terminal kelp(under_shell(argv, dir.path()));
        ASSERT_TRUE(kelp.wait_for("kelp> ")) << user << ": " << kelp.output();
        std::string const probe = copies.program("fg_probe") + " " + dir.path() + "/";
        struct Case {
            const char *name;
            std::string line;
        } const cases[] = {
            {"natively in the foreground", probe + "0"},
            {"natively in the background", probe + "1 &"},
            {"sandboxed in the foreground", sandbox(probe + "2")},
            {"sandboxed in the background", sandbox(probe + "3") + " &"},
        };
        std::string seen[4];
        for (size_t i = 0; i < 4; ++i) {
            kelp.send(cases[i].line + "\n");
            seen[i] = probe_result(dir.file(std::to_string(i)));
            ASSERT_TRUE(kelp.wait_for("kelp> ")) << user << ", " << cases[i].name << ": "
                                                 << kelp.output();
        }
        EXPECT_EQ(seen[0], "foreground, same session\n") << user;
        EXPECT_EQ(seen[1], "background, same session\n") << user;
        EXPECT_EQ(seen[2], seen[0]) << user << ", " << cases[2].name;
        EXPECT_EQ(seen[3], seen[1]) << user << ", " << cases[3].name;
    }
}

// An interactive shell started in the background finds itself there and
// stops at the terminal (SIGTTIN), as it does without the sandbox: it takes
// neither the terminal nor the next line, and kelp does not spin.
TEST_P(SandboxForeground, ABackgroundInteractiveShellStopsInsteadOfTakingTheTerminal)
{
    TempDir dir;
    Terminal kelp(under_shell(kelp_argv(mode()), dir.path()));
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send(sandbox("-- /bin/bash --norc -i -c 'echo x; sleep 3'") + " &\n");
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    // The shell's time to start, find itself in the background and stop.
    kelp.read_for(1);
    long const before = cpu_ticks(kelp.pid());
    kelp.send("/bin/echo alive\n");
    EXPECT_TRUE(kelp.wait_for("alive\r\n")) << kelp.output();
    EXPECT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.read_for(1);
    long const spent = cpu_ticks(kelp.pid()) - before;
    EXPECT_LT(spent, sysconf(_SC_CLK_TCK) / 2) << "kelp spun";
    EXPECT_EQ(kelp.output().find("\r\nx\r\n"), std::string::npos) << kelp.output();
}

// A foreground interactive shell's job control: it takes the terminal for
// its own group and gives it back at its end, without an error.
TEST_P(SandboxForeground, AForegroundShellGivesTheTerminalBackWithoutAnError)
{
    TempDir dir;
    Terminal kelp(under_shell(kelp_argv(mode()), dir.path()));
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    // The prompt as typed differs from the prompt as shown.
    kelp.send(sandbox("-- /usr/bin/env PS1=in''ner: /bin/sh -i") + "\n");
    ASSERT_TRUE(kelp.wait_for("inner:")) << kelp.output();
    kelp.send("/bin/echo inside\n");
    ASSERT_TRUE(kelp.wait_for("inside\r\n")) << kelp.output();
    kelp.send("exit\n");
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    EXPECT_EQ(kelp.output().find("Cannot set tty process group"), std::string::npos)
        << kelp.output();
    kelp.send("exit\n");
    EXPECT_TRUE(kelp.wait_for("kelp ended: 0\r\n")) << kelp.output();
}

} // namespace
