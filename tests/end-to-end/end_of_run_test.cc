// The end of a run and its edges, in every supervisor mode: a blacklisted
// call still held when the program's first process ends (with the
// supervisor stopped meanwhile, or flooded with other calls), a shell that
// dies before its child is tied to it, a shell that ignores SIGCHLD, and a
// Landlock domain that cannot be made.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "messages.h"
#include "modes.h"
#include "process.h"
#include "session.h"

using namespace testing_support;
using testing::HasSubstr;

namespace {

class SandboxEnd : public ModeTest {
protected:
    TempDir dir;
    std::string const victim = dir.file("victim");
    SandboxEnd() { write_file(victim, "x"); }

    // kelp -c LINE in this mode, started through `outer` (a wrapper that
    // comes before the mode's own); without the verbose lines in err.
    RunResult run_under(const std::vector<std::string> &outer, const std::string &line) const
    {
        std::vector<std::string> argv = outer;
        for (const std::string &word : kelp_line(line))
            argv.push_back(word);
        RunResult r = run(argv, RunOptions{"", 30, {}});
        if (mode().verbose)
            r.err = without_verbose_lines(r.err);
        return r;
    }
};
INSTANTIATE_MODES(SandboxEnd, all_modes);

TEST_P(SandboxEnd, ACallHeldWhenTheProgramEndsIsReported)
{
    // A child unlinks the victim; the program's first process ends as soon
    // as the call is under way, alone or with threads flooding the
    // supervisor with other calls ahead of it.
    for (const char *flood : {"0", "4"}) {
        for (int run = 0; run < 5; ++run) {
            write_file(victim, "x");
            auto r = run_sandbox("-C unlink " + program("held_call") + " child " + victim + " " +
                                 flood);
            EXPECT_FALSE(r.timed_out);
            EXPECT_TRUE(file_exists(victim)) << flood << " run " << run;
            EXPECT_EQ(r.err, kill_report("unlink")) << flood << " run " << run;
        }
    }
}

TEST_P(SandboxEnd, ACallHeldWhileTheSupervisorIsStoppedIsReported)
{
    // As a busy or descheduled supervisor would be: kelp is stopped from
    // before the call until after the program's first process has ended.
    for (const char *flood : {"0", "4"}) {
        TempDir sync;
        write_file(victim, "x");
        Session kelp(kelp_line(sandbox("-C unlink " + program("held_call") + " child " + victim +
                                       " " + flood + " " + sync.file("ready") + " " +
                                       sync.file("go"))));
        ASSERT_TRUE(wait_until([&] { return file_exists(sync.file("ready")); }, 10)) << flood;
        ASSERT_EQ(kill(kelp.pid(), SIGSTOP), 0);
        ASSERT_TRUE(wait_until([&] { return is_stopped(kelp.pid()); }, 5));
        write_file(sync.file("go"), "");
        // The first process ends meanwhile where its calls do not wait for
        // the tracer (with -v each of them does); either way, half a
        // second is more than the end of a namespace takes.
        wait_until([] { return false; }, 0.5);
        ASSERT_EQ(kill(kelp.pid(), SIGCONT), 0);
        EXPECT_EQ(kelp.exit_status(30), 0) << flood;
        EXPECT_TRUE(file_exists(victim)) << flood;
        std::string const err = mode().verbose ? without_verbose_lines(kelp.err()) : kelp.err();
        EXPECT_EQ(err, kill_report("unlink")) << flood;
    }
}

TEST_P(SandboxEnd, ACallMadeWhileItsJobIsSuspendedIsReportedAtFg)
{
    // A background job brought to the foreground and stopped by Ctrl-Z:
    // the supervisor stops with the job, but its program ignores SIGTSTP
    // and runs on, makes the call and ends. At fg the call is reported
    // (and at once where nothing stopped).
    TempDir home;
    Terminal kelp(under_shell(kelp_argv(mode()), home.path()));
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    std::string const ready = dir.file("ready");
    std::string const go = dir.file("go");
    kelp.send(sandbox("-C unlink -- /bin/sh -c 'trap \"\" TSTP; exec " + program("held_call") +
                      " child " + victim + " 0 " + ready + " " + go + "'") +
              " &\n");
    std::smatch found;
    std::regex const job_line("\\[1\\] ([0-9]+)\r\n");
    ASSERT_TRUE(wait_until([&] {
        kelp.drain();
        return std::regex_search(kelp.output(), found, job_line);
    }, 10)) << kelp.output();
    pid_t const job = std::stoi(found[1]);
    ASSERT_TRUE(wait_until([&] { return file_exists(ready); }, 10)) << kelp.output();
    std::vector<long> const before = stat_numbers(job);
    ASSERT_GT(before.size(), 4u);
    long const shell_group = before[4]; // the terminal's foreground group: the shell's
    kelp.send("fg\n");
    ASSERT_TRUE(wait_until([&] {
        std::vector<long> const now = stat_numbers(job);
        return now.size() > 4 && now[4] != shell_group;
    }, 10)) << kelp.output();
    // With ptrace the program is in the job's group, and the stop takes the
    // job, the supervisor with it. Without ptrace, on a terminal, the
    // program's group is its own once it has the terminal: a Ctrl-Z that
    // comes there stops nothing (the program ignores it), as it would
    // without the sandbox. fg gives the job the terminal before it sends
    // the job SIGCONT, so a Ctrl-Z typed in between is undone by that
    // SIGCONT: with ptrace it is typed again until the job stops.
    bool const job_stopped = without_ptrace(mode()) ? kelp.send_until("\x1a", "[1] Stopped  ", 1, 1)
                                                    : kelp.send_until("\x1a", "[1] Stopped  ", 5, 2);
    if (!without_ptrace(mode())) {
        ASSERT_TRUE(job_stopped) << kelp.output();
    }
    if (job_stopped) {
        ASSERT_TRUE(wait_until([&] { return is_stopped(job); }, 10)) << process_state(job);
    }
    write_file(go, "");
    if (job_stopped) {
        // The program's first process ends meanwhile where its calls do
        // not wait for the tracer.
        kelp.read_for(0.5);
        kelp.send("fg\n");
    }
    EXPECT_TRUE(kelp.wait_for(kill_report_on_terminal("unlink"), 20)) << kelp.output();
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    EXPECT_TRUE(file_exists(victim));
    kelp.send("exit 0\n");
    EXPECT_TRUE(kelp.wait_for("kelp ended: 0\r\n")) << kelp.output();
}

TEST_P(SandboxEnd, AVerboseLineOfABlacklistedCallComesWithItsKill)
{
    if (!mode().verbose)
        GTEST_SKIP() << "the verbose lines show which calls were seen";
    // The program ends about when its child enters unlinkat: either the
    // call was made too late to be seen, or its line is out and the kill
    // reported.
    for (int run = 0; run < 20; ++run) {
        write_file(victim, "x");
        auto r = run_sandbox("-C unlinkat -- /bin/sh -c 'rm " + victim + " & sleep 0.002'");
        bool const seen = r.full_err.find("Caught syscall 263\n") != std::string::npos;
        EXPECT_TRUE(file_exists(victim)) << run;
        if (seen) {
            EXPECT_EQ(r.err, kill_report("unlinkat")) << run;
        } else {
            EXPECT_EQ(r.err, "") << run;
        }
    }
}

TEST_P(SandboxEnd, NothingRunsWhenTheShellDiesBeforeItsChildIsTiedToIt)
{
    // The window between the start of the program's first process (or of
    // its namespace's init) and its PR_SET_PDEATHSIG, widened: kelp is
    // killed there, and nothing of the program may run afterwards.
    TempDir window;
    std::string const asan = getenv("ASAN_OPTIONS") != nullptr ? getenv("ASAN_OPTIONS") : "";
    std::vector<std::string> argv = {"env", "LD_PRELOAD=" + program("slow_death_signal.so"),
                                     "WINDOW_DIR=" + window.path(),
                                     // kelp may carry AddressSanitizer, which wants to come first.
                                     "ASAN_OPTIONS=" + asan + ":verify_asan_link_order=0"};
    for (const std::string &word :
         kelp_line(sandbox("-- /bin/sh -c 'touch " + dir.file("ran") + "; sleep 5'")))
        argv.push_back(word);
    Session kelp(argv);
    ASSERT_TRUE(wait_until([&] { return file_exists(window.file("open")); }, 10)) << kelp.err();
    ASSERT_EQ(kill(kelp.pid(), SIGKILL), 0);
    EXPECT_EQ(kelp.exit_status(10), 128 + SIGKILL);
    write_file(window.file("close"), "");
    EXPECT_FALSE(wait_until([&] { return file_exists(dir.file("ran")); }, 1))
        << "the program ran with no shell left";
}

TEST_P(SandboxEnd, AShellThatIgnoresSigchldLeavesNothingBehind)
{
    // Started with SIGCHLD ignored, kelp passes that on: the program gets
    // it as it would without the sandbox, but nothing of the program
    // outlives the end of its first process.
    std::vector<std::string> const ignoring = {program("ignore_sigchld")};
    auto sigign = run_under(ignoring, sandbox("-- /bin/grep SigIgn: /proc/self/status"));
    unsigned long long ignored = 0;
    ASSERT_EQ(sscanf(sigign.out.c_str() + strlen(banner), "SigIgn: %llx", &ignored), 1) << sigign.out;
    EXPECT_NE(ignored & (1ULL << (SIGCHLD - 1)), 0u) << sigign.out;
    std::string const go = dir.file("go");
    auto r = run_under(ignoring, sandbox("-- /bin/sh -c '(i=0; while [ ! -e " + go +
                                         " ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); "
                                         "done; touch " +
                                         dir.file("left") + ") & exit 0'"));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.err, "");
    write_file(go, ""); // the command has returned
    EXPECT_FALSE(wait_until([&] { return file_exists(dir.file("left")); }, 1))
        << "a child of the program outlived the command";
}

