// The kelp host: word splitting, commands, built-ins, programs and jobs,
// plug-in loading, and its life on a terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "messages.h"
#include "process.h"
#include "reachable.h"
#include "session.h"

using testing::ContainsRegex;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;
using testing_support::banner;
using testing_support::dies_within;
using testing_support::in_terminal_foreground;
using testing_support::is_stopped;
using testing_support::stat_numbers;
using testing_support::process_state;
using testing_support::Terminal;
using testing_support::under_shell;
using testing_support::wait_until;
using testing_support::program;
using testing_support::read_file;
using testing_support::run;
using testing_support::run_kelp;
using testing_support::ReachableCopies;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

const std::string print_args = program("print_args");

// Output of kelp after the banner; fails the test if the banner is missing.
std::string after_banner(const RunResult &r)
{
    EXPECT_EQ(r.out.rfind(banner, 0), 0u) << r.out;
    return r.out.substr(std::min(r.out.size(), strlen(banner)));
}


RunResult run_kelp_input(const std::string &input, std::vector<std::string> args = {})
{
    std::vector<std::string> argv = {KELP_BINARY, "-p", SANDBOX_SO};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.input = input;
    options.timeout_seconds = 30;
    return run(argv, options);
}

// ---------------------------------------------------------------------------
// Word splitting and quoting

struct SplitCase {
    const char *name;
    const char *words;    // the line after the print_args command word
    const char *expected; // print_args's output
};

void PrintTo(const SplitCase &c, std::ostream *os)
{
    *os << c.name;
}

class HostWords : public testing::TestWithParam<SplitCase> {};

TEST_P(HostWords, SplitsLikeAPosixShell)
{
    const SplitCase &c = GetParam();
    RunResult r = run_kelp(print_args + " " + c.words);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(after_banner(r), c.expected) << "line: " << c.words;
}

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
        SplitCase{"quoted_expansions_stay", "'$HOME' \"*\" \\~ a\\$b '~'", "<$HOME>\n<*>\n<~>\n<a$b>\n<~>\n"},
        SplitCase{"quoted_operators_are_words", "'|' \">\" \\< 2'>'x \"2>\" '2>&1' a\\|b",
                  "<|>\n<>>\n<<>\n<2>x>\n<2>>\n<2>&1>\n<a|b>\n"}),
    [](const testing::TestParamInfo<SplitCase> &info) { return std::string(info.param.name); });

// A quote goes on over the next lines; one still open at the end of the
// input is an error, and nothing of its command runs.
TEST(HostLines, UnterminatedQuoteAtTheEndRunsNothingOfItsCommand)
{
    for (const char *bad : {"'abc", "\"abc", "ok 'x", "a\"b\\\"", "'a'\"b"}) {
        RunResult r = run_kelp_input(print_args + " before\n" + print_args + " first; " +
                                     print_args + " " + bad + "\n" + print_args + " next\n");
        EXPECT_EQ(r.err, "kelp: unterminated quote\n") << bad;
        EXPECT_EQ(after_banner(r), "<before>\n") << bad;
        EXPECT_EQ(r.exit_status, 2) << bad;
    }
}

TEST(HostLines, SemicolonsSeparateCommands)
{
    RunResult r = run_kelp(print_args + " a;" + print_args + " b ; " + print_args + " c;");
    EXPECT_EQ(after_banner(r), "<a>\n<b>\n<c>\n");
    EXPECT_EQ(r.err, "");

    // A syntax error ends a shell that is not interactive, as in sh: the
    // lines after it do not run.
    for (const char *bad : {"; x", "x;;y", "&", "x & & y"}) {
        RunResult s = run_kelp_input(print_args + " before\n" + bad + "\n" + print_args + " after\n");
        EXPECT_THAT(s.err, MatchesRegex("kelp: syntax error near '[;&]'\n")) << bad;
        EXPECT_EQ(after_banner(s), "<before>\n") << bad;
        EXPECT_EQ(s.exit_status, 2) << bad;
    }
}

TEST(HostLines, CommentsAndBlankLinesRunNothing)
{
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
    write_file(script, "# setup\n" + print_args + " one\n" + print_args + " 'two words'\nexit 4\n" +
                           print_args + " never\n");
    RunResult r = run({KELP_BINARY, "-p", SANDBOX_SO, script});
    EXPECT_EQ(after_banner(r), "<one>\n<two words>\n");
    EXPECT_EQ(r.exit_status, 4);

}

