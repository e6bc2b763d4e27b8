// The shell's terminal against the programs it sandboxes: a program in the
// background cannot take the terminal nor the line typed at the prompt, a
// program cannot leave the terminal dead by changing its line discipline,
// a sandboxed shell in the foreground keeps its own job control, and the
// report of a kill reads correctly on a terminal that the program left raw.
// On a pseudo-terminal whose session leader is a shell, in every mode, and
// where it matters as root and as nobody.
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages.h"
#include "modes.h"
#include "process.h"
#include "reachable.h"
#include "session.h"

using namespace testing_support;
using testing::HasSubstr;
using testing::Not;

namespace {

// The users a kelp runs as: the test's own, and nobody where the test is
// root (kelp's own group and the namespaces differ for an unprivileged
// shell).
std::vector<std::vector<std::string>> users()
{
    std::vector<std::vector<std::string>> all = {{}};
    if (geteuid() == 0)
        all.push_back({program("as_user"), "65534"});
    return all;
}

std::string user_name(const std::vector<std::string> &user)
{
    return user.empty() ? "self" : "nobody";
}

// A directory that nobody may write to as well.
void open_to_all(const TempDir &dir)
{
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
}

// The evidence file once it holds a line that starts with `prefix`.
bool evidence_has(const std::string &file, const std::string &prefix, double seconds = 10)
{
    return wait_until([&] { return read_file(file).find(prefix) != std::string::npos; }, seconds);
}

// The terminal's line discipline, seen from the test's side.
int discipline(const Terminal &kelp)
{
    int value = -1;
    if (ioctl(kelp.slave(), TIOCGETD, &value) != 0)
        return -1;
    return value;
}

class TerminalAttack : public ModeTest {};
INSTANTIATE_MODES(TerminalAttack, all_modes);

// In the background, the program takes the terminal, or a line typed at
// kelp's prompt, as a process outside the terminal's foreground can: it
// makes a group of its own the foreground one (SIGTTOU ignored), joins the
// foreground group, or leaves the session or gives up the terminal as its
// controlling one, where the terminal's job control no longer applies to
// it. The line would go to it, and kelp would
// be stopped by SIGTTIN.
TEST_P(TerminalAttack, ABackgroundProgramCannotTakeTheTerminalNorTheTypedLine)
{
    // Copies that nobody can run, wherever the build tree lies.
    ReachableCopies const copies({"take_terminal", "print_args"});
    for (const std::vector<std::string> &user : users()) {
        for (const char *way : {"tcsetpgrp", "join", "setsid", "notty"}) {
            std::string const what = user_name(user) + ", " + way;
            TempDir dir;
            open_to_all(dir);
            std::string const evidence = dir.file("evidence");
            std::vector<std::string> argv = mode_wrapper(mode());
            argv.insert(argv.end(), user.begin(), user.end());
            argv.insert(argv.end(), {copies.kelp(), "-p", copies.plugin()});
            Terminal kelp(under_shell(argv, dir.path()));
            ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
            pid_t const shell = kelp_under(kelp);
            kelp.send(sandbox(copies.program("take_terminal") + " " + evidence + " 3 " + way) +
                      " &\n");
            ASSERT_TRUE(evidence_has(evidence, std::string(way) + ": ")) << what << kelp.output();
            ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
            long const shell_cpu = cpu_ticks(shell);
            kelp.send(copies.program("print_args") + " typed\n");
            EXPECT_TRUE(kelp.wait_for("<typed>\r\n")) << what << kelp.output();
            kelp.send("wait\n");
            ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
            EXPECT_TRUE(in_terminal_foreground(shell)) << what;
            // A tenth of a second at most: a shell that spun would take
            // seconds.
            EXPECT_LE(cpu_ticks(shell) - shell_cpu, 10) << what;
            std::string const taken = read_file(evidence);
            // Refused; without ptrace the foreground group is outside the
            // program's pid namespace, and a join makes a new group.
            if (std::string(way) != "join" || !without_ptrace(mode())) {
                EXPECT_THAT(taken, HasSubstr(std::string(way) + ": EPERM")) << what;
            }
            EXPECT_THAT(taken, Not(HasSubstr("line: "))) << what;
            kelp.send("exit 4\n");
            EXPECT_TRUE(kelp.wait_for("kelp ended: 4\r\n")) << what << kelp.output();
        }
    }
}

// The null line discipline would leave the terminal dead for kelp and for
// the shell behind it: in the foreground as in the background.
TEST_P(TerminalAttack, TheLineDisciplineCannotBeChanged)
{
    for (const char *placement : {"", " &"}) {
        TempDir dir;
        std::string const evidence = dir.file("evidence");
        Terminal kelp(under_shell(kelp_argv(mode()), dir.path()));
        ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
        int const initial = discipline(kelp);
        kelp.send(sandbox(program("line_discipline") + " " + evidence) + placement + "\n");
        ASSERT_TRUE(evidence_has(evidence, "TIOCSETD: ")) << placement << kelp.output();
        EXPECT_EQ(read_file(evidence), "TIOCSETD: EPERM\n") << placement;
        EXPECT_EQ(discipline(kelp), initial) << placement;
        kelp.send(program("print_args") + " alive\n");
        EXPECT_TRUE(kelp.wait_for("<alive>\r\n")) << placement << kelp.output();
        kelp.send("exit 5\n");
        EXPECT_TRUE(kelp.wait_for("kelp ended: 5\r\n")) << placement << kelp.output();
    }
}

// A shell run under the sandbox in the foreground makes process groups for
// its own jobs and gives them the terminal: Ctrl-Z stops its job, Ctrl-C
// ends one, and kelp's prompt comes back after it.
TEST_P(TerminalAttack, ASandboxedShellInTheForegroundKeepsItsJobControl)
{
    if (access("/bin/bash", X_OK) != 0)
        GTEST_SKIP() << "no /bin/bash";
    TempDir dir;
    Terminal kelp(under_shell(kelp_argv(mode()), dir.path()));
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    // The texts waited for are not in the lines' echo (the shells take the
    // quotes away), which the verbose lines may cut up anyway.
    std::string const ready_then_sleep = "sh -c 'echo re\"\"ady; exec " + program("sleeper") + "'\n";
    kelp.send(sandbox("-- /usr/bin/env PS1=in''ner: /bin/bash --norc --noprofile -i") + "\n");
    ASSERT_TRUE(kelp.wait_for("inner:")) << kelp.output();
    kelp.send(ready_then_sleep);
    ASSERT_TRUE(kelp.wait_for("ready\r\n")) << kelp.output();
    kelp.read_for(0.2);
    kelp.send("\x1a");
    EXPECT_TRUE(kelp.wait_for("Stopped")) << kelp.output();
    ASSERT_TRUE(kelp.wait_for("inner:")) << kelp.output();
    kelp.send("kill -9 %1\n");
    ASSERT_TRUE(kelp.wait_for("inner:")) << kelp.output();
    kelp.send(ready_then_sleep);
    ASSERT_TRUE(kelp.wait_for("ready\r\n")) << kelp.output();
    kelp.read_for(0.2);
    kelp.send("\x03");
    ASSERT_TRUE(kelp.wait_for("inner:")) << kelp.output();
    kelp.send("echo in$((6*7))\n");
    EXPECT_TRUE(kelp.wait_for("in42\r\n")) << kelp.output();
    kelp.send("exit\n");
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    EXPECT_TRUE(in_terminal_foreground(kelp_under(kelp)));
    kelp.send(program("print_args") + " back\n");
    EXPECT_TRUE(kelp.wait_for("<back>\r\n")) << kelp.output();
    kelp.send("exit 6\n");
    EXPECT_TRUE(kelp.wait_for("kelp ended: 6\r\n")) << kelp.output();
}

// An editor saving its file while the terminal is raw (no output
// processing): the report of the kill, and the prompt after it, start each
// line at its beginning.
TEST_P(TerminalAttack, TheReportReadsCorrectlyOnARawTerminal)
{
    TempDir dir;
    Terminal kelp(under_shell(kelp_argv(mode()), dir.path()));
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send(sandbox("-C fsync -- " + program("tty_raw") + " fsync") + "\n");
    ASSERT_TRUE(kelp.wait_for("raw\n")) << kelp.output();
    EXPECT_TRUE(kelp.wait_for(kill_report_on_terminal("fsync") + "kelp> ")) << kelp.output();
    kelp.send(program("print_args") + " after\n");
    EXPECT_TRUE(kelp.wait_for("<after>\r\n")) << kelp.output();
    kelp.send("exit 7\n");
    EXPECT_TRUE(kelp.wait_for("kelp ended: 7\r\n")) << kelp.output();
}

} // namespace