// How Landlock fails, and what the command does then.
struct LandlockCase {
    const char *fault;
    const char *error; // the message's end, or null: the program runs
};

TEST_P(SandboxEnd, ALandlockDomainThatCannotBeMadeStopsTheCommand)
{
    // Only a kernel without Landlock runs the program without a domain.
    LandlockCase const cases[] = {
        {"absent", nullptr},
        {"create", "Too many open files"},
        {"restrict", "Operation not permitted"},
    };
    for (const LandlockCase &c : cases) {
        unlink(dir.file("ran").c_str());
        auto r = run_under({program("landlock_fault"), c.fault},
                           sandbox("-- /bin/touch " + dir.file("ran")));
        EXPECT_FALSE(r.timed_out) << c.fault;
        if (c.error == nullptr) {
            EXPECT_EQ(r.err, "") << c.fault;
            EXPECT_TRUE(file_exists(dir.file("ran"))) << c.fault;
        } else {
            EXPECT_EQ(r.err, "sandbox: cannot put /bin/touch in a Landlock domain: " +
                                 std::string(c.error) + "\n")
                << c.fault;
            EXPECT_FALSE(file_exists(dir.file("ran"))) << c.fault;
        }
    }
}

TEST_P(SandboxEnd, AFullDescriptorTableNeverLeavesTheProgramUnconfined)
{
    // Descriptors 3 to 7 taken and a small limit: wherever the domain's
    // ruleset finds no room, the command stops; otherwise the program runs
    // in its domain, where no process outside its tree (this test) can be
    // signalled (Landlock ABI 6; without ptrace, it has no pid there
    // either). Each limit either runs the program confined or not at all.
    std::string const me = std::to_string(getpid());
    int stopped = 0;
    for (int limit = 8; limit <= 24; ++limit) {
        auto r = run_under({"/bin/sh", "-c",
                            "exec 3</dev/null 4</dev/null 5</dev/null 6</dev/null 7</dev/null; "
                            "exec prlimit --nofile=" +
                                std::to_string(limit) + " \"$@\"",
                            "sh"},
                           sandbox("-- /bin/sh -c 'kill -0 " + me + " 2>/dev/null && echo reached'"));
        EXPECT_EQ(r.out.find("reached"), std::string::npos) << "limit " << limit;
        if (r.err.find("Landlock domain") != std::string::npos)
            ++stopped;
    }
    RecordProperty("limits_that_stopped_the_command", stopped);
}

} // namespace
