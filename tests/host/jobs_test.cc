// kelp's jobs as sh and bash users expect them: what a signal that ended a
// program is called, the end of a background job told at the next prompt,
// kill with job names, exit with stopped jobs, an interruptible wait, and
// the hang-up of the terminal passed on to the jobs. The prompt's cases on a
// pseudo-terminal whose session leader is a shell.
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages.h"
#include "process.h"
#include "session.h"

using namespace testing_support;
using testing::HasSubstr;
using testing::Not;

namespace {

const std::string print_args = program("print_args");
const std::string sleeper = program("sleeper");

std::vector<std::string> kelp_at_prompt(const TempDir &home)
{
    return under_shell({KELP_BINARY, "-p", SANDBOX_SO}, home.path());
}

// The pid a program wrote to a file, once it is there; -1 after the limit.
pid_t pid_in(const std::string &file)
{
    std::string text;
    if (!wait_until([&] { text = read_file(file); return !text.empty() && text.back() == '\n'; }, 10))
        return -1;
    return std::stoi(text);
}

// A foreground program that a signal ended is reported as sh reports it, on
// standard error, in scripts; Ctrl-C and a closed pipe are not reported.
TEST(HostSignalReports, AsShReportsThem)
{
    struct {
        const char *what;
        const char *line;
        const char *limit; // ulimit -c
    } const cases[] = {
        {"terminated", "sh -c 'kill -TERM $$'", "0"},
        {"killed", "sh -c 'kill -KILL $$'", "0"},
        {"segmentation fault", "sh -c 'kill -SEGV $$'", "0"},
        {"core dumped", "sh -c 'kill -SEGV $$'", "unlimited"},
        {"aborted, core dumped", "sh -c 'kill -ABRT $$'", "unlimited"},
        {"user signal", "sh -c 'kill -USR1 $$'", "0"},
        {"interrupt", "sh -c 'kill -INT $$'", "0"},
        {"broken pipe", "sh -c 'kill -PIPE $$'", "0"},
        {"exit status", "sh -c 'exit 3'", "0"},
        {"two in a row", "sh -c 'kill -TERM $$'; sh -c 'kill -HUP $$'", "0"},
    };
    for (const auto &c : cases) {
        TempDir dir; // where a core file goes
        std::string const prefix = "cd " + dir.path() + " && ulimit -c " + c.limit + " && ";
        RunResult const sh = run({"sh", "-c", prefix + c.line});
        // AddressSanitizer would take the core limit away from the programs
        // of a sanitized kelp.
        RunResult const kelp = run({"sh", "-c", prefix + "exec \"$@\"", "sh", KELP_BINARY, "-p",
                                    SANDBOX_SO, "-c", c.line},
                                   RunOptions{"", 60, {"ASAN_OPTIONS=disable_coredump=0"}});
        EXPECT_EQ(kelp.err, sh.err) << c.what;
        EXPECT_EQ(kelp.exit_status, sh.exit_status) << c.what;
    }
}

// Ctrl-C echoes ^C; the prompt comes after it on a line of its own, whatever
// Ctrl-C ended: a program, a sandboxed program traced from the shell's
// process (-v: it shares the shell's process group, which sees the Ctrl-C
// too), a wait. Other signals are reported there as in scripts.
TEST(HostPrompt, ThePromptAfterCtrlCStartsANewLine)
{
    TempDir dir;
    Terminal kelp(kelp_at_prompt(dir));
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    std::string const pid_file = dir.file("pid");
    for (const std::string &line :
         {sleeper + " > " + pid_file, "sandbox -v " + sleeper + " 2>/dev/null > " + pid_file,
          sleeper + " > " + pid_file + " & wait"}) {
        unlink(pid_file.c_str());
        kelp.send(line + "\n");
        ASSERT_TRUE(kelp.wait_for(line + "\r\n")) << kelp.output();
        // Running, and (for the wait) the shell past its start.
        ASSERT_TRUE(wait_until([&] { return !read_file(pid_file).empty(); }, 10));
        kelp.read_for(0.3);
        kelp.send("\x03");
        EXPECT_TRUE(kelp.wait_for("^C\r\nkelp> ")) << line << kelp.output();
    }
    kelp.send("kill %1; sh -c 'kill -TERM $$'\n");
    EXPECT_TRUE(kelp.wait_for("\r\nTerminated\r\n")) << kelp.output();
    kelp.send("exit 0\n");
    EXPECT_TRUE(kelp.wait_for("kelp ended: 0\r\n")) << kelp.output();
}

// `wait` for a background job ends at Ctrl-C, not at Ctrl-Z nor Ctrl-\, and
// leaves the job running.
TEST(HostPrompt, CtrlCEndsAWaitAndTheJobRunsOn)
{
    TempDir dir;
    std::string const pid_file = dir.file("pid");
    Terminal kelp(kelp_at_prompt(dir));
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send(sleeper + " > " + pid_file + " &\n");
    pid_t const job = pid_in(pid_file);
    ASSERT_GT(job, 0) << kelp.output();
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send("wait\n");
    ASSERT_TRUE(kelp.wait_for("wait\r\n")) << kelp.output();
    kelp.send("\x1a");
    kelp.send("\x1c");
    kelp.read_for(0.5);
    EXPECT_THAT(kelp.output().substr(kelp.output().rfind("wait\r\n")), Not(HasSubstr("kelp> ")))
        << "the wait ended before Ctrl-C";
    kelp.send("\x03");
    EXPECT_TRUE(kelp.wait_for("^C\r\nkelp> ")) << kelp.output();
    EXPECT_FALSE(is_dead(job));
    kelp.send("jobs\n");
    EXPECT_TRUE(kelp.wait_for("[1] Running  ")) << kelp.output();
    kelp.send("kill %1\n");
    EXPECT_TRUE(dies_within(job, 10));
    kelp.send("exit 0\n");
    EXPECT_TRUE(kelp.wait_for("kelp ended: 0\r\n")) << kelp.output();
}

// The end of a background job is told at the next prompt, once, as bash
// tells it.
TEST(HostPrompt, EndedBackgroundJobsAreToldAtTheNextPrompt)
{
    struct {
        const char *command;
        const char *state;
    } const cases[] = {
        {"/bin/true", "Done"},
        {"sh -c 'exit 3'", "Exit 3"},
        {"sh -c 'kill -TERM $$'", "Terminated"},
    };
    TempDir dir;
    Terminal kelp(kelp_at_prompt(dir));
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    for (const auto &c : cases) {
        std::string const command = c.command;
        // The job ends while `sleep` runs in the foreground: told before
        // the prompt that follows.
        kelp.send(command + " & /bin/sleep 0.3\n");
        ASSERT_TRUE(kelp.wait_for("[1] ")) << kelp.output();
        EXPECT_EQ(kelp.line_after("[1]+  "), std::string(c.state) + "  " + command) << kelp.output();
        ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
        // Once only.
        kelp.send(print_args + " next\n");
        ASSERT_TRUE(kelp.wait_for("<next>\r\nkelp> ")) << kelp.output();
    }
    // `jobs` tells of it too, and the prompt then does not.
    // It ends once the prompt after it is there (else that prompt tells).
    std::string const go = dir.file("go");
    std::string const waiter = "sh -c 'while [ ! -e " + go + " ]; do sleep 0.01; done'";
    kelp.send(waiter + " &\n");
    std::string const pid_text = kelp.line_after("[1] ");
    ASSERT_NE(pid_text, "?") << kelp.output();
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    write_file(go, "");
    ASSERT_TRUE(dies_within(std::stoi(pid_text), 10));
    kelp.send("jobs\n");
    EXPECT_EQ(kelp.line_after("[1]+  "), "Done  " + waiter) << kelp.output();
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send(print_args + " last\n");
    EXPECT_TRUE(kelp.wait_for("<last>\r\nkelp> ")) << kelp.output();
    kelp.send("exit 0\n");
    EXPECT_TRUE(kelp.wait_for("kelp ended: 0\r\n")) << kelp.output();
    EXPECT_EQ(kelp.output().find("Done  " + waiter), kelp.output().rfind("Done  " + waiter));
}

// kill by job name and by pid, with signals by name or number; a stopped
// job is continued so that it sees SIGTERM.
TEST(HostPrompt, KillTakesJobsAndProcesses)
{
    TempDir dir;
    Terminal kelp(kelp_at_prompt(dir));
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    // Four jobs: 1 and 2 running, 3 running, 4 stopped (the current one).
    pid_t jobs[5] = {};
    for (int n = 1; n <= 4; ++n) {
        std::string const file = dir.file("pid" + std::to_string(n));
        kelp.send(sleeper + " > " + file + (n < 4 ? " &" : "") + "\n");
        jobs[n] = pid_in(file);
        ASSERT_GT(jobs[n], 0) << kelp.output();
        if (n < 4) {
            ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
        }
    }
    ASSERT_TRUE(wait_until([&] { return in_terminal_foreground(jobs[4]); }, 10));
    kelp.send("\x1a");
    ASSERT_TRUE(kelp.wait_for("[4] Stopped  ")) << kelp.output();
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();

    // %- is the newest of the others (3); %+ the stopped one (4).
    kelp.send("kill -s KILL %-\n");
    EXPECT_TRUE(dies_within(jobs[3], 10)) << kelp.output();
    EXPECT_FALSE(is_dead(jobs[1]));
    kelp.send("kill %+\n");
    EXPECT_TRUE(dies_within(jobs[4], 10)) << "a stopped job must see SIGTERM";
    kelp.send("kill -9 " + std::to_string(jobs[1]) + "\n");
    EXPECT_TRUE(dies_within(jobs[1], 10)) << kelp.output();
    kelp.send("kill -HUP %2\n");
    EXPECT_TRUE(dies_within(jobs[2], 10)) << kelp.output();

    struct {
        const char *line;
        const char *error;
    } const errors[] = {
        {"kill %9", "kelp: kill: %9: no such job"},
        {"kill -NOSUCH %1", "kelp: kill: NOSUCH: no such signal"},
        {"kill", "kelp: kill: usage: kill [-s SIGNAL | -SIGNAL] PID | %JOB..."},
        {"kill x", "kelp: kill: x: arguments must be process or job IDs"},
    };
    for (const auto &e : errors) {
        kelp.send(std::string(e.line) + "\n");
        EXPECT_TRUE(kelp.wait_for(std::string(e.error) + "\r\n")) << e.line << kelp.output();
        ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    }
    kelp.send("kill -l 143; kill -l TERM\n");
    EXPECT_TRUE(kelp.wait_for("TERM\r\n15\r\n")) << kelp.output();
    kelp.send("exit 0\n");
    EXPECT_TRUE(kelp.wait_for("kelp ended: 0\r\n")) << kelp.output();
}

// exit with a stopped job says so once; an exit right after it ends kelp,
// and the stopped job does not linger.
TEST(HostPrompt, ExitWithStoppedJobsWarnsOnce)
{
    TempDir dir;
    std::string const pid_file = dir.file("pid");
    Terminal kelp(kelp_at_prompt(dir));
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send(sleeper + " > " + pid_file + "\n");
    pid_t const job = pid_in(pid_file);
    ASSERT_GT(job, 0) << kelp.output();
    ASSERT_TRUE(wait_until([&] { return in_terminal_foreground(job); }, 10));
    kelp.send("\x1a");
    ASSERT_TRUE(kelp.wait_for("[1] Stopped  ")) << kelp.output();
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    // A command between two exits: warned again.
    for (const char *between : {"jobs", ""}) {
        kelp.send("exit 3\n");
        EXPECT_TRUE(kelp.wait_for("There are stopped jobs.\r\nkelp> ")) << kelp.output();
        if (*between != '\0') {
            kelp.send(std::string(between) + "\n");
            ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
        }
    }
    kelp.send("exit 3\n");
    EXPECT_TRUE(kelp.wait_for("kelp ended: 3\r\n")) << kelp.output();
    EXPECT_TRUE(dies_within(job, 10)) << process_state(job);
}

// When the terminal hangs up, kelp hangs up its jobs (a stopped one is
// continued to see it) and ends.
TEST(HostPrompt, AHangUpReachesTheJobs)
{
    TempDir dir;
    std::string const running = dir.file("running"), stopped = dir.file("stopped");
    Terminal kelp(kelp_at_prompt(dir));
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send(sleeper + " > " + running + " &\n");
    pid_t const background = pid_in(running);
    ASSERT_GT(background, 0) << kelp.output();
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send(sleeper + " > " + stopped + "\n");
    pid_t const suspended = pid_in(stopped);
    ASSERT_GT(suspended, 0) << kelp.output();
    ASSERT_TRUE(wait_until([&] { return in_terminal_foreground(suspended); }, 10));
    kelp.send("\x1a");
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    ASSERT_TRUE(wait_until([&] { return is_stopped(suspended); }, 10));
    kelp.hang_up();
    EXPECT_TRUE(dies_within(background, 10)) << process_state(background);
    EXPECT_TRUE(dies_within(suspended, 10)) << process_state(suspended);
    EXPECT_NE(kelp.exit_status(10), -1);
}

} // namespace
