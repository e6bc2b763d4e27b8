// How kelp calls its plug-ins: with errno 0, whatever the shell's own calls
// left there; with the framework's common code bound to kelp's own copy;
// and never again after an init that answered false.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages.h"
#include "process.h"
#include "session.h"

using testing::HasSubstr;
using testing_support::banner;
using testing_support::kill_report;
using testing_support::program;
using testing_support::run;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::Terminal;

namespace {

// The blacklist's warning for a name that is no call: the system's text of
// errno follows it, which is "Success" when the plug-in is called with 0.
const std::string warning =
    "WARNING: Syscall nosuch can not be found. It will not be added to the blacklist.Success\n";

struct ErrnoCase {
    const char *name;
    std::vector<std::string> args; // after kelp -p sandbox.so
    std::string input;             // on kelp's standard input, a pipe
};

void PrintTo(const ErrnoCase &c, std::ostream *os)
{
    *os << c.name;
}

class PluginCalledWithErrnoZero : public testing::TestWithParam<ErrnoCase> {};

// Each case leaves the shell's errno at something else before the command:
// a finished background job's pipe (EAGAIN), a line read from a pipe that
// cannot seek (ESPIPE), a job started in the background.
TEST_P(PluginCalledWithErrnoZero, WarningsReadSuccess)
{
    std::vector<std::string> argv = {KELP_BINARY, "-p", SANDBOX_SO};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    RunResult r = run(argv, RunOptions{GetParam().input, 30, {}});
    EXPECT_EQ(r.err, warning);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PluginCalledWithErrnoZero,
    testing::Values(
        ErrnoCase{"after_a_background_job", {"-c", "true & sandbox -C nosuch /bin/true"}, ""},
        ErrnoCase{"after_a_finished_background_job",
                  {"-c", "true & wait; true & /bin/sleep 0.2; sandbox -C nosuch /bin/true"}, ""},
        ErrnoCase{"commands_on_a_pipe", {}, "sandbox -C nosuch /bin/true\n"},
        ErrnoCase{"on_a_pipe_after_a_background_job", {}, "true &\nsandbox -C nosuch /bin/true\n"},
        ErrnoCase{"in_the_background", {"-c", "sandbox -C nosuch /bin/true & wait"}, ""}),
    [](const testing::TestParamInfo<ErrnoCase> &info) { return std::string(info.param.name); });

TEST(PluginCalls, AtThePromptWarningsReadSuccess)
{
    Terminal kelp({KELP_BINARY, "-p", SANDBOX_SO});
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send("sandbox -C nosuch /bin/true\n");
    ASSERT_TRUE(kelp.wait_for("blacklist.")) << kelp.output();
    EXPECT_EQ(kelp.line_after(""), "Success");
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send("exit\n");
    EXPECT_EQ(kelp.exit_status(), 0) << kelp.output();
}

// The plug-in's own calls of its exported functions bind like calls into
// another library, and kelp provides those functions itself: the loader
// binds the list and the error reporter that the sandbox command calls to
// kelp's copy.
TEST(PluginCalls, ThePluginsCallsOfTheCommonCodeBindToKelpsCopy)
{
    RunOptions options;
    options.env = {"LD_DEBUG=bindings"};
    RunResult r = run({KELP_BINARY, "-p", SANDBOX_SO, "-c", "sandbox -C nosuch,write /bin/echo"},
                      options);
    for (const char *name : {"list_push_back", "list_init", "kelp_sys_error"}) {
        std::string const binding = std::string("binding file ") + SANDBOX_SO + " [0] to " +
                                    KELP_BINARY + " [0]: normal symbol `" + name + "'";
        EXPECT_THAT(r.err, HasSubstr(binding)) << name;
    }
    EXPECT_THAT(r.err, HasSubstr(kill_report("write")));
}

TEST(PluginCalls, APluginWhoseInitFailsIsUnloadedAndTheOthersGoOn)
{
    std::string const refusing = program("plugin_refusing_init.so");
    std::string const says_why = "plugin_refusing_init: not today\nkelp: plug-in " + refusing +
                                 ": initialisation failed; not used\n";
    // Before the sandbox, and alone.
    RunResult r = run({KELP_BINARY, "-p", refusing, "-p", SANDBOX_SO, "-c",
                       "refused-word; sandbox -C write /bin/echo hi"});
    EXPECT_EQ(r.err, says_why + "kelp: refused-word: No such file or directory\n" +
                         kill_report("write"));
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.exit_status, 0);

    RunResult alone = run({KELP_BINARY, "-p", refusing, "-c", "refused-word; echo still here"});
    EXPECT_EQ(alone.err, says_why + "kelp: refused-word: No such file or directory\n");
    EXPECT_EQ(alone.out, "still here\n");
    EXPECT_EQ(alone.exit_status, 0);
}

} // namespace
