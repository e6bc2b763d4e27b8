// The kelp host: word splitting, commands, built-ins, programs and jobs,
// plug-in loading, and its life on a terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <cstring>
#include <string>
#include <vector>

#include "process.h"

using testing::ContainsRegex;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;
using testing_support::banner;
using testing_support::program;
using testing_support::read_file;
using testing_support::run;
using testing_support::run_kelp;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Starts kelp as a separate process and checks what its user sees: output, error messages and exit
// status. Lines reach it through -c, a script, standard input or a terminal, and after_banner
// removes the plug-in's greeting before output is compared. The print_args program shows each
// argument in angle brackets, which makes word boundaries visible. The terminal tests use
// TerminalSession instead, which keeps one kelp alive on a pseudo-terminal; there the waits must
// follow the order of the output, since each match moves the search position forward.
const std::string print_args = program("print_args");

// Output of kelp after the banner; fails the test if the banner is missing.
std::string after_banner(const RunResult &r)
{
    EXPECT_EQ(r.out.rfind(banner, 0), 0u) << r.out;
    // The start is limited to the length of the output because substr throws when it lies beyond
    // the end. If kelp died before the banner was complete, the result is simply empty.
    return r.out.substr(std::min(r.out.size(), strlen(banner)));
}

// For tests where one line's error must not stop the next: kelp reads the lines from standard
// input, as a user would type them.
RunResult run_kelp_input(const std::string &input, std::vector<std::string> args = {})
{
    std::vector<std::string> argv = {KELP_BINARY, "-p", SANDBOX_SO};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.input = input;
    // Keeps a shell that waits for ever from holding up the whole suite.
    options.timeout_seconds = 30;
    return run(argv, options);
}

// ---------------------------------------------------------------------------
// Word splitting and quoting

struct SplitCase {
    // Becomes the test's name in googletest, so only letters, digits and underscores, and no
    // duplicates.
    const char *name;
    const char *words;    // the line after the print_args command word
    const char *expected; // print_args's output
};

// Lets googletest show a failing row by its name instead of its bytes.
void PrintTo(const SplitCase &c, std::ostream *os)
{
    *os << c.name;
}

class HostWords : public testing::TestWithParam<SplitCase> {};

TEST_P(HostWords, SplitsLikeAPosixShell)
{
    const SplitCase &c = GetParam();
    // The program's path goes through the same splitting as the words under test, so it must not
    // contain blanks or quotes itself.
    RunResult r = run_kelp(print_args + " " + c.words);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(after_banner(r), c.expected) << "line: " << c.words;
}

// Two rows worth tracing: in a#b #c d the first sign is inside a word and stays, the second begins
// a word and drops the rest. Within double quotes a backslash disappears before a quote, a
// backslash or a dollar sign, but stays before the letter a.
INSTANTIATE_TEST_SUITE_P(
    Table, HostWords,
    testing::Values(
        SplitCase{"blanks", "a b", "<a>\n<b>\n"},
        SplitCase{"runs_of_blanks_and_tabs", "  a \t  b\t", "<a>\n<b>\n"},
        SplitCase{"single_quotes_keep_blanks", "-C '1, write' prog", "<-C>\n<1, write>\n<prog>\n"},
        SplitCase{"empty_double_quotes", "\"\"", "<>\n"},
        SplitCase{"empty_single_quotes", "'' x ''", "<>\n<x>\n<>\n"},
        SplitCase{"empty_quotes_inside_word", "a\"\"b", "<ab>\n"},
        SplitCase{"adjacent_quotes_join", "'a'\"b\"c", "<abc>\n"},
        SplitCase{"quoted_blank_joins", "x\" \"y", "<x y>\n"},
        SplitCase{"single_inside_double", "\"a 'b' c\"", "<a 'b' c>\n"},
        SplitCase{"double_inside_single", "'a \"b\" c'", "<a \"b\" c>\n"},
        SplitCase{"backslash_outside_quotes", "a\\ b \\'x", "<a b>\n<'x>\n"},
        SplitCase{"backslash_inside_single_quotes", "'\\n' '\\'", "<\\n>\n<\\>\n"},
        SplitCase{"backslash_inside_double_quotes", "\"\\\"q\\\" \\\\ \\$ \\a\"", "<\"q\" \\ $ \\a>\n"},
        SplitCase{"trailing_backslash", "a\\", "<a\\>\n"},
        SplitCase{"quoted_separators", "\"a;b\" 'c&d' e\\;f \\&", "<a;b>\n<c&d>\n<e;f>\n<&>\n"},
        SplitCase{"comment_at_word_start", "a#b #c d", "<a#b>\n"},
        SplitCase{"quoted_comment_signs", "'#x' \\#y \"#\"", "<#x>\n<#y>\n<#>\n"},
        SplitCase{"no_expansions_or_redirections", "$HOME * ~ a|b >f",
                  "<$HOME>\n<*>\n<~>\n<a|b>\n<>f>\n"}),
    [](const testing::TestParamInfo<SplitCase> &info) { return std::string(info.param.name); });

