// The report of a kill, where it goes and when: appended at the end of the
// command's standard error whatever the program did to the description it
// shares with the shell, never written where that standard error could not
// write, its loss made known, and nothing of the program after it. In every
// supervisor mode.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages.h"
#include "modes.h"
#include "process.h"
#include "session.h"

using namespace testing_support;

namespace {

class SandboxReport : public ModeTest {
protected:
    TempDir dir;
    std::string const victim = dir.file("victim");
    std::string const report = dir.file("report.txt");

    SandboxReport() { write_file(victim, "x"); }

    // The command that kills the program at unlink, after it has cleared
    // O_APPEND on its standard error and moved its offset as far as it goes.
    std::string hiding_command() const
    {
        return sandbox("-C unlink,unlinkat " + program("report_hide") + " " + victim);
    }
};
INSTANTIATE_MODES(SandboxReport, all_modes);

off_t file_size(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

bool ends_with(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// kelp's standard error on `report`, opened by kelp itself for the command
// or by the shell that started kelp, truncated or appended to: the report
// is at the end of the file, right after what was there.
TEST_P(SandboxReport, TheProgramCannotHideItsReport)
{
    struct Case {
        const char *name;
        bool by_kelp;      // the redirection is kelp's own, for the command
        const char *redirection;
    } const cases[] = {
        {"2> for the command", true, " 2>"},
        {"2>> for the command", true, " 2>>"},
        {"2> for kelp", false, " 2>"},
        {"2>> for kelp", false, " 2>>"},
    };
    for (const Case &c : cases) {
        write_file(report, "before\n");
        RunResult r;
        if (c.by_kelp) {
            r = run_kelp(hiding_command() + c.redirection + report);
        } else {
            std::vector<std::string> argv = {"sh", "-c", std::string("exec \"$@\"") +
                                                             c.redirection + report, "sh"};
            for (const std::string &word : kelp_line(hiding_command()))
                argv.push_back(word);
            r = run(argv);
        }
        EXPECT_EQ(r.exit_status, 0) << c.name << ": " << r.err;
        EXPECT_NE(r.out.find("offset "), std::string::npos) << c.name << ": " << r.out;
        EXPECT_TRUE(file_exists(victim)) << c.name;
        // A file with a hole up to the largest offset would be huge.
        ASSERT_LT(file_size(report), 1 << 20) << c.name;
        std::string const text = read_file(report);
        std::string const expected = c.redirection == std::string(" 2>") ? "" : "before\n";
        EXPECT_EQ(without_verbose_lines(text), expected + kill_report("unlink")) << c.name;
        EXPECT_TRUE(ends_with(text, kill_report("unlink"))) << c.name;
    }
}

// A file that cannot take the report (at its size limit, or on a full file
// system): the report is lost, but the command's status says so, and so
// does kelp's at its end, after later commands too.
TEST_P(SandboxReport, AReportTheFileCannotTakeFailsTheCommand)
{
    constexpr int limit = 65536;
    struct Case {
        const char *name;
        std::string line;
    } const cases[] = {
        {"alone", hiding_command() + " 2>>" + report},
        {"followed by a command that succeeds", hiding_command() + " 2>>" + report + "; /bin/true"},
        {"in a pipeline", hiding_command() + " 2>>" + report + " | /bin/cat"},
        {"in the background", hiding_command() + " 2>>" + report + " & wait; /bin/true"},
    };
    for (const Case &c : cases) {
        write_file(report, std::string(limit, 'x'));
        RunResult const r = run(kelp_line_argv(mode(), c.line,
                                               {"prlimit", "--fsize=" + std::to_string(limit), "--"}));
        EXPECT_EQ(r.exit_status, 1) << c.name << ": " << r.err;
        EXPECT_EQ(r.term_signal, 0) << c.name; // not SIGXFSZ
        EXPECT_TRUE(file_exists(victim)) << c.name;
        EXPECT_EQ(file_size(report), limit) << c.name;
    }
}

TEST_P(SandboxReport, AReportAFullFileSystemCannotTakeFailsTheCommand)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounts a file system";
    // A small tmpfs in a mount namespace of the test's own, filled up.
    std::string const mount_point = dir.file("small");
    ASSERT_EQ(mkdir(mount_point.c_str(), 0700), 0);
    std::string const full = mount_point + "/report.txt";
    std::string script = "mount -t tmpfs -o size=64k tmpfs " + mount_point + " || exit 99; " +
                         "cat /dev/zero > " + full + " 2>/dev/null; exec \"$@\"";
    std::vector<std::string> argv = {"unshare", "-m", "sh", "-c", script, "sh"};
    for (const std::string &word : kelp_line(hiding_command() + " 2>>" + full))
        argv.push_back(word);
    RunResult const r = run(argv);
    if (r.exit_status == 99)
        GTEST_SKIP() << "no tmpfs here: " << r.err;
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_TRUE(file_exists(victim));
}

// Standard error open for reading only (`2<&0` on the pipe the shell or the
// program reads): nothing is written there, no writer is made on the pipe
// (the program would read the lines back for ever, the shell would run
// them), and a report that cannot be written fails the command.
TEST_P(SandboxReport, NothingIsWrittenWhereStandardErrorCannotWrite)
{
    RunOptions quick;
    quick.timeout_seconds = 20;
    quick.input = "hi\n";
    RunResult const cat = run_kelp(sandbox("/bin/cat 2<&0"), quick);
    EXPECT_FALSE(cat.timed_out) << cat.err;
    EXPECT_EQ(cat.exit_status, 0) << cat.err;
    EXPECT_EQ(cat.out, std::string(banner) + "hi\n");
    EXPECT_EQ(cat.err, "");

    // kelp reading its commands from the same pipe.
    RunOptions commands;
    commands.timeout_seconds = 20;
    commands.input = sandbox("/bin/true 2<&0") + "\n" + sandbox("-C unlink,unlinkat /bin/rm " + victim + " 2<&0") +
                     "\n";
    RunResult const fed = run(kelp_argv(mode()), commands);
    EXPECT_FALSE(fed.timed_out) << fed.err;
    EXPECT_EQ(fed.out, banner);
    EXPECT_EQ(fed.err, ""); // no "kelp: Caught: ..." of lines run as commands
    EXPECT_EQ(fed.exit_status, 1); // the report of the second could not be written
    EXPECT_TRUE(file_exists(victim));
}

// At the prompt, a report that standard error cannot take is said on the
// terminal, and kelp's status at its end says that a command failed.
TEST_P(SandboxReport, ALostReportIsSaidOnTheTerminal)
{
    Terminal kelp(under_shell(kelp_argv(mode()), dir.path()));
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send(sandbox("-C unlink,unlinkat /bin/rm " + victim) + " 2</dev/null\n");
    EXPECT_TRUE(kelp.wait_for("sandbox: cannot write this report on standard error: "
                              "Bad file descriptor\r\n" +
                              kill_report_on_terminal("unlinkat")))
        << kelp.output();
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    EXPECT_TRUE(file_exists(victim));
    kelp.send("/bin/true\n");
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send("\x04"); // the end of the input, after a command that succeeded
    EXPECT_TRUE(kelp.wait_for("kelp ended: 1\r\n")) << kelp.output();
}

// Six threads write to standard error (a pipe) while the program is
// killed: the report comes once every task has gone, so it is the last
// thing on the pipe.
TEST_P(SandboxReport, NothingOfTheProgramFollowsTheReport)
{
    constexpr int runs = 20;
    int late = 0;
    for (int i = 0; i < runs; ++i) {
        ModeRun const r = run_sandbox("-C umask " + program("write_at_kill"));
        ASSERT_EQ(r.exit_status, 0) << r.full_err.substr(0, 200);
        ASSERT_NE(r.full_err.find("Killing\n"), std::string::npos) << i;
        if (!ends_with(r.full_err, kill_report("umask")))
            ++late;
    }
    EXPECT_EQ(late, 0) << "of " << runs;
}

} // namespace
