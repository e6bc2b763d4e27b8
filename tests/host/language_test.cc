// kelp's command language: and-or lists, lines that go on, here-documents
// and expansions. Each text runs through kelp (as -c, as a script file, on
// standard input from a pipe and from a file), for programs and for a plug-in's commands, and does
// what sh does with the same text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "process.h"
#include "session.h"
#include "sh-comparison.h"

using testing::HasSubstr;
using testing::Not;
using testing_support::banner;
using testing_support::files_of;
using testing_support::Outcome;
using testing_support::program;
using testing_support::run;
using testing_support::run_in_fresh_directory;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::Terminal;
using testing_support::under_shell;
using testing_support::with_runner;
using testing_support::write_file;

namespace {

// The expected outputs below show how this program prints: each argument stands in angle brackets
// on a line of its own. That makes the borders between arguments visible, so a newline inside an
// argument can be told from one between two arguments.
const std::string print_args = program("print_args");

// The ways kelp reads its commands: a file on standard input is read apart
// from a pipe there.
enum class Form { command_text, script_file, standard_input, file_on_standard_input };

// The test loops walk this list, not the enum itself. A new `Form` has to be added here by hand,
// or no test will run it.
constexpr Form every_form[] = {Form::command_text, Form::script_file, Form::standard_input,
                               Form::file_on_standard_input};

// Labels a failure with the form that produced it. `standard_input` is served by the default
// branch, so a new enumerator without a case of its own would be reported under that label too.
const char *name_of(Form form)
{
    switch (form) {
    case Form::command_text:
        return "-c";
    case Form::script_file:
        return "script file";
    case Form::file_on_standard_input:
        return "file on standard input";
    default:
        return "standard input";
    }
}

// Runs the text through kelp -q (no banner) in a fresh directory.
Outcome run_kelp_text(const std::string &text, Form form)
{
    // The plug-in is loaded in every form, including for texts that run plain programs, so the two
    // kinds of runs differ in the text alone.
    std::vector<std::string> argv = {KELP_BINARY, "-q", "-p", SANDBOX_SO};
    TempDir scripts; // out of the directory whose files are compared
    std::string input;
    // With -c the text is passed exactly as it stands, without a final newline, while the other
    // three forms add one. A text that ends in a here-document's delimiter is therefore also tried
    // with the input ending right after the delimiter.
    if (form == Form::command_text) {
        argv.insert(argv.end(), {"-c", text});
    } else if (form == Form::script_file) {
        write_file(scripts.file("script"), text + "\n");
        argv.push_back(scripts.file("script"));
    } else if (form == Form::file_on_standard_input) {
        write_file(scripts.file("script"), text + "\n");
        // The shell opens the script as its standard input and then `exec` puts kelp in its place,
        // so kelp inherits a regular file there and its exit status is the one reported. The paths
        // travel as $0, $1 and $2 and need no quoting inside the command string.
        argv = {"sh", "-c", "exec \"$0\" -q -p \"$1\" < \"$2\"", KELP_BINARY, SANDBOX_SO,
                scripts.file("script")};
    } else {
        input = text + "\n";
    }
    return run_in_fresh_directory(argv, input);
}

// One text of the comparison. `name` becomes part of the googletest name, so it may hold only
// letters, digits and underscores and must be unique within its suite.
struct TextCase {
    const char *name;
    // `@` marks where a command starts: nothing for sh and for kelp running
    // programs, `sandbox -- ` for the plug-in's form.
    const char *text;
    // The status after a plug-in's command is 0: texts whose flow or
    // status comes from a program have no plug-in form.
    bool plugin_form = true;
};

// googletest finds this by argument-dependent lookup when it prints a parameter. Without it, the
// parameter would be shown as a dump of the struct's bytes.
void PrintTo(const TextCase &c, std::ostream *os)
{
    *os << c.name;
}

// Holds no state of its own. It exists so that the suites instantiated below can all feed their
// texts to the one test body.
class HostLanguage : public testing::TestWithParam<TextCase> {};

// The expected result is not written down anywhere: sh runs the text once, and each kelp run is
// held against that. A new case therefore needs only a text, but the text must give the same
// output on each run, since sh and kelp run it separately.
TEST_P(HostLanguage, DoesWhatShDoes)
{
    const TextCase &c = GetParam();
    // sh gets the text by -c whichever form kelp uses, with each `@` replaced by nothing.
    Outcome const sh = run_in_fresh_directory({"sh", "-c", with_runner(c.text, "")});
    // Stops here because a run of sh that was cut short gives nothing to compare with.
    ASSERT_FALSE(sh.run.timed_out);
    std::vector<std::string> runners = {""};
    // A case with a plug-in form makes eight kelp runs, two runners times four forms; one without
    // makes four.
    if (c.plugin_form)
        runners.push_back("sandbox -- ");
    for (const std::string &runner : runners) {
        std::string const text = with_runner(c.text, runner);
        for (Form form : every_form) {
            Outcome const kelp = run_kelp_text(text, form);
            EXPECT_EQ(kelp.run.out, sh.run.out) << name_of(form) << ":\n" << text;
            EXPECT_EQ(kelp.run.err, sh.run.err) << name_of(form) << ":\n" << text;
            EXPECT_EQ(kelp.run.exit_status, sh.run.exit_status) << name_of(form) << ":\n" << text;
            // Comparing the files left behind catches what the streams cannot show, such as a
            // redirection that went to the wrong name or a command that should have been skipped
            // but made a file.
            EXPECT_EQ(files_of(kelp), files_of(sh)) << name_of(form) << ":\n" << text;
        }
    }
}

// && and || have equal precedence and group from the left: in `true || false && echo d` the first
// part gives 0, so d is printed. A skipped command leaves the status alone: `false && true` ends
// with 1, and `sh -c 'exit 3' || true && sh -c 'exit 4'` ends with 4. A pipeline binds tighter
// than both, so `@echo sorted | @tr a-z A-Z` is a single operand. The background cases wait before
// they read f, because otherwise the file might not be written yet.
INSTANTIATE_TEST_SUITE_P(
    AndOr, HostLanguage,
    testing::Values(
        TextCase{"status_decides", "true && echo a; false && echo b; false || echo c; true || echo d; echo $?", false},
        TextCase{"same_precedence_left_to_right",
                 "false && echo a || echo b && echo c; true || false && echo d; false || false || echo e", false},
        TextCase{"skipped_leaves_the_status",
                 "false && true; echo $?; sh -c 'exit 3' || true && sh -c 'exit 4'; echo $?", false},
        TextCase{"of_pipelines", "@printf 'b\\na\\n' | @sort && @echo sorted | @tr a-z A-Z || @echo no"},
        TextCase{"exit_inside", "true && exit 3 || echo no; echo never", false},
        TextCase{"operator_ends_a_line", "@echo a &&\n@echo b ||\n@echo c\n@echo d |\n@tr a-z A-Z"},
        TextCase{"in_the_background_whole",
                 "sh -c 'exit 3' && echo no > f || echo yes > f &\nwait\ncat f", false},
        TextCase{"in_the_background_with_plugin", "@echo one > f && @echo two >> f &\nwait; cat f"}),
    [](const testing::TestParamInfo<TextCase> &info) { return std::string(info.param.name); });

// In these literals `\\\n` is a backslash followed by a newline. The pair vanishes before words
// are formed, so `b\\\nc` is the one word bc and `ec\\\nho` is echo. The same holds inside double
// quotes, while single quotes keep both characters. A plain newline inside quotes belongs to the
// word and does not end the command.
INSTANTIATE_TEST_SUITE_P(
    Continued, HostLanguage,
    testing::Values(
        TextCase{"backslash_newline", "@echo a \\\nb\\\nc; ec\\\nho d"},
        TextCase{"backslash_newline_in_double_quotes", "@echo \"a\\\nb\""},
        TextCase{"backslash_newline_in_single_quotes_stays", "@echo 'a\\\nb'"},
        TextCase{"quotes_span_lines", "A=x\n@echo 'a\nb' \"c\n$A\" d\n@echo e"},
        TextCase{"comment_before_the_next_line", "@echo a && # note\n@echo b"}),
    [](const testing::TestParamInfo<TextCase> &info) { return std::string(info.param.name); });

// A body begins after the end of the line that holds the operator, so the rest of that line still
// belongs to the command. With two operators on a line, the bodies follow in the operators' order:
// the first cat prints one, the second two. Quoting any part of the delimiter, even as `E""`,
// turns expansion off in the body. Lines such as ` EOF` and `EOF x` are body text. Redirections
// apply from left to right, so `3<<EOF 0<&3` fills descriptor 3 before copying it to 0.
INSTANTIATE_TEST_SUITE_P(
    HereDocuments, HostLanguage,
    testing::Values(
        TextCase{"body_is_input_not_commands", "@cat > notes.txt <<EOF\ntouch ran\nEOF\ncat notes.txt"},
        TextCase{"body_expands", "A=1; B='x  y'\n@cat <<EOF\n$A ${A}b \\$A \"$B\" '$B' $B \\\\ \\q \\\"\nsplit \\\nline\nEOF"},
        TextCase{"quoted_delimiters_expand_nothing",
                 "A=1\n@cat <<'E'\n$A \\$A \\\nE\n@cat <<\"E\"\n$A\nE\n@cat <<\\E\n$A\nE\n@cat <<E\"\"\n$A\nE"},
        TextCase{"dash_strips_tabs", "@cat <<-EOF\n\t\tindented\n  spaces stay\n\tEOF\n@echo after"},
        TextCase{"two_on_one_line", "@cat <<A; @cat <<B\none\nA\ntwo\nB"},
        TextCase{"in_a_pipeline", "@cat <<EOF | @tr a-z A-Z\nabc\nEOF"},
        TextCase{"on_another_descriptor", "@cat 3<<EOF 0<&3\nthree\nEOF"},
        TextCase{"with_other_redirections", "@cat <<EOF > out 2>&1\nx\nEOF\ncat out"},
        TextCase{"delimiter_alone_on_its_line", "@cat <<EOF\n EOF\nEOF x\nEOF\n@echo after"},
        TextCase{"empty_body", "@cat <<EOF\nEOF\n@echo after"},
        TextCase{"in_an_and_or_list", "@cat <<EOF && @echo done\nbody\nEOF"},
        TextCase{"in_the_background", "@cat <<EOF > f &\nbg\nEOF\nwait; cat f"},
        TextCase{"with_an_assignment", "A=v @sh -c 'cat; echo $A' <<EOF\nbody\nEOF"}),
    [](const testing::TestParamInfo<TextCase> &info) { return std::string(info.param.name); });

// Field splitting is the subtlest part here. With IFS=: the value `:a::b: c :` gives `<><a><><b><
// c >`: each colon ends a field, so the last one adds no empty field. With a blank in IFS as well,
// the blanks around c are dropped and the last field is `<c>`. The pid cases compare and remove
// their files within the text, because pids differ between the run of sh and that of kelp and
// would otherwise show up as a difference in the files.
INSTANTIATE_TEST_SUITE_P(
    Expansions, HostLanguage,
    testing::Values(
        TextCase{"parameters",
                 "A=one; B=two; @echo $A ${B} ${A}x $A.$B \"$A $B\" '$A' \\$A \"\\$A\" $ a$ $% \"$\""},
        TextCase{"unset_gives_nothing",
                 "@echo [$NOSUCH] [\"$NOSUCH\"] x${NOSUCH}y; @printf '<%s>' $NOSUCH \"$NOSUCH\" ''; echo"},
        TextCase{"status", "false; echo $?; sh -c 'exit 7'; echo $? $?; echo $?", false},
        TextCase{"shell_pid", "sh -c 'echo $PPID' > ppid; echo $$ > self; cmp ppid self && echo same; rm ppid self", false},
        TextCase{"background_pid",
                 "sh -c 'echo $$ > inner' & wait; echo $! > outer; cmp inner outer && echo same\nrm inner outer", false},
        TextCase{"field_splitting",
                 "A='  a  b  '; @printf '<%s>' $A \"$A\" x${A}y; echo\n"
                 "IFS=:; A=':a::b: c :'; @printf '<%s>' $A; echo\n"
                 "IFS=' :'; @printf '<%s>' $A; echo; IFS=; @printf '<%s>' $A; echo"},
        TextCase{"split_results_are_globbed", "touch a.txt b.txt; A='*.txt x'; @echo $A \"$A\""},
        TextCase{"tilde", "A=~/a:~/b; @echo ~ ~/x ~root ~root/x ~nosuchuserhere '~' \\~ x~ \"~\" $A"},
        TextCase{"assignments",
                 "A=1; A=2 sh -c 'echo $A'; echo $A; sh -c 'echo [$A]'; export A; sh -c 'echo $A'\n"
                 "B=3 C=4; echo $B$C; A=5 B=6 sh -c 'echo $A $B'; echo $A $B"},
        TextCase{"assignment_for_a_plugins_program", "A=7 @sh -c 'echo $A'; echo [$A]"},
        TextCase{"assignment_alone_with_redirection", "A=1 > f; echo $A; cat f"},
        TextCase{"assignment_is_not_split", "A='x   y'; B=$A; @printf '<%s>' $B \"$B\"; echo"},
        TextCase{"quoted_assignment_is_a_word", "'A'=1 2>/dev/null; echo $? [$A]", false},
        TextCase{"export_and_unset",
                 "export A=1 B; B=2; sh -c 'echo $A $B'; unset A; sh -c 'echo [$A]'; echo [$A]\n"
                 "unset B; echo [$B]; export -p | grep -c ' B='", false},
        TextCase{"redirection_target", "F=out; @echo a > $F; G='two words'; @echo b > $G; cat out \"$G\""},
        TextCase{"globbing",
                 "touch b.txt a.txt c.log .hidden; @echo *.txt; @echo ?.log; @echo [ab].txt [!a].txt\n"
                 "@echo *.none '*'.txt \"*\" \\*; @echo .*"},
        TextCase{"glob_in_directories", "mkdir d e; touch d/x d/y e/x; @echo d/* */x"}),
    [](const testing::TestParamInfo<TextCase> &info) { return std::string(info.param.name); });

// The comparison is exact, so the wording of `type` for found and missing names has to match that
// of the sh on the machine that runs the tests.
INSTANTIATE_TEST_SUITE_P(
    Builtins, HostLanguage,
    testing::Values(
        TextCase{"cd_back", "cd /tmp; cd /; cd - > f; pwd; cat f; cd -; echo $OLDPWD", false},
        TextCase{"type", "type ls cd wait nosuchcommand; echo $?; type ./nosuch /bin/sh", false}),
    [](const testing::TestParamInfo<TextCase> &info) { return std::string(info.param.name); });

// A text kelp cannot read is an error, and then kelp ends, as sh does: the
// lines after it, a here-document's body among them, never run as
// commands.
TEST(HostLanguageErrors, ALineThatCannotBeReadEndsTheScript)
{
    // Only the message is spelled out, since it carries kelp's own name and wording. The exit
    // status and the files come from running sh on the same text.
    struct {
        const char *text;
        const char *err;
    } const cases[] = {
        {"touch before\ncat <<EOF | |\ntouch ran\nEOF\ntouch after", "kelp: syntax error near '|'\n"},
        {"touch before\ncat <<EOF; ;\ntouch ran\nEOF\ntouch after", "kelp: syntax error near ';'\n"},
        {"touch before\ntouch x && && touch y\ntouch after", "kelp: syntax error near '&&'\n"},
        {"touch before\ntouch x || ; touch y\ntouch after", "kelp: syntax error near ';'\n"},
        {"touch before\ntouch x &&", "kelp: syntax error near end of line\n"},
        {"touch before\ntouch x |", "kelp: syntax error near end of line\n"},
        {"touch before\necho 'open\ntouch after", "kelp: unterminated quote\n"},
        {"touch before\necho ${A\ntouch after", "kelp: syntax error: missing '}'\n"},
        {"touch before\necho ${A B}; touch x\ntouch after", "kelp: ${A B}: bad substitution\n"},
    };
    for (const auto &c : cases) {
        // These texts hold no `@`, so they go to sh as they are.
        Outcome const sh = run_in_fresh_directory({"sh", "-c", c.text});
        for (Form form : every_form) {
            Outcome const kelp = run_kelp_text(c.text, form);
            EXPECT_EQ(kelp.run.err, c.err) << name_of(form) << ":\n" << c.text;
            EXPECT_EQ(kelp.run.out, "") << name_of(form) << ":\n" << c.text;
            EXPECT_EQ(kelp.run.exit_status, sh.run.exit_status) << name_of(form) << ":\n" << c.text;
            // `touch before` stands on a line before the error and shows that earlier lines have
            // run by then. A file named ran or after would show that kelp read on past the error.
            EXPECT_EQ(files_of(kelp), files_of(sh)) << name_of(form) << ":\n" << c.text;
        }
    }
}

// A body many times what a pipe holds reaches a program, and a plug-in's
// program, whole.
TEST(HostHereDocuments, ALargeBodyArrivesWhole)
{
    // Each line has 31 characters besides its number, and the numbers 0 to 2999 add 10,890 digits,
    // so the body is 103,890 bytes. Linux pipes hold 65,536 by default and one argument may take
    // 131,072. Keep the size between the two when changing the count.
    std::string body;
    // 100 kB: more than a pipe holds, less than one argument of -c may be.
    for (int i = 0; i < 3000; ++i)
        body += "line " + std::to_string(i) + " of the body, $A expanded\n";
    // cksum prints a checksum and a byte count, so one short line reveals any lost or altered
    // byte. Each `$A` becomes x, one byte shorter, so cksum reads 100,890 bytes. The last echo
    // shows that commands after the body still run.
    std::string const text = "A=x; @cksum <<EOF\n" + body + "EOF\necho after";
    Outcome const sh = run_in_fresh_directory({"sh", "-c", with_runner(text, "")});
    EXPECT_EQ(sh.run.err, "");
    for (const char *runner : {"", "sandbox -- "}) {
        for (Form form : every_form) {
            Outcome const kelp = run_kelp_text(with_runner(text, runner), form);
            EXPECT_EQ(kelp.run.out, sh.run.out) << name_of(form) << " " << runner;
            EXPECT_EQ(kelp.run.err, "") << name_of(form) << " " << runner;
        }
    }
}

// -q drops what plug-ins print as they start, so that kelp's standard
// output is the commands' own.
TEST(HostQuiet, DropsThePluginsBannerOnly)
{
    std::string const line = "sandbox -- printf 'a\\nb\\n'";
    // The first operand after the command string is $0, hence kelp's path there. Here kelp writes
    // into a pipe, and wc counts the two lines of printf; a banner would raise the count.
    RunResult const quiet = run({"sh", "-c", std::string("\"$0\" -q -p \"$1\" -c \"$2\" | wc -l"),
                                 KELP_BINARY, SANDBOX_SO, line});
    EXPECT_EQ(quiet.out, "2\n");
    // The control run: the same command without -q has the banner ahead of the command's output,
    // so the checks of the quiet runs are not met by a plug-in that prints nothing.
    RunResult const loud = run({KELP_BINARY, "-p", SANDBOX_SO, "-c", line});
    EXPECT_EQ(loud.out, std::string(banner) + "a\nb\n");
    RunResult const bare = run({KELP_BINARY, "-q", "-p", SANDBOX_SO, "-c", line});
    EXPECT_EQ(bare.out, "a\nb\n");
    EXPECT_EQ(bare.err, "");
}

// ---------------------------------------------------------------------------
// At the prompt

// kelp at the prompt in a home of its own, where `history`, when given, is
// the history file that kelp finds as it starts.
struct Prompt {
    // `home` must stay declared before `kelp`: members are built in that order, and kelp's
    // arguments need the directory. They are destroyed in reverse, so the directory outlives the
    // terminal.
    explicit Prompt(const std::string &history = "") : kelp(start(home, history)) {}
    TempDir home;
    Terminal kelp;

private:
    static std::vector<std::string> start(const TempDir &home, const std::string &history)
    {
        // The file is written before the command line is returned, so it is in place when kelp
        // starts. An empty `history` leaves the home without one.
        if (!history.empty())
            write_file(home.file(".kelp_history"), history);
        return under_shell({KELP_BINARY, "-q", "-p", SANDBOX_SO}, home.path());
    }
};

TEST(HostLanguagePrompt, ACommandGoesOnAtTheContinuationPrompt)
{
    Prompt p;
    Terminal &kelp = p.kelp;
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    // Each of the next sends leaves the command incomplete for a different reason: an open quote,
    // a backslash at the line's end, a trailing &&, and a here-document still waiting for its
    // delimiter.
    kelp.send(print_args + " 'one\n");
    ASSERT_TRUE(kelp.wait_for("> ")) << kelp.output();
    kelp.send("two' \\\n");
    ASSERT_TRUE(kelp.wait_for("> ")) << kelp.output();
    kelp.send("three &&\n");
    ASSERT_TRUE(kelp.wait_for("> ")) << kelp.output();
    kelp.send("cat <<EOF\n");
    ASSERT_TRUE(kelp.wait_for("> ")) << kelp.output();
    kelp.send("body $HOME\n");
    ASSERT_TRUE(kelp.wait_for("> ")) << kelp.output();
    kelp.send("EOF\n");
    // Nothing runs until the delimiter arrives, and then the whole list does. The newline in the
    // quotes stays in the first argument, the one after the backslash is gone, and $HOME is
    // expanded in the body. Line ends are \r\n because the terminal turns each newline into that
    // pair.
    ASSERT_TRUE(kelp.wait_for("<one\r\ntwo>\r\n<three>\r\nbody " + p.home.path() + "\r\n"))
        << kelp.output();
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();

    // Ctrl-C at the continuation prompt drops the whole command.
    kelp.send("touch " + p.home.file("dropped") + " && '\n");
    ASSERT_TRUE(kelp.wait_for("> ")) << kelp.output();
    kelp.send("\x03");
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    // A syntax error at the prompt ends nothing.
    kelp.send("echo a | |\n");
    ASSERT_TRUE(kelp.wait_for("kelp: syntax error near '|'")) << kelp.output();
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    // The syntax error has set the status to 2, which this next command can read.
    kelp.send("echo $?\n");
    ASSERT_TRUE(kelp.wait_for("2\r\n")) << kelp.output();
    kelp.send("exit 4\n");
    EXPECT_TRUE(kelp.wait_for("kelp ended: 4\r\n")) << kelp.output();
    // Checked after kelp has ended, when no command of its could still be about to create the
    // file.
    EXPECT_FALSE(testing_support::file_exists(p.home.file("dropped")));
}

// An and-or list in the background runs as one job, which leaves the
// terminal to the shell: after its programs the shell still has it.
TEST(HostLanguagePrompt, AnAndOrListInTheBackgroundIsOneJob)
{
    Prompt p;
    Terminal &kelp = p.kelp;
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    std::string const done = p.home.file("done");
    // The first program ends with 3, so the touch is skipped and the command after || writes
    // `<ran>` to the file.
    kelp.send("sh -c 'exit 3' && touch " + p.home.file("no") + " || " + print_args + " > " + done +
              " ran &\n");
    ASSERT_TRUE(kelp.wait_for("[1] ")) << kelp.output();
    // The list runs in the background, so the file is polled until its content is complete; its
    // mere existence would prove too little, since the redirection creates it empty first.
    ASSERT_TRUE(testing_support::wait_until(
        [&] { return testing_support::read_file(done) == "<ran>\n"; }, 10));
    kelp.send("wait; echo $?\n");
    ASSERT_TRUE(kelp.wait_for("0\r\n")) << kelp.output();
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    // A program in the foreground, run after the job is over, shows that the shell can still use
    // its terminal.
    kelp.send(print_args + " still here\n");
    ASSERT_TRUE(kelp.wait_for("<still>\r\n<here>\r\n")) << kelp.output();
    kelp.send("exit\n");
    EXPECT_TRUE(kelp.wait_for("kelp ended: 0\r\n")) << kelp.output();
    EXPECT_FALSE(testing_support::file_exists(p.home.file("no")));
}

// history lists the lines typed, the file's before this session's, with
// their numbers.
TEST(HostLanguagePrompt, HistoryListsTheLinesTyped)
{
    // The header marks libedit's history format, in which a blank is stored as \040. The listing
    // shows the entry decoded and does not count the header.
    Prompt p("_HiStOrY_V2_\nearlier\\040line\n");
    Terminal &kelp = p.kelp;
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send("echo 'first\n");
    ASSERT_TRUE(kelp.wait_for("> ")) << kelp.output();
    kelp.send("second'\n");
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send("history\n");
    // The quoted text is one command but two typed lines, so it takes numbers 2 and 3. `history`
    // lists itself as 4, which means a line is recorded before it runs.
    ASSERT_TRUE(kelp.wait_for("    1  earlier line\r\n    2  echo 'first\r\n    3  second'\r\n"
                              "    4  history\r\n"))
        << kelp.output();
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send("exit\n");
    EXPECT_TRUE(kelp.wait_for("kelp ended: 0\r\n")) << kelp.output();
}

// In a script or -c, exit with a bad number ends kelp with 2; at the
// prompt it is reported and kelp goes on.
TEST(HostLanguagePrompt, ExitWithABadNumberIsReportedAndTheShellGoesOn)
{
    Prompt p;
    Terminal &kelp = p.kelp;
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send("exit -1\n");
    ASSERT_TRUE(kelp.wait_for("kelp: exit: Illegal number: -1")) << kelp.output();
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    // Ending with 5 proves that this second exit ended kelp and the rejected one did not.
    kelp.send("exit 5\n");
    EXPECT_TRUE(kelp.wait_for("kelp ended: 5\r\n")) << kelp.output();
    EXPECT_THAT(kelp.output(), Not(HasSubstr("Plugin 'sandbox' initialized")));
}

} // namespace