TEST(HostLines, UnterminatedQuoteRejectsTheLineAndTheShellGoesOn)
{
    // The last two are the subtle ones: an escaped quote does not close a double-quoted string,
    // and a closed pair does not make up for a later open one.
    for (const char *bad : {"'abc", "\"abc", "ok 'x", "a\"b\\\"", "'a'\"b"}) {
        RunResult r = run_kelp_input(print_args + " first; " + print_args + " " + bad + "\n" +
                                     print_args + " next\n");
        EXPECT_EQ(r.err, "kelp: unterminated quote\n") << bad;
        // No <first> here: the error is found before the line's first command runs, although that
        // command is complete.
        EXPECT_EQ(after_banner(r), "<next>\n") << bad;
    }
}

TEST(HostLines, SemicolonsSeparateCommands)
{
    // The semicolon needs no blanks around it, and one at the end of the line is not an empty
    // command.
    RunResult r = run_kelp(print_args + " a;" + print_args + " b ; " + print_args + " c;");
    EXPECT_EQ(after_banner(r), "<a>\n<b>\n<c>\n");
    EXPECT_EQ(r.err, "");

    // Each has a separator with no command before it. The x in x;;y does not run either, or its
    // own "No such file" message would spoil the exact match below.
    for (const char *bad : {"; x", "x;;y", "&", "x & & y"}) {
        RunResult s = run_kelp_input(std::string(bad) + "\n" + print_args + " after\n");
        EXPECT_THAT(s.err, MatchesRegex("kelp: syntax error near '[;&]'\n")) << bad;
        EXPECT_EQ(after_banner(s), "<after>\n") << bad;
    }
}