TEST(HostInput, InputThatCannotBeReadIsAnErrorWithTheSystemText)
{
    TempDir dir;
    std::string unreadable = dir.file("unreadable");
    write_file(unreadable, print_args + " never\n");
    chmod(unreadable.c_str(), 0600);
    chmod(dir.path().c_str(), 0755);
    const std::string kelp = std::string(KELP_BINARY) + " -p " + SANDBOX_SO;
    struct Case {
        const char *name;
        std::vector<std::string> argv;
        std::string err;
    };
    std::vector<Case> cases = {
        {"absent script", {KELP_BINARY, "-p", SANDBOX_SO, dir.file("absent")},
         "kelp: " + dir.file("absent") + ": No such file or directory\n"},
        {"script is a directory", {KELP_BINARY, "-p", SANDBOX_SO, dir.path()},
         "kelp: " + dir.path() + ": Is a directory\n"},

        {"standard input is a directory", {"sh", "-c", "exec " + kelp + " <" + dir.path()},
         "kelp: standard input: Is a directory\n"},
    };
    // Root reads any file: the unreadable script is for another user.
    ReachableCopies const copies;
    if (geteuid() == 0)
        cases.push_back({"unreadable script",
                         {program("as_user"), "65534", copies.kelp(), "-p", copies.plugin(), unreadable},
                         "kelp: " + unreadable + ": Permission denied\n"});
    for (const auto &c : cases) {
        RunResult r = run(c.argv);
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.exit_status, 1) << c.name;
        EXPECT_THAT(r.out, Not(HasSubstr("<never>"))) << c.name;
    }
}

// A line too long for the memory the shell may have: at every limit under
// which kelp starts, it either says it is out of memory and ends with 1,
// having run the lines before, or runs the whole script. The limits rise
// from too little to start to enough for the whole script.
TEST(HostInput, OutOfMemoryWhileReadingIsReported)
{
#ifdef SANDBOX_SANITIZED
    GTEST_SKIP() << "the sanitizers need far more address space than the limits used here";
#else
    TempDir dir;
    std::string script = dir.file("long.kelp");
    std::string text = print_args + " before\n# " + std::string(400 * 1024, 'x') + "\n" +
                       print_args + " after\n";
    write_file(script, text);
    const std::string kelp = std::string(KELP_BINARY) + " -p " + SANDBOX_SO;
    // kelp may end before it has read all of its input.
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    for (bool from_stdin : {false, true}) {
        const char *source = from_stdin ? "stdin" : "script";
        int reported = 0;
        bool whole = false;
        for (int kib = 4000; kib <= 64 * 1024 && !whole; kib += 250) {
            RunOptions options;
            if (from_stdin)
                options.input = text;
            std::string command = "trap - PIPE; ulimit -v " + std::to_string(kib) + "; exec " +
                                  kelp + (from_stdin ? "" : " " + script);
            RunResult r = run({"sh", "-c", command}, options);
            std::string where = std::string(source) + ", " + std::to_string(kib) + " KiB: " + r.err;
            if (r.out.rfind(banner, 0) != 0)
                continue; // too little memory to start at all
            if (r.err.empty()) {
                EXPECT_EQ(r.out, std::string(banner) + "<before>\n<after>\n") << where;
                EXPECT_EQ(r.exit_status, 0) << where;
                whole = true;
            } else {
                EXPECT_EQ(r.err, "kelp: out of memory\n") << where;
                EXPECT_EQ(r.out, std::string(banner) + "<before>\n") << where;
                EXPECT_EQ(r.exit_status, 1) << where;
                ++reported;
            }
        }
        EXPECT_TRUE(whole) << source;
        // Else no limit fell between starting and fitting the line.
        EXPECT_GT(reported, 0) << source;
    }
    sigaction(SIGPIPE, &previous, nullptr);
#endif
}

TEST(HostInput, StandardInputLeavesTheRestForThePrograms)
{
    // The shell reads no further than its own line, so the program it runs
    // reads the next one, and the shell goes on after what it took, as in
    // sh: from a pipe, and from a file (read through a description of the
    // shell's own, or whole where the shared one is open for writing),
    // also from the first part of a pipeline.
    const char *const inputs[] = {"pipe", "<", "<>"};
    const char *const placements[] = {"%s", "%s | /bin/cat", "%s; " "/bin/true"};
    for (const char *input : inputs) {
        for (const char *placement : placements) {
            std::string line = placement;
            line.replace(line.find("%s"), 2, "sh -c 'read x; echo got $x'");
            std::string const text = line + "\nfor the child\n" + print_args + " after\n";
            RunResult r;
            if (std::string(input) == "pipe") {
                r = run_kelp_input(text);
            } else {
                TempDir dir;
                write_file(dir.file("script"), text);
                r = run({"sh", "-c",
                         std::string("exec \"$@\" ") + input + " " + dir.file("script"), "sh",
                         KELP_BINARY, "-p", SANDBOX_SO});
            }
            std::string const what = std::string(input) + ", " + line;
            EXPECT_EQ(after_banner(r), "got for the child\n<after>\n") << what;
            EXPECT_EQ(r.err, "") << what;
        }
    }
}

// The shell leaves a file on standard input where it stopped reading, for
// whoever reads it next.
TEST(HostInput, AFileOnStandardInputIsLeftAfterTheLastLineRun)
{
    TempDir dir;
    write_file(dir.file("script"), print_args + " in\nexit 4\nrest\n");
    RunResult r = run({"sh", "-c", "{ \"$@\"; echo $?; cat; } < " + dir.file("script"), "sh",
                       KELP_BINARY, "-p", SANDBOX_SO});
    EXPECT_EQ(after_banner(r), "<in>\n4\nrest\n");
}

