// Redirections and pipes: each line runs through kelp, for programs and for
// a plug-in's commands, and does what sh does with the same line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "child.h"
#include "process.h"
#include "sh-comparison.h"

using testing::HasSubstr;
using testing::MatchesRegex;
using testing_support::banner;
using testing_support::files_of;
using testing_support::Outcome;
using testing_support::run_in_fresh_directory;
using testing_support::with_runner;
using testing_support::program;
using testing_support::read_file;
using testing_support::run;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Runs command lines through kelp and checks what they print, their exit status and the files they
// leave, against sh's result for the same line or a text written in the test. with_runner turns
// each line's @ marks into nothing or into the plug-in's prefix, so one line tests both programs
// and plug-in commands. run_kelp_line then starts kelp and cuts the banner off, which makes its
// output comparable with sh's. Lines that must outlive a change of descriptor 0 are fed on
// standard input instead of -c.
const std::string print_args = program("print_args");

Outcome run_kelp_line(const std::string &line, const std::string &input = "")
{
    // The sandbox plug-in is loaded for plain programs too, so a difference between the two forms
    // comes from the line and not from how kelp was started.
    Outcome outcome = run_in_fresh_directory({KELP_BINARY, "-p", SANDBOX_SO, "-c", line}, input);
    // rfind with position 0 can match at the very start only, so this is a test for a prefix. It
    // is an EXPECT, so the outcome still goes back to the caller.
    EXPECT_EQ(outcome.run.out.rfind(banner, 0), 0u) << outcome.run.out;
    // The cut goes by length, not by content: with no banner, the first characters of the real
    // output are lost instead, so look at the failure above before the comparisons that follow it.
    outcome.run.out.erase(0, std::min(outcome.run.out.size(), strlen(banner)));
    return outcome;
}

struct LineCase {
    // Becomes part of the googletest name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char *name;
    // `@` marks where each command starts: nothing for sh and for kelp
    // running programs, `sandbox -- ` for the plug-in's form.
    const char *line;
    // The status after a plug-in's command is 0: lines whose status comes
    // from a program have no plug-in form.
    bool plugin_form = true;
};

// googletest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the struct's raw bytes.
void PrintTo(const LineCase &c, std::ostream *os)
{
    *os << c.name;
}

class HostRedirections : public testing::TestWithParam<LineCase> {};

TEST_P(HostRedirections, DoWhatShDoes)
{
    const LineCase &c = GetParam();
    // sh runs once with the marks removed, and its outcome is the reference for both forms. That
    // is why the table holds no expected texts.
    Outcome const sh = run_in_fresh_directory({"sh", "-c", with_runner(c.line, "")});
    std::vector<std::string> runners = {""};
    // For "@cat < in" the loop below runs "cat < in" and then "sandbox -- cat < in"; both must
    // match what sh did with the first.
    if (c.plugin_form)
        runners.push_back("sandbox -- ");
    for (const std::string &runner : runners) {
        std::string const line = with_runner(c.line, runner);
        Outcome const kelp = run_kelp_line(line);
        EXPECT_EQ(kelp.run.out, sh.run.out) << line;
        // Compared word for word, so a line in the table must not provoke a message that begins
        // with the shell's own name.
        EXPECT_EQ(kelp.run.err, sh.run.err) << line;
        EXPECT_EQ(kelp.run.exit_status, sh.run.exit_status) << line;
        // Compares the directories as text, so a file that is missing, left over or different in
        // content fails, even where the output agrees.
        EXPECT_EQ(files_of(kelp), files_of(sh)) << line;
    }
}