TEST(HostLines, CommentsAndBlankLinesRunNothing)
{
    // The commented-out texts are real commands, so a comment taken for a command would print
    // <no>.
    RunResult r = run_kelp_input("# a comment\n\n   \t\n  # " + print_args + " no\n" +
                                 print_args + " yes # " + print_args + " no\n");
    EXPECT_EQ(after_banner(r), "<yes>\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_status, 0);
}

// ---------------------------------------------------------------------------
// Input: -c, a script file, standard input

TEST(HostInput, ScriptFileRunsLineByLineUntilExit)
{
    TempDir dir;
    std::string script = dir.file("script.kelp");
    // The line after exit would print <never>; its absence from the exact output shows that
    // reading stops there.
    write_file(script, "# setup\n" + print_args + " one\n" + print_args + " 'two words'\nexit 4\n" +
                           print_args + " never\n");
    RunResult r = run({KELP_BINARY, "-p", SANDBOX_SO, script});
    EXPECT_EQ(after_banner(r), "<one>\n<two words>\n");
    EXPECT_EQ(r.exit_status, 4);

    RunResult missing = run({KELP_BINARY, "-p", SANDBOX_SO, dir.file("absent")});
    EXPECT_EQ(missing.err, "kelp: " + dir.file("absent") + ": No such file or directory\n");
    // A script that cannot be opened gives 1, not the 127 of a command that cannot be found.
    EXPECT_EQ(missing.exit_status, 1);
}

TEST(HostInput, StandardInputLeavesTheRestForThePrograms)
{
    // The shell reads no further than its own line, so the program it runs
    // reads the next one.
    RunResult r = run_kelp_input("sh -c 'read x; echo got $x'\nfor the child\n" + print_args +
                                 " after\n");
    // A shell that read ahead would have taken the second line out of the pipe, where it cannot be
    // put back. It would then try to run it, and the child's read would find nothing.
    EXPECT_EQ(after_banner(r), "got for the child\n<after>\n");
    EXPECT_EQ(r.err, "");
}

TEST(HostInput, CommandTextMayHoldSeveralLines)
{
    // A quote does not reach over the end of a line, unlike in sh: the one opened before b spoils
    // the second line only, and the third still runs.
    RunResult r = run_kelp(print_args + " a\n" + print_args + " 'b\n" + print_args + " c");
    EXPECT_EQ(after_banner(r), "<a>\n<c>\n");
    EXPECT_EQ(r.err, "kelp: unterminated quote\n");
}

// ---------------------------------------------------------------------------
// Built-ins

TEST(HostBuiltins, ExitEndsTheShellWithItsStatus)
{
    // A bare exit passes on the last status, here the 1 of false. 256 becomes 0 because only the
    // low eight bits of an exit status survive. A bad number still ends the shell, with 2, but
    // surplus arguments do not, so exit 5 gets its turn.
    struct {
        const char *line;
        int status;
        const char *err;
    } cases[] = {
        {"exit 3", 3, ""},
        {"exit 3; echo never", 3, ""},
        {"false; exit", 1, ""},
        {"exit 256", 0, ""},
        {"exit abc", 2, "kelp: exit: abc: numeric argument required\n"},
        {"exit 1 2; exit 5", 5, "kelp: exit: too many arguments\n"},
    };
    for (const auto &c : cases) {
        RunResult r = run_kelp(c.line);
        EXPECT_EQ(r.exit_status, c.status) << c.line;
        EXPECT_EQ(r.err, c.err) << c.line;
        // Nothing but the banner: the echo after exit 3 did not run.
        EXPECT_EQ(r.out, banner) << c.line;
    }
}

TEST(HostBuiltins, CdChangesTheDirectoryOfLaterPrograms)
{
    TempDir dir;
    RunResult r = run_kelp("cd " + dir.path() + "; pwd");
    EXPECT_EQ(after_banner(r), dir.path() + "\n");
    EXPECT_EQ(r.err, "");

    RunOptions home;
    home.env = {"HOME=" + dir.path()};
    // Going to / first makes sure that the second cd has to move, wherever the test was started.
    RunResult to_home = run_kelp("cd /; cd; pwd", home);
    EXPECT_EQ(after_banner(to_home), dir.path() + "\n");

    RunResult bad = run_kelp("cd " + dir.file("absent") + "; pwd");
    EXPECT_EQ(bad.err, "kelp: cd: " + dir.file("absent") + ": No such file or directory\n");
    // The directory the test runs in is not fixed, so this only rules out that the failed cd took
    // effect.
    EXPECT_NE(after_banner(bad), dir.file("absent") + "\n");
}

// ---------------------------------------------------------------------------
// Programs and exit status

TEST(HostPrograms, FailureToExecuteIsReportedWithTheSystemText)
{
    // The name begins with the plug-in's command word, so a plug-in that compared only the
    // beginning would take it by mistake.
    RunResult r = run_kelp("sandboxes");
    EXPECT_EQ(r.err, "kelp: sandboxes: No such file or directory\n");
    EXPECT_EQ(r.exit_status, 127);
    // A forked child that flushed the output buffer it inherited would print the banner a second
    // time.
    EXPECT_EQ(r.out, banner); // once: the failed child wrote nothing of it

    TempDir dir;
    std::string not_executable = dir.file("data");
    write_file(not_executable, "echo hi\n");
    RunResult denied = run_kelp(not_executable + "; " + print_args + " 'went on'");
    EXPECT_EQ(denied.err, "kelp: " + not_executable + ": Permission denied\n");
    EXPECT_EQ(after_banner(denied), "<went on>\n");
}

TEST(HostPrograms, ExitStatusIsThatOfTheLastProgram)
{
    // A program killed by a signal counts as 128 plus the signal number: SIGTERM is 15, so 143. A
    // successful cd leaves the earlier status alone, so "false; cd /" stays 1.
    struct {
        const char *line;
        int status;
    } cases[] = {
        {"true", 0},
        {"false", 1},
        {"false; true", 0},
        {"true; false", 1},
        {"sh -c 'exit 7'", 7},
        {"sh -c 'kill -TERM $$'", 128 + SIGTERM},
        {"sandboxes; true", 0},
        {"false; sandbox", 1}, // a plug-in's command leaves the status alone
        {"false; cd /", 1},
        {"", 0},
    };
    for (const auto &c : cases) {
        RunResult r = run_kelp(c.line);
        EXPECT_EQ(r.exit_status, c.status) << c.line;
    }
}

TEST(HostPrograms, PluginSeesItsCommandsFirstAndDeclinesOthers)
{
    // The word sandbox comes first as a command and then as an argument. Only the first may reach
    // the plug-in; the second must arrive at print_args untouched.
    RunResult r = run_kelp("sandbox; " + print_args + " sandbox");
    EXPECT_THAT(r.err, HasSubstr("sandbox: usage: sandbox [-C syscall_spec] [-v] executable\n"));
    EXPECT_EQ(after_banner(r), "<sandbox>\n");
}

// ---------------------------------------------------------------------------
// Background jobs

TEST(HostJobs, BackgroundJobRunsWhileTheShellGoesOnAndWaitWaits)
{
    // The job can only end after the shell has gone on to the next command;
    // had the shell waited for it, the run would time out.
    TempDir dir;
    // The job loops until this file exists, and the touch that makes it comes after the & in the
    // line. The job's further sleep of 0.2 seconds lets touch finish first, so late can come
    // before <after> only if wait really waits.
    std::string go = dir.file("go");
    RunOptions options;
    options.timeout_seconds = 20;
    RunResult r = run_kelp("sh -c 'while [ ! -e " + go + " ]; do sleep 0.01; done; sleep 0.2; echo late' & " +
                               "touch " + go + "; wait; " + print_args + " after",
                           options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(after_banner(r), "late\n<after>\n");
    EXPECT_EQ(r.err, "");
}

TEST(HostJobs, WaitTakesTheStatusOfTheNewestJob)
{
    // The newest job is the one started last: 3 then 4 gives 4, and 4 then 3 gives 3, so neither
    // the higher status nor the first job decides.
    EXPECT_EQ(run_kelp("sh -c 'exit 3' & sh -c 'exit 4' & wait").exit_status, 4);
    EXPECT_EQ(run_kelp("sh -c 'exit 4' & sh -c 'sleep 0.1; exit 3' & wait").exit_status, 3);
    // Reaped before `wait` by the shell itself, its status is still known.
    EXPECT_EQ(run_kelp("sh -c 'exit 5' & sleep 0.2; wait").exit_status, 5);
    // A background job does not set the status; wait without jobs gives 0.
    EXPECT_EQ(run_kelp("false; sh -c 'exit 6' &").exit_status, 1);
    EXPECT_EQ(run_kelp("false; wait").exit_status, 0);
}

TEST(HostJobs, JobThatCannotBeWaitedForIsReported)
{
    // With SIGCHLD ignored the system reaps the job itself.
    RunResult r = run({program("ignore_sigchld"), KELP_BINARY, "-p", SANDBOX_SO, "-c",
                       "true & wait"});
    // An ignored signal stays ignored across exec, so the helper can set this up before it becomes
    // kelp. The number in the message differs from run to run and is left open.
    EXPECT_THAT(r.err, MatchesRegex("kelp: wait: [0-9]+: No child processes\n"));
    EXPECT_EQ(r.exit_status, 127);
}

// ---------------------------------------------------------------------------
// Plug-ins and options

TEST(HostPlugins, UnusablePluginIsAnErrorNamingThePath)
{
    RunResult absent = run({KELP_BINARY, "-p", "/nonexistent/plugin.so", "-c", "true"});
    EXPECT_EQ(absent.exit_status, 1);
    EXPECT_THAT(absent.err, HasSubstr("kelp: cannot load plug-in /nonexistent/plugin.so"));
    // The missing banner shows that kelp gave up before initialising a plug-in.
    EXPECT_EQ(absent.out, "");

    // A library that loads without trouble but does not export kelp_module, so this reaches the
    // check after loading, not the load error above.
    const char *libm = "/lib/x86_64-linux-gnu/libm.so.6";
    RunResult no_module = run({KELP_BINARY, "-p", libm, "-c", "true"});
    EXPECT_EQ(no_module.exit_status, 1);
    EXPECT_EQ(no_module.err, std::string("kelp: plug-in ") + libm + " has no kelp_module\n");
}

TEST(HostPlugins, PluginsLoadInOrderBeforeAnyInit)
{
    // The loader hands out the same library for the same path, yet each -p leads to an init of its
    // own, hence two banners.
    RunResult twice = run({KELP_BINARY, "-p", SANDBOX_SO, "-p", SANDBOX_SO, "-c", print_args + " x"});
    EXPECT_EQ(twice.out, std::string(banner) + banner + "<x>\n");
    EXPECT_EQ(twice.exit_status, 0);

    // The first unusable one in command-line order is named, and nothing
    // was initialised.
    RunResult r = run({KELP_BINARY, "-p", SANDBOX_SO, "-p", "/nonexistent/first.so", "-p",
                       "/nonexistent/second.so", "-c", "true"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_THAT(r.err, HasSubstr("/nonexistent/first.so"));
    EXPECT_THAT(r.err, Not(HasSubstr("second")));
    // The first plug-in is a good one, but its banner is missing: all are loaded before the first
    // init, so one bad path stops the start without half the plug-ins running.
    EXPECT_EQ(r.out, "");
}

TEST(HostPlugins, DefaultPluginIsTheOneBesideTheBinary)
{
    // With no -p, the banner can only come from a plug-in that kelp found by itself.
    RunResult r = run({KELP_BINARY, "-c", print_args + " x"});
    EXPECT_EQ(r.out, std::string(banner) + "<x>\n");
}

TEST(HostOptions, HelpExplainsUsage)
{
    RunResult r = run({KELP_BINARY, "--help"});
    EXPECT_EQ(r.exit_status, 0);
    for (const char *word : {"Usage: kelp", "-p PLUGIN", "-c LINE", "SCRIPT", "exit [STATUS]",
                             "cd [DIR]", "wait", "&", "kelp> "})
        EXPECT_THAT(r.out, HasSubstr(word));
    EXPECT_EQ(run({KELP_BINARY, "-h"}).out, r.out);
}

TEST(HostOptions, BadUsageEndsWithStatus2)
{
    // Each row needs at least one argument, since args[0] labels the failures. In the last row -x
    // follows an operand, so it counts as a second operand and not as an unknown option.
    struct {
        std::vector<std::string> args;
        const char *err;
    } cases[] = {
        {{"-x"}, "kelp: unknown option: -x\n"},
        {{"--bogus"}, "kelp: unknown option: --bogus\n"},
        {{"-c"}, "kelp: option requires an argument: -c\n"},
        {{"-p"}, "kelp: option requires an argument: -p\n"},
        {{"-c", "true", "script"}, "kelp: too many arguments\n"},
        // Options end at the first operand.
        {{"script", "-x"}, "kelp: too many arguments\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = {KELP_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = run(argv);
        EXPECT_EQ(r.exit_status, 2) << c.args[0];
        // Looks for the message anywhere in the error output, so further text around it does not
        // fail the test.
        EXPECT_THAT(r.err, HasSubstr(c.err)) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
    }
}

// ---------------------------------------------------------------------------
// On a terminal

// kelp on the slave side of a pseudo-terminal, as its controlling terminal.
class TerminalSession {
public:
    // Forks a child that makes the slave its controlling terminal and becomes kelp, while the
    // parent keeps the master.
    TerminalSession()
    {
        int slave = -1;
        termios initial;
        memset(&initial, 0, sizeof initial);
        if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        // Read before the fork, so kelp cannot have changed anything yet; the tests compare later
        // settings with these.
        tcgetattr(slave, &initial_);
        pid_ = fork();
        if (pid_ == 0) {
            // Only a session leader without a terminal can take one with TIOCSCTTY, so this comes
            // first. It also makes the child the leader of a new process group, so its pid serves
            // as the group's number in kill.
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
            // If openpty returned one of the three standard descriptors, closing it would undo the
            // dup2 calls above.
            if (slave > 2)
                close(slave);
            // If kelp held the master too, the terminal would not hang up when the test closes its
            // end.
            close(master_);
            setenv("TERM", "dumb", 1);
            execl(KELP_BINARY, KELP_BINARY, "-p", SANDBOX_SO, static_cast<char *>(nullptr));
            // Reached only when execl fails; _exit leaves without running the test process's exit
            // handlers or writing its buffers twice.
            _exit(127);
        }
        // While the parent had a slave open, reading the master would not report an end after kelp
        // is gone.
        close(slave);
        // exit_status reads until nothing is left, which would block for ever on a blocking
        // descriptor.
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }

    ~TerminalSession()
    {
        // exit_status sets pid_ to -1 once it has collected the child, so no signal goes to a
        // number that may belong to another process by then.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
    }

    // Reads until `text` has appeared after what earlier waits consumed;
    // false after the time limit or the end of the output.
    bool wait_for(const std::string &text, double seconds = 10)
    {
        // One deadline for the whole call, so output that trickles in does not extend the wait.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            // Searches before reading, because an earlier read may already have brought the text
            // in. Starting at consumed_ lets a test wait for the same prompt again and again
            // without finding the old one.
            size_t found = output_.find(text, consumed_);
            if (found != std::string::npos) {
                consumed_ = found + text.size();
                return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0)
                return false;
            pollfd p = {master_, POLLIN, 0};
            // A time-out or an interrupted poll goes round again, and the check of the time left
            // ends the loop.
            if (poll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            char buf[4096];
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0)
                return false; // every slave closed: kelp has ended
            // Adding to the whole output means a text split between two reads is still found.
            output_.append(buf, static_cast<size_t>(n));
        }
    }

    // A failed ASSERT leaves only this function, not the test that called it; the wait that
    // follows then has nothing to find.
    void send(const std::string &text) { ASSERT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size())); }

    termios attributes() const
    {
        termios now;
        memset(&now, 0, sizeof now);
        // On Linux, asking the master gives the settings of the slave, so no slave has to be kept
        // open for this.
        tcgetattr(master_, &now);
        return now;
    }

    // The exit status of kelp, or -1 when it has not ended in time.
    int exit_status(double seconds = 10)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // Marks the child as collected, for the destructor. Ask for the status once per
                // session, as the last step.
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            char buf[4096];
            // Empties the terminal's buffer so that kelp cannot block on writing while it ends.
            // What is read here is thrown away and does not show up in output().
            while (read(master_, buf, sizeof buf) > 0) {
            }
            usleep(10000);
        }
        return -1;
    }

    // Also the number of kelp's process group, and -1 after exit_status has succeeded.
    pid_t pid() const { return pid_; }
    const termios &initial() const { return initial_; }
    const std::string &output() const { return output_; }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    termios initial_;
    std::string output_;
    // The index in output_ just past the last match; text before it is not searched again.
    size_t consumed_ = 0;
};