// The number of the system call that pid is blocked in, or -1 while it runs
// (or once it is gone).
long blocked_in(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    if (!(in >> number))
        return -1;
    return number;
}

// A program sets O_NONBLOCK on the pipe kelp reads its commands from (the
// flag belongs to the description they share): kelp still waits for its
// next line, and reads it whole.
TEST(HostInput, ANonBlockingInputDoesNotEndTheShell)
{
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    testing_support::Session kelp({KELP_BINARY, "-p", SANDBOX_SO}, feed[0]);
    close(feed[0]);
    std::string const first = program("set_nonblocking") + "; " + print_args + " ready\n";
    ASSERT_EQ(write(feed[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
    ASSERT_TRUE(kelp.wait_for_out("<ready>\n")) << kelp.out() << kelp.err();
    // Nothing more to read: kelp must wait (in read or in poll), not end.
    EXPECT_TRUE(wait_until([&] {
        long const call = blocked_in(kelp.pid());
        return testing_support::is_dead(kelp.pid()) || call == 0 || call == 7;
    }, 10));
    ASSERT_FALSE(testing_support::is_dead(kelp.pid())) << kelp.err();
    // A line that comes in two parts is one line.
    std::string const half = print_args + " one ";
    ASSERT_EQ(write(feed[1], half.data(), half.size()), static_cast<ssize_t>(half.size()));
    EXPECT_TRUE(wait_until([&] { return blocked_in(kelp.pid()) == 7 || blocked_in(kelp.pid()) == 0; }, 10));
    std::string const rest = "line\nexit 3\n";
    ASSERT_EQ(write(feed[1], rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    close(feed[1]);
    EXPECT_EQ(kelp.exit_status(), 3) << kelp.err();
    EXPECT_EQ(kelp.out(), std::string(banner) + "nonblocking\n<ready>\n<one>\n<line>\n");
    EXPECT_EQ(kelp.err(), "");
}

// kelp's own descriptors are 10 and above: under a descriptor limit that
// leaves it few or none of them, what it cannot do is reported with the
// cause, "Too many open files", and never as "Invalid argument" (which is
// what the kernel answers for a copy asked above the limit).
TEST(HostLimits, ADescriptorLimitIsReportedAsTheCause)
{
    bool started = false;
    for (int limit = 10; limit <= 24; ++limit) {
        RunResult r = run({"sh", "-c", "ulimit -n " + std::to_string(limit) + " && exec \"$@\"", "sh",
                           KELP_BINARY, "-p", SANDBOX_SO, "-c",
                           print_args + " a | /bin/cat; " + print_args + " b > /dev/null"});
        std::string const what = "limit " + std::to_string(limit) + ": " + r.err;
        if (limit == 10) {
            // Not one descriptor of its own.
            EXPECT_EQ(r.err, "kelp: cannot make a pipe: Too many open files\n") << what;
            EXPECT_EQ(r.exit_status, 1) << what;
        }
        for (const std::string &line : testing_support::lines(r.err))
            EXPECT_THAT(line, testing::EndsWith(": Too many open files")) << what;
        started = started || r.err.empty();
    }
    EXPECT_TRUE(started) << "not even 24 descriptors were enough";
}

TEST(HostInput, CommandTextMayHoldSeveralLines)
{
    RunResult r = run_kelp(print_args + " a\n" + print_args + " 'b\n" + print_args + " c'\n" +
                           print_args + " d");
    EXPECT_EQ(after_banner(r), "<a>\n<b\n" + print_args + " c>\n<d>\n");
    EXPECT_EQ(r.err, "");
}

// ---------------------------------------------------------------------------
// Built-ins

TEST(HostBuiltins, ExitEndsTheShellWithItsStatus)
{
    struct {
        const char *line;
        int status;
        const char *err;
    } cases[] = {
        {"exit 3", 3, ""},
        {"exit 3; echo never", 3, ""},
        {"false; exit", 1, ""},
        {"exit 256", 0, ""},
        {"exit abc", 2, "kelp: exit: Illegal number: abc\n"},
        {"exit -1; exit 3", 2, "kelp: exit: Illegal number: -1\n"},
        {"exit 2147483648", 2, "kelp: exit: Illegal number: 2147483648\n"},
        {"exit 1x", 2, "kelp: exit: Illegal number: 1x\n"},
        {"exit ''", 2, "kelp: exit: Illegal number: \n"},
        {"exit +3", 3, ""},
        {"exit 2147483647", 255, ""},
        {"exit 1 2; exit 5", 5, "kelp: exit: too many arguments\n"},
    };
    for (const auto &c : cases) {
        RunResult r = run_kelp(c.line);
        EXPECT_EQ(r.exit_status, c.status) << c.line;
        EXPECT_EQ(r.err, c.err) << c.line;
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
    RunResult to_home = run_kelp("cd /; cd; pwd", home);
    EXPECT_EQ(after_banner(to_home), dir.path() + "\n");

    RunResult bad = run_kelp("cd " + dir.file("absent") + "; pwd");
    EXPECT_EQ(bad.err, "kelp: cd: " + dir.file("absent") + ": No such file or directory\n");
    EXPECT_NE(after_banner(bad), dir.file("absent") + "\n");
}

// ---------------------------------------------------------------------------
// Programs and exit status

TEST(HostPrograms, FailureToExecuteIsReportedWithTheSystemText)
{
    RunResult r = run_kelp("sandboxes");
    EXPECT_EQ(r.err, "kelp: sandboxes: No such file or directory\n");
    EXPECT_EQ(r.exit_status, 127);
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
        // A plug-in's command sets 0, whatever became of its program.
        {"false; sandbox", 0},
        {"false; sandbox /bin/false", 0},
        {"false; sandbox -C write /bin/echo hi", 0},
        {"false; cd /", 0},
        {"true; cd /nonexistent", 1},
        {"true; cd / /", 1},
        {"true; exit 1 2", 1},
        // Syntax errors.
        {"true; 'x", 2},
        {"true\n;", 2},
        {"true\n&", 2},
        {"true\nx;;y", 2},
        {"'x\ntrue", 2}, // the quote runs to the end
        {"true\n'x", 2},
        {"false\n'x'", 127},
        {"", 0},
    };
    for (const auto &c : cases) {
        RunResult r = run_kelp(c.line);
        EXPECT_EQ(r.exit_status, c.status) << c.line << "\n" << r.err;
    }
}

TEST(HostPrograms, PluginSeesItsCommandsFirstAndDeclinesOthers)
{
    RunResult r = run_kelp("sandbox; " + print_args + " sandbox");
    EXPECT_THAT(r.err, HasSubstr(testing_support::usage_text));
    EXPECT_EQ(after_banner(r), "<sandbox>\n");
}

// ---------------------------------------------------------------------------
// Background jobs

TEST(HostJobs, BackgroundJobRunsWhileTheShellGoesOnAndWaitWaits)
{
    // The job can only end after the shell has gone on to the next command;
    // had the shell waited for it, the run would time out.
    TempDir dir;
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

// sh code that creates `mine`, then waits (a bounded while) for `theirs`
// and says whether it came.
std::string rendezvous(const std::string &mine, const std::string &theirs, const char *name)
{
    return "touch " + mine + "; i=0; while [ ! -e " + theirs + " ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done; " +
           "if [ -e " + theirs + " ]; then echo " + name + " met; else echo " + name + " alone; fi";
}

TEST(HostJobs, PluginCommandsRunInTheBackgroundSideBySide)
{
    // Each program waits for the other to have started: run one after the
    // other, both would say "alone". The second is killed when it removes
    // the first one's file.
    TempDir dir;
    std::string a = dir.file("a"), b = dir.file("b");
    RunResult r = run_kelp("sandbox -- sh -c '" + rendezvous(a, b, "first") + "' & " +
                           "sandbox -C unlinkat -- sh -c '" + rendezvous(b, a, "second") +
                           "; rm " + a + "' & wait; " + print_args + " after");
    std::string out = after_banner(r);
    EXPECT_THAT(out, HasSubstr("first met\n"));
    EXPECT_THAT(out, HasSubstr("second met\n"));
    EXPECT_THAT(out, testing::EndsWith("<after>\n")); // after both: wait waited
    EXPECT_EQ(r.err, testing_support::kill_report("unlinkat"));
    EXPECT_TRUE(testing_support::file_exists(a));
    EXPECT_EQ(r.exit_status, 0);
}

TEST(HostJobs, BackgroundCommandRunsWholeInAChildOfTheShell)
{
    TempDir dir;
    // A built-in in the background changes nothing in the shell itself.
    RunResult cd = run_kelp("cd " + dir.path() + " & wait; pwd");
    EXPECT_NE(after_banner(cd), dir.path() + "\n");
    EXPECT_EQ(cd.exit_status, 0);
    RunResult exit = run_kelp("exit 3 & wait; " + print_args + " still here");
    EXPECT_EQ(after_banner(exit), "<still>\n<here>\n");
    EXPECT_EQ(run_kelp("exit 3 & wait").exit_status, 3);
    // A program that cannot run is reported by the job.
    RunResult missing = run_kelp("sandboxes & wait");
    EXPECT_EQ(missing.err, "kelp: sandboxes: No such file or directory\n");
    EXPECT_EQ(missing.exit_status, 127);
}

// While a background job may be running a plug-in's command, the shell
// cannot be traced or have its memory written by a program of the same
// user, such as the one running under the sandbox; once the jobs are done it
// can again. kelp runs as an unprivileged user here: root may always.
TEST(HostJobs, ShellIsNotDumpableWhileABackgroundPluginCommandRuns)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become an unprivileged user";
    ReachableCopies const copies({"ancestor_mem"});
    TempDir dir;
    chmod(dir.path().c_str(), 0777);
    std::string go = dir.file("go");
    const std::string probe = copies.program("ancestor_mem");
    const std::string hold =
        "sandbox -- sh -c 'i=0; while [ ! -e " + go + " ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done' & ";
    // The sandboxed program looks at its grandparent: its parent is the
    // shell's child that runs the command. Supervised without ptrace, it
    // lives in a pid namespace of its own, where no ancestor beyond its
    // parent has a pid at all. It runs beside the shell's next probe, so
    // it writes to a file of its own.
    std::string const beside = dir.file("beside");
    RunResult r = run({program("as_user"), "65534", copies.kelp(), "-p", copies.plugin(), "-c",
                       probe + "; " + hold + probe + "; sandbox " + probe + " 2 >" + beside +
                           " & " + probe + "; touch " + go + "; wait; " + probe});
    EXPECT_EQ(after_banner(r), "ancestor memory: open\n"
                               "ancestor memory: Permission denied\n"
                               "ancestor memory: Permission denied\n"
                               "ancestor memory: open\n");
    EXPECT_EQ(read_file(beside), "ancestor memory: no such ancestor\n");
    EXPECT_EQ(r.err, "");

    // A job that no plug-in took gives the protection up while it still
    // runs: the shell learns it at one of its next commands.
    std::string line = "sh -c 'i=0; while [ ! -e " + go + "2 ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done' & ";
    for (int i = 0; i < 100; ++i)
        line += "sleep 0.01; " + probe + "; ";
    line += "touch " + go + "2; wait";
    RunResult plain = run({program("as_user"), "65534", copies.kelp(), "-p", copies.plugin(), "-c", line});
    EXPECT_THAT(plain.out, HasSubstr("ancestor memory: open\n"));
}

TEST(HostJobs, WaitTakesTheStatusOfTheNewestJob)
{
    EXPECT_EQ(run_kelp("sh -c 'exit 3' & sh -c 'exit 4' & wait").exit_status, 4);
    EXPECT_EQ(run_kelp("sh -c 'exit 4' & sh -c 'sleep 0.1; exit 3' & wait").exit_status, 3);
    // Reaped before `wait` by the shell itself, its status is still known.
    EXPECT_EQ(run_kelp("sh -c 'exit 5' & sleep 0.2; wait").exit_status, 5);
    // A background job does not set the status; wait without jobs gives 0.
    EXPECT_EQ(run_kelp("false; sh -c 'exit 6' &").exit_status, 1);
    EXPECT_EQ(run_kelp("false; wait").exit_status, 0);
    // A plug-in's command in the background ends with 0 too.
    EXPECT_EQ(run_kelp("sh -c 'exit 4' & sandbox /bin/false & wait").exit_status, 0);
}

TEST(HostJobs, JobThatCannotBeWaitedForIsReported)
{
    // With SIGCHLD ignored the system reaps the job itself.
    RunResult r = run({program("ignore_sigchld"), KELP_BINARY, "-p", SANDBOX_SO, "-c",
                       "true & wait"});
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
    EXPECT_EQ(absent.out, "");

    const char *libm = "/lib/x86_64-linux-gnu/libm.so.6";
    RunResult no_module = run({KELP_BINARY, "-p", libm, "-c", "true"});
    EXPECT_EQ(no_module.exit_status, 1);
    EXPECT_EQ(no_module.err, std::string("kelp: plug-in ") + libm + " has no kelp_module\n");
}

TEST(HostPlugins, PluginsLoadInOrderBeforeAnyInit)
{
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
    EXPECT_EQ(r.out, "");
}

TEST(HostPlugins, DefaultPluginIsTheOneBesideTheBinary)
{
    RunResult r = run({KELP_BINARY, "-c", print_args + " x"});
    EXPECT_EQ(r.out, std::string(banner) + "<x>\n");
}

TEST(HostOptions, HelpExplainsUsage)
{
    RunResult r = run({KELP_BINARY, "--help"});
    EXPECT_EQ(r.exit_status, 0);
    for (const char *word : {"Usage: kelp", "-p PLUGIN", "-c LINE", "SCRIPT", "exit [STATUS]",
                             "cd [DIR]", "wait", "&", "kelp> ", "`|`", "2>>", "N>&M", "jobs",
                             "fg [JOB]", "bg [JOB]", "job control", "&&", "<<WORD", "export",
                             "unset", "type", "history", "cd -", "-q", "kill", "%+"})
        EXPECT_THAT(r.out, HasSubstr(word));
    EXPECT_EQ(run({KELP_BINARY, "-h"}).out, r.out);
}

TEST(HostOptions, BadUsageEndsWithStatus2)
{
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
        EXPECT_THAT(r.err, HasSubstr(c.err)) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
    }
}

// ---------------------------------------------------------------------------
// On a terminal

// kelp on the slave side of a pseudo-terminal, as its controlling terminal,
// with `home` as its HOME (by default a fresh directory of its own).
class TerminalSession {
public:
    explicit TerminalSession(const std::string &home = "")
    {
        std::string const home_dir = home.empty() ? own_home_.path() : home;
        int slave = -1;
        termios initial;
        memset(&initial, 0, sizeof initial);
        if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        tcgetattr(slave, &initial_);
        pid_ = fork();
        if (pid_ == 0) {
            testing_support::attach_to_terminal(slave);
            if (slave > 2)
                close(slave);
            close(master_);
            setenv("TERM", "dumb", 1);
            setenv("HOME", home_dir.c_str(), 1);
            execl(KELP_BINARY, KELP_BINARY, "-p", SANDBOX_SO, static_cast<char *>(nullptr));
            _exit(127);
        }
        close(slave);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }

    ~TerminalSession()
    {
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
        return testing_support::wait_for_text(output_, consumed_, text, seconds, [this](int ms) {
            pollfd p = {master_, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0)
                return true;
            char buf[4096];
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0)
                return false; // every slave closed: kelp has ended
            output_.append(buf, static_cast<size_t>(n));
            return true;
        });
    }

    void send(const std::string &text) { ASSERT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size())); }

    termios attributes() const
    {
        termios now;
        memset(&now, 0, sizeof now);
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
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            char buf[4096];
            while (read(master_, buf, sizeof buf) > 0) {
            }
            usleep(10000);
        }
        return -1;
    }

    pid_t pid() const { return pid_; }
    const termios &initial() const { return initial_; }
    const std::string &output() const { return output_; }

private:
    TempDir own_home_;
    int master_ = -1;
    pid_t pid_ = -1;
    termios initial_;
    std::string output_;
    size_t consumed_ = 0;
};