// Order matters in some rows. In error_to_output_in_order, "> f 2>&1" sends e to f, while "2>&1 >
// g" copies the old standard output to descriptor 2 before 1 moves to g: E is printed and g stays
// empty.
INSTANTIATE_TEST_SUITE_P(
    Table, HostRedirections,
    testing::Values(
        LineCase{"output_truncates", "@echo one > f; @echo two > f; cat f"},
        LineCase{"output_appends", "@echo one >> f; @echo two >>f; cat f"},
        LineCase{"input", "@cat < in"},
        LineCase{"input_and_output", "@tr a-z A-Z < in > out; cat out"},
        LineCase{"no_blanks_around", "@echo a>f; @cat<f"},
        LineCase{"digit_inside_a_word_is_a_word", "@echo a2>f; @echo 2 >g; cat f g"},
        LineCase{"digit_before_is_the_descriptor", "@echo 2>f x; cat f"},
        LineCase{"redirection_before_the_words", "> f @echo a; < f @cat"},
        LineCase{"last_one_wins", "@echo a > f > g; cat f g"},
        LineCase{"standard_error", "@sh -c 'echo e >&2; echo o' 2> err; cat err"},
        LineCase{"standard_error_appends", "@sh -c 'echo e1 >&2' 2>> err; @sh -c 'echo e2 >&2' 2>>err; cat err"},
        LineCase{"standard_output_to_error", "@echo x 1>&2; @echo y >&2"},
        LineCase{"error_to_output_in_order", "@sh -c 'echo e >&2' > f 2>&1; @sh -c 'echo E >&2' 2>&1 > g; cat f g"},
        LineCase{"duplicate_an_input", "@cat 3< in 0<&3"},
        LineCase{"closed_output", "@/bin/echo a >&-; echo after"},
        LineCase{"only_redirections", "> f; >> g; ls"},
        LineCase{"quoted_operators_are_words", "@echo '>' f '|' \"2>\" x\\<y"},
        LineCase{"pipe", "@printf 'b\\na\\n' | @sort"},
        LineCase{"pipe_of_three", "@cat in | @tr a-z A-Z | @wc -l"},
        LineCase{"pipe_with_redirections", "@cat < in | @sort -r > f; cat f"},
        LineCase{"pipe_of_errors", "@sh -c 'echo e >&2; echo o' 2>&1 | @sort"},
        LineCase{"pipe_then_next", "@echo a | @cat; @echo b"},
        LineCase{"pipe_status_is_the_last", "true | false", false},
        LineCase{"pipe_status_is_the_last_ok", "false | true", false},
        LineCase{"missing_program_in_a_pipe", "nosuchprogram 2>/dev/null | @echo x", false}),
    [](const testing::TestParamInfo<LineCase> &info) { return std::string(info.param.name); });

// A redirection that cannot be made is reported, sets 1, and its command
// does not run; the shell goes on.
TEST(HostRedirectionErrors, AreReportedAndTheCommandDoesNotRun)
{
    // The commands that must not run create the file made, so its absence proves that they were
    // not started. The messages are the same for both runners, because the shell makes the
    // redirection, not the command.
    struct {
        const char *line;
        const char *err;
    } const cases[] = {
        {"@touch made < missing", "kelp: missing: No such file or directory\n"},
        {"@touch made > nodir/f", "kelp: nodir/f: No such file or directory\n"},
        {"@touch made > .", "kelp: .: Is a directory\n"},
        {"@touch made >&7", "kelp: 7: Bad file descriptor\n"},
        {"@touch made 2>&9", "kelp: 9: Bad file descriptor\n"},
        {"@echo a | @touch made < missing", "kelp: missing: No such file or directory\n"},
        {"@touch made < missing &", "kelp: missing: No such file or directory\n"},
    };
    for (const auto &c : cases) {
        for (const char *runner : {"", "sandbox -- "}) {
            std::string const line = with_runner(c.line, runner);
            // A line ending in & gets a wait, which takes over the job's status; a background job
            // alone would not set it. "touch made < missing &" becomes "touch made < missing &
            // wait".
            Outcome const kelp = run_kelp_line(line + (std::string(c.line).back() == '&' ? " wait" : ""));
            EXPECT_EQ(kelp.run.err, c.err) << line;
            EXPECT_EQ(kelp.run.exit_status, 1) << line;
            EXPECT_EQ(kelp.files.count("made"), 0u) << line;
            // The shell goes on, with its own descriptors as they were.
            Outcome const next = run_kelp_line(line + (std::string(c.line).back() == '&' ? " wait;" : ";") +
                                               " echo next");
            // Seeing next on standard output, and nothing else there, shows that the failed
            // redirection did not cost the shell its own descriptor 1.
            EXPECT_EQ(next.run.out, "next\n") << line;
            EXPECT_EQ(next.run.exit_status, 0) << line;
        }
    }
}

TEST(HostRedirectionErrors, ABadLineIsASyntaxErrorAndNothingRuns)
{
    // The line is checked as a whole before its first command starts: in "touch made > ; touch
    // made2" the second command is well formed, yet it does not run either. The status is 2,
    // against 1 for a redirection that cannot be made.
    struct {
        const char *line;
        const char *err;
    } const cases[] = {
        {"touch made >", "kelp: syntax error near end of line\n"},
        {"touch made > ; touch made2", "kelp: syntax error near ';'\n"},
        {"touch made > | cat", "kelp: syntax error near '|'\n"},
        {"touch made 2>> >f", "kelp: syntax error near '>'\n"},
        {"touch made |", "kelp: syntax error near end of line\n"},
        {"| touch made", "kelp: syntax error near '|'\n"},
        {"touch made | | cat", "kelp: syntax error near '|'\n"},
        {"touch made >&x", "kelp: syntax error: bad descriptor 'x'\n"},
        {"touch made >&12", "kelp: syntax error: bad descriptor '12'\n"},
    };
    for (const auto &c : cases) {
        Outcome const kelp = run_kelp_line(c.line);
        EXPECT_EQ(kelp.run.err, c.err) << c.line;
        EXPECT_EQ(kelp.run.exit_status, 2) << c.line;
        // This is the input file that a fresh directory starts with; any other entry would mean
        // that a command or a redirection took effect.
        EXPECT_EQ(files_of(kelp), "in: [one\ntwo\nthree\n]\n") << c.line;
    }
}