TEST(HostTerminal, PromptSurvivesCtrlCWhileProgramsDieOfIt)
{
    TerminalSession kelp;
    ASSERT_TRUE(kelp.wait_for("Plugin 'sandbox' initialized...\r\n")) << kelp.output();
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();

    // A negative number signals the whole process group, as the terminal does for Ctrl-C.
    kill(-kelp.pid(), SIGINT);
    kelp.send(print_args + " still here\n");
    // The angle brackets tell the program's output from the echo of the typed line, and the
    // terminal turns each newline into \r\n.
    ASSERT_TRUE(kelp.wait_for("<still>\r\n<here>\r\n")) << kelp.output();
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();

    // A program in the foreground gets the default action and dies.
    kelp.send(program("sleeper") + "\n");
    ASSERT_TRUE(kelp.wait_for("\n")); // the echo of the line
    // Once its pid has appeared, the sleeper is running, so the signal cannot arrive while the
    // shell is still starting it.
    ASSERT_TRUE(kelp.wait_for("\r\n")) << kelp.output(); // the sleeper's pid
    kill(-kelp.pid(), SIGINT);
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send("exit\n");
    // A bare exit hands on the status of the killed program: SIGINT is 2, so 130.
    EXPECT_EQ(kelp.exit_status(), 128 + SIGINT);
}