TEST(HostTerminal, PromptSurvivesCtrlCWhileProgramsDieOfIt)
{
    TerminalSession kelp;
    ASSERT_TRUE(kelp.wait_for("Plugin 'sandbox' initialized...\r\n")) << kelp.output();
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();

    kill(-kelp.pid(), SIGINT);
    kelp.send(print_args + " still here\n");
    ASSERT_TRUE(kelp.wait_for("<still>\r\n<here>\r\n")) << kelp.output();
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();

    // A program in the foreground gets the default action and dies.
    kelp.send(program("sleeper") + "\n");
    ASSERT_TRUE(kelp.wait_for("\n")); // the echo of the line
    ASSERT_TRUE(kelp.wait_for("\r\n")) << kelp.output(); // the sleeper's pid
    kelp.send("\x03"); // to the terminal's foreground group: the program's
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send("exit\n");
    EXPECT_EQ(kelp.exit_status(), 128 + SIGINT);
}

TEST(HostTerminal, AttributesAreRestoredAfterAProgramLeavesRawMode)
{
    TerminalSession kelp;
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send(program("tty_raw") + "\n");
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
    ASSERT_NE(report, std::string::npos) << kelp.output();
    std::string settings = kelp.output().substr(report);
    for (const char *flag : {"icanon", "echo", "isig", "opost", "icrnl"})
        EXPECT_THAT(settings, ContainsRegex(std::string("[ \n]") + flag + "[ \r]")) << flag;
    EXPECT_THAT(settings, HasSubstr("speed 38400 baud"));
    kelp.send("exit 0\n");
    EXPECT_EQ(kelp.exit_status(), 0);
}