// ---------------------------------------------------------------------------
// A plug-in's commands

TEST(HostPluginRedirections, TheVerboseTraceCanBeSavedAndFiltered)
{
    // The trace goes to standard error, so 2> moves it to the file and leaves only the output of
    // ls.
    Outcome const saved = run_kelp_line("sandbox -v ls in 2> trace.log");
    EXPECT_EQ(saved.run.out, "in\n");
    EXPECT_EQ(saved.run.err, "");
    EXPECT_THAT(saved.files.at("trace.log"), MatchesRegex("(Caught syscall [0-9]+\n)+"));

    // The pipe is connected before 2>&1 is applied, so the trace goes into the pipe together with
    // the output of ls. grep counts only the trace lines; the count varies, but must not be 0.
    Outcome const counted = run_kelp_line("sandbox -v ls in 2>&1 | grep -c Caught");
    EXPECT_THAT(counted.run.out, MatchesRegex("[1-9][0-9]*\n"));
    EXPECT_EQ(counted.run.err, "");
}

TEST(HostPluginRedirections, ThePluginSeesNoRedirections)
{
    Outcome const kelp =
        run_kelp_line("sandbox -- " + print_args + " a 2>/dev/null '>' b > f 0< in c; cat f");
    // Each unquoted operator disappears along with its file name, wherever it stands among the
    // words. The quoted one stays an argument, printed as > between angle brackets.
    EXPECT_EQ(kelp.run.out, "<a>\n<>>\n<b>\n<c>\n");
    EXPECT_EQ(kelp.run.err, "");
}

// In the shell's own process the descriptors are put back after the
// command, also where the shell reads its commands from the redirected
// descriptor.
TEST(HostPluginRedirections, TheShellsDescriptorsArePutBack)
{
    for (const char *runner : {"", "sandbox -- "}) {
        // Two lines, not one with a semicolon: the shell must read the second from descriptor 0
        // after the first command had that descriptor on the file in.
        std::string const lines = with_runner("@cat < in > out 2> err\n@echo after\n", runner);
        Outcome const from_pipe = run_in_fresh_directory({KELP_BINARY, "-p", SANDBOX_SO}, lines);
        EXPECT_EQ(from_pipe.run.out, std::string(banner) + "after\n") << runner;
        EXPECT_EQ(from_pipe.files.at("out"), "one\ntwo\nthree\n") << runner;

        TempDir dir;
        write_file(dir.file("script"), lines);
        // sh opens the script as descriptor 0, and exec then replaces sh with kelp, which inherits
        // it. The word sh after the command text fills $0, so that "$@" starts at kelp's path.
        // Unlike the pipe above, this input can seek.
        Outcome const from_file = run_in_fresh_directory(
            {"sh", "-c", "exec \"$@\" < " + dir.file("script"), "sh", KELP_BINARY, "-p", SANDBOX_SO});
        EXPECT_EQ(from_file.run.out, std::string(banner) + "after\n") << runner;
        EXPECT_EQ(from_file.files.at("out"), "one\ntwo\nthree\n") << runner;
    }
}

// A plug-in's command in a pipeline runs in a child of the shell; alone in
// the foreground, in the shell itself.
TEST(HostPluginRedirections, APluginsCommandInAPipelineRunsInAChild)
{
    // Traced (-v), so that the program's parent is the shell's process and
    // not the init of a pid namespace of its own.
    Outcome const kelp = run_kelp_line("sh -c 'echo $PPID'; sandbox -v -- sh -c 'echo $PPID'; "
                                       "sandbox -v -- sh -c 'echo $PPID' | cat");
    auto const lines = testing_support::lines(kelp.run.out);
    // An ASSERT, because the indexes below would run past the end of a shorter list. The lines are
    // the parents of a plain program, of a plug-in's command alone and of one in a pipeline.
    ASSERT_EQ(lines.size(), 3u) << kelp.run.out;
    EXPECT_EQ(lines[1], lines[0]);
    EXPECT_NE(lines[2], lines[0]);
}

} // namespace