TEST(HostTerminal, AttributesAreRestoredAfterAProgramLeavesRawMode)
{
    TerminalSession kelp;
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send(program("tty_raw") + "\n");
    // A newline without \r proves that raw mode was on, as output processing would have added one.
    // The echoed command line, which ends in raw\r\n, cannot match by mistake.
    ASSERT_TRUE(kelp.wait_for("raw\n")) << kelp.output();
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();

    // The line editor has its own mode while it reads; the speed is none of
    // its business and shows whose attributes are on the terminal.
    termios now = kelp.attributes();
    EXPECT_EQ(cfgetospeed(&now), cfgetospeed(&kelp.initial()));
    EXPECT_EQ(cfgetispeed(&now), cfgetispeed(&kelp.initial()));

    // Once the line is read, the editor hands back the shell's attributes,
    // which a program sees.
    kelp.send("stty -a\n");
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    size_t report = kelp.output().find("speed ");
    // Stops here when stty printed nothing, because substr would throw on npos.
    ASSERT_NE(report, std::string::npos) << kelp.output();
    std::string settings = kelp.output().substr(report);
    // stty shows a flag that is off with a minus sign before it. Asking for a blank or newline in
    // front rejects -echo, and the character after it rejects longer names such as echoe.
    for (const char *flag : {"icanon", "echo", "isig", "opost", "icrnl"})
        EXPECT_THAT(settings, ContainsRegex(std::string("[ \n]") + flag + "[ \r]")) << flag;
    // 38400 is the speed that a new Linux pseudo-terminal starts with.
    EXPECT_THAT(settings, HasSubstr("speed 38400 baud"));
    kelp.send("exit 0\n");
    EXPECT_EQ(kelp.exit_status(), 0);
}

} // namespace