// The keys that end or suspend a program leave the shell at its prompt
// alone; Ctrl-C throws away the line being typed.
TEST(HostTerminal, KeysAtThePromptLeaveTheShellRunning)
{
    TerminalSession kelp;
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send("\x1c"); // Ctrl-\ (quit)
    kelp.send("\x1a"); // Ctrl-Z (stop)
    kelp.send(print_args + " alive\n");
    ASSERT_TRUE(kelp.wait_for("<alive>\r\n")) << kelp.output();
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();

    kelp.send(print_args + " half typed");
    ASSERT_TRUE(kelp.wait_for("half typed")) << kelp.output();
    kelp.send("\x03"); // Ctrl-C
    // A fresh prompt, on a line of its own.
    ASSERT_TRUE(kelp.wait_for("\nkelp> ")) << kelp.output();
    kelp.send(print_args + " fresh\n");
    ASSERT_TRUE(kelp.wait_for("<fresh>\r\n")) << kelp.output();
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    EXPECT_THAT(kelp.output(), Not(HasSubstr("<half>")));
    kelp.send("exit 7\n");
    EXPECT_EQ(kelp.exit_status(), 7);
}

// The signals the shell catches for itself: the programs it or the sandbox
// starts get the default actions, not an ignored signal.
TEST(HostTerminal, ProgramsStartWithTheDefaultSignalActions)
{
    TerminalSession kelp;
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    for (const char *runner : {"", "sandbox "}) {
        kelp.send(std::string(runner) + "grep SigIgn /proc/self/status\n");
        ASSERT_TRUE(kelp.wait_for("SigIgn:")) << kelp.output();
        ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
        size_t at = kelp.output().rfind("SigIgn:");
        unsigned long long ignored = std::stoull(kelp.output().substr(at + 7), nullptr, 16);
        for (int sig : {SIGINT, SIGQUIT, SIGTSTP})
            EXPECT_EQ(ignored & (1ull << (sig - 1)), 0u) << runner << sigabbrev_np(sig);
    }
    kelp.send("exit 0\n");
    EXPECT_EQ(kelp.exit_status(), 0);
}

TEST(HostTerminal, CtrlCEndsASandboxedProgramAndTheShellGoesOn)
{
    TerminalSession kelp;
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send("sandbox " + program("sleeper") + "\n");
    ASSERT_TRUE(kelp.wait_for("\n")); // the echo of the line
    ASSERT_TRUE(kelp.wait_for("\r\n")) << kelp.output(); // the sleeper's pid
    kelp.send("\x03");
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send(print_args + " next\n");
    ASSERT_TRUE(kelp.wait_for("<next>\r\n")) << kelp.output();
    kelp.send("exit\n");
    EXPECT_EQ(kelp.exit_status(), 0);
}

TEST(HostTerminal, BackgroundPluginCommandIsReportedAsAJob)
{
    TerminalSession kelp;
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send("sandbox -C write /bin/echo hi &\n");
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send("wait\n");
    ASSERT_TRUE(kelp.wait_for("Killing\r\n")) << kelp.output();
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    EXPECT_THAT(kelp.output(), ContainsRegex("&\r\n\\[1\\] [0-9]+\r\n"));
    kelp.send("exit\n");
    EXPECT_EQ(kelp.exit_status(), 0);
}

TEST(HostTerminal, HistoryIsKeptAcrossSessions)
{
    TempDir home;
    {
        TerminalSession first(home.path());
        ASSERT_TRUE(first.wait_for("kelp> ")) << first.output();
        first.send(print_args + " remembered\n");
        ASSERT_TRUE(first.wait_for("<remembered>\r\n")) << first.output();
        ASSERT_TRUE(first.wait_for("kelp> ")) << first.output();
        first.send("exit\n");
        ASSERT_EQ(first.exit_status(), 0);
    }
    struct stat st;
    ASSERT_EQ(stat(home.file(".kelp_history").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    TerminalSession second(home.path());
    ASSERT_TRUE(second.wait_for("kelp> ")) << second.output();
    // Ctrl-P twice: the line before the `exit` that ended the first session.
    second.send("\x10\x10\n");
    ASSERT_TRUE(second.wait_for("<remembered>\r\n")) << second.output();
    second.send("exit\n");
    EXPECT_EQ(second.exit_status(), 0);
}

} // namespace

namespace {

// ---------------------------------------------------------------------------
// Job control, on a terminal whose session leader is a shell

// The pid a program wrote to a file, once it is there; -1 after the limit.
pid_t pid_in(const std::string &file)
{
    std::string text;
    if (!wait_until([&] { text = read_file(file); return !text.empty() && text.back() == '\n'; }, 10))
        return -1;
    return std::stoi(text);
}

// Ctrl-Z stops the program in the foreground and the prompt comes back;
// jobs, bg and fg take the stopped job.
TEST(HostJobControl, CtrlZStopsAProgramAndTheJobBuiltinsTakeIt)
{
    TempDir dir;
    std::string const pid_file = dir.file("pid");
    Terminal kelp(under_shell({KELP_BINARY, "-p", SANDBOX_SO}, dir.path()));
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    std::string const command = program("sleeper") + " > " + pid_file;
    kelp.send(command + "\n");
    pid_t const sleeper = pid_in(pid_file);
    ASSERT_GT(sleeper, 0) << kelp.output();
    ASSERT_TRUE(wait_until([&] { return in_terminal_foreground(sleeper); }, 10));
    kelp.send("\x1a");
    EXPECT_TRUE(kelp.wait_for("[1] Stopped  " + command + "\r\n")) << kelp.output();
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    EXPECT_TRUE(is_stopped(sleeper)) << process_state(sleeper);
    EXPECT_FALSE(in_terminal_foreground(sleeper));

    kelp.send("jobs\n");
    EXPECT_TRUE(kelp.wait_for("[1] Stopped  " + command + "\r\n")) << kelp.output();
    kelp.send("bg\n");
    EXPECT_TRUE(kelp.wait_for("[1] " + command + " &\r\n")) << kelp.output();
    EXPECT_TRUE(wait_until([&] { return !is_stopped(sleeper); }, 10)) << process_state(sleeper);
    EXPECT_FALSE(in_terminal_foreground(sleeper));
    kelp.send("jobs\n");
    EXPECT_TRUE(kelp.wait_for("[1] Running  " + command + "\r\n")) << kelp.output();

    kelp.send("fg %1\n");
    EXPECT_TRUE(wait_until([&] { return in_terminal_foreground(sleeper); }, 10)) << kelp.output();
    kelp.send("\x03");
    EXPECT_TRUE(dies_within(sleeper, 10)) << process_state(sleeper);
    kill(sleeper, SIGKILL);
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();

    // Without a job to take.
    kelp.send("jobs; fg; fg %7; bg 2; fg x\n");
    EXPECT_TRUE(kelp.wait_for("kelp: fg: no current job\r\n")) << kelp.output();
    EXPECT_TRUE(kelp.wait_for("kelp: fg: %7: no such job\r\n")) << kelp.output();
    EXPECT_TRUE(kelp.wait_for("kelp: bg: 2: no such job\r\n")) << kelp.output();
    EXPECT_TRUE(kelp.wait_for("kelp: fg: x: no such job\r\n")) << kelp.output();
    kelp.send("exit\n");
    EXPECT_TRUE(kelp.wait_for("kelp ended: 1\r\n")) << kelp.output();
}

// A pipeline is one job: Ctrl-Z stops all of it, a plug-in's command among
// it included, and fg continues all of it.
TEST(HostJobControl, APipelineStopsAndContinuesAsAWhole)
{
    TempDir dir;
    std::string const pid_file = dir.file("pid");
    Terminal kelp(under_shell({KELP_BINARY, "-p", SANDBOX_SO}, dir.path()));
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send("sandbox " + program("sleeper") + " | tee " + pid_file + "\n");
    // Without ptrace the sleeper reports its pid in its own pid namespace.
    pid_t const sleeper = testing_support::host_pid(pid_in(pid_file), kelp.pid());
    ASSERT_GT(sleeper, 0) << kelp.output();
    ASSERT_TRUE(wait_until([&] { return in_terminal_foreground(sleeper); }, 10));
    kelp.send("\x1a");
    EXPECT_TRUE(kelp.wait_for("[1] Stopped  sandbox ")) << kelp.output();
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    EXPECT_TRUE(wait_until([&] { return is_stopped(sleeper); }, 10)) << process_state(sleeper);
    kelp.send("fg\n");
    EXPECT_TRUE(wait_until([&] { return in_terminal_foreground(sleeper) && !is_stopped(sleeper); }, 10))
        << process_state(sleeper);
    kelp.send("\x03");
    EXPECT_TRUE(dies_within(sleeper, 10)) << process_state(sleeper);
    kill(sleeper, SIGKILL);
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send("exit 0\n");
    EXPECT_TRUE(kelp.wait_for("kelp ended: 0\r\n")) << kelp.output();
}

// An interactive kelp started by another program (as make runs it) leads a
// process group of its own with the terminal: Ctrl-Z and Ctrl-C at its
// prompt reach neither that program nor the user's shell, and at exit the
// terminal goes back to the program.
TEST(HostJobControl, TheShellHasAGroupOfItsOwnAndGivesTheTerminalBack)
{
    TempDir dir;
    Terminal outer({"env", "HOME=" + dir.path(), "PS1=outer$ ", "sh", "-i"});
    ASSERT_TRUE(outer.wait_for("outer$ ")) << outer.output();
    std::string const kelp = std::string(KELP_BINARY) + " -p " + SANDBOX_SO;
    outer.send("sh -c '" + kelp + "; echo kelp ended $?; read x; echo read $x'\n");
    ASSERT_TRUE(outer.wait_for("kelp> ")) << outer.output();
    outer.send("\x1a");
    outer.send("sh -c 'echo pid $PPID'\n");
    std::string const pid_text = outer.line_after("\r\npid ");
    ASSERT_NE(pid_text, "?") << outer.output();
    pid_t const shell = std::stoi(pid_text);
    // Back at the prompt, kelp has the terminal again.
    ASSERT_TRUE(outer.wait_for("kelp> ")) << outer.output();
    auto const fields = stat_numbers(shell);
    ASSERT_GE(fields.size(), 5u);
    EXPECT_EQ(fields[1], shell) << "not the leader of its own group";
    EXPECT_EQ(fields[4], shell) << "its group does not have the terminal";
    outer.send("\x03");
    ASSERT_TRUE(outer.wait_for("\nkelp> ")) << outer.output();
    outer.send("exit 0\n");
    EXPECT_TRUE(outer.wait_for("kelp ended 0\r\n")) << outer.output();
    outer.send("back\n");
    EXPECT_TRUE(outer.wait_for("read back\r\n")) << outer.output();
    EXPECT_TRUE(outer.wait_for("outer$ ")) << outer.output();
    outer.send("exit\n");
    EXPECT_NE(outer.exit_status(), -1);
}

TEST(HostJobControl, WithoutATerminalJobsListsAndFgRefuses)
{
    TempDir dir;
    RunResult r = run_kelp("sh -c 'while [ ! -e " + dir.file("go") + " ]; do sleep 0.01; done' & jobs; fg; bg; touch " +
                           dir.file("go") + "; wait");
    EXPECT_THAT(after_banner(r), MatchesRegex("\\[1\\] Running  sh -c .*\n"));
    EXPECT_EQ(r.err, "kelp: fg: no job control\nkelp: bg: no job control\n");
}

// A program that makes the terminal non-blocking (its flags belong to the
// description kelp and the programs share) does not end the prompt.
TEST(HostJobControl, ANonBlockingTerminalKeepsThePrompt)
{
    TempDir dir;
    Terminal kelp(under_shell({KELP_BINARY, "-p", SANDBOX_SO}, dir.path()));
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    for (const char *runner : {"", "sandbox "}) {
        kelp.send(std::string(runner) + program("set_nonblocking") + "\n");
        ASSERT_TRUE(kelp.wait_for("nonblocking\r\n")) << kelp.output();
        ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
        kelp.send(print_args + " still\n");
        EXPECT_TRUE(kelp.wait_for("<still>\r\n")) << runner << kelp.output();
        ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    }
    kelp.send("exit 4\n");
    EXPECT_TRUE(kelp.wait_for("kelp ended: 4\r\n")) << kelp.output();
}

} // namespace
