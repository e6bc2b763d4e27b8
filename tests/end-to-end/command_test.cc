// The sandbox command end to end, driven through the kelp host: the traced
// run, the kill at a blacklisted call, verbose tracing and the messages.
// Every body runs in each of the supervisor's modes (see support/modes.h).
#include <sched.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child.h"
#include "messages.h"
#include "modes.h"
#include "process.h"
#include "session.h"

using namespace testing_support;

namespace {

using testing_support::lines;

const std::string actions = program("actions");
const std::string nolibc_write = program("nolibc_write");

class SandboxRun : public ModeTest {};
INSTANTIATE_MODES(SandboxRun, all_modes);

// Bodies about the verbose trace itself.
class SandboxVerbose : public ModeTest {};
INSTANTIATE_MODES(SandboxVerbose, verbose_modes);

TEST_P(SandboxRun, EchoIsKilledAtItsFirstWrite)
{
    auto r = run_sandbox("-C write /bin/echo hi");
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, kill_report("write"));
    EXPECT_EQ(r.exit_status, 0);
}

TEST_P(SandboxRun, BehavingProgramRunsToItsEndSilently)
{
    auto r = run_sandbox("-C unlink,reboot " + actions + " write hi write there");
    EXPECT_EQ(r.out, std::string(banner) + "hi\nthere\n");
    EXPECT_EQ(r.err, "");
    r = run_sandbox(actions + " write plain");
    EXPECT_EQ(r.out, std::string(banner) + "plain\n");
    EXPECT_EQ(r.err, "");
}

TEST_P(SandboxVerbose, PrintsEveryStopOfAKnownProgram)
{
    // write: entry and exit; exit: entry only.
    auto r = run_sandbox(nolibc_write);
    EXPECT_EQ(r.out, std::string(banner) + "hello\n");
    EXPECT_EQ(r.full_err, "Caught syscall 1\nCaught syscall 1\nCaught syscall 60\n");

    // The blacklisted call is printed once, just before the report.
    r = run_sandbox("-C 1 " + nolibc_write);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.full_err, "Caught syscall 1\n" + kill_report("write"));

    // Options are taken from among all the words, also after the program,
    // whatever the host's own option parse left behind.
    r = run_kelp("sandbox " + nolibc_write + " -v");
    EXPECT_EQ(r.full_err, "Caught syscall 1\nCaught syscall 1\nCaught syscall 60\n");
}

TEST_P(SandboxVerbose, TrueShowsPairsAndOneFinalExit)
{
    auto r = run_sandbox("/bin/true");
    auto l = lines(r.full_err);
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(l.back(), "Caught syscall 231"); // exit_group
    ASSERT_EQ(l.size() % 2, 1u);
    for (size_t i = 0; i + 1 < l.size(); i += 2) {
        EXPECT_EQ(l[i].rfind("Caught syscall ", 0), 0u) << l[i];
        EXPECT_EQ(l[i], l[i + 1]) << "stop " << i;
    }
}

TEST_P(SandboxRun, KillHappensBeforeTheCallIsCarriedOut)
{
    TempDir dir;
    std::string victim = dir.file("victim");
    write_file(victim, "x");
    auto r = run_sandbox("-C unlink " + actions + " unlink " + victim + " write after");
    EXPECT_TRUE(file_exists(victim));
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, kill_report("unlink"));

    // Not blacklisted: the same program removes it.
    r = run_sandbox("-C rmdir " + actions + " unlink " + victim);
    EXPECT_FALSE(file_exists(victim));
}

TEST_P(SandboxRun, KillReportNamesOrNumbersTheCall)
{
    struct {
        std::string blacklist, call, report;
    } const cases[] = {
        {"999", "999", kill_report("999")},        // no such call
        {"getppid", "110", kill_report("getppid")},
        {"110,110,getppid", "110", kill_report("getppid")}, // reported once
        {"4294967406", "110", kill_report("getppid")},      // low 32 bits: 110
        {"-5", "-5", kill_report("-5")},
        {"getppid", "1073741934", kill_report("getppid")}, // x32 getppid
        // Not blacklisted, outside the filter's range: judged and let go.
        {"999", "1000", ""},
        {"getppid", "-5", ""},
    };
    for (const auto &c : cases) {
        auto r = run_sandbox("-C " + c.blacklist + " -- " + actions + " syscall " + c.call +
                             " write after");
        EXPECT_EQ(r.out, c.report.empty() ? std::string(banner) + "after\n" : banner)
            << c.blacklist << " " << c.call;
        EXPECT_EQ(r.err, c.report) << c.blacklist << " " << c.call;
        EXPECT_EQ(r.exit_status, 0);
    }
}

TEST_P(SandboxRun, ZeroTokenWarnsAndForbidsRead)
{
    auto r = run_sandbox("-C 0 /bin/cat /dev/null");
    EXPECT_EQ(r.err.rfind("WARNING: Syscall identifier 0 interpreted as 0. If this is what you "
                          "meant, ignore. \n",
                          0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find(kill_report("read")), std::string::npos) << r.err;
}

TEST_P(SandboxRun, WarningsDoNotStopTheCommand)
{
    auto r = run_sandbox("-C nosuchcall,write " + actions + " write hi");
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err.find("WARNING: Syscall nosuchcall can not be found. It will not be added to "
                         "the blacklist."),
              0u)
        << r.err;
    EXPECT_NE(r.err.find(kill_report("write")), std::string::npos);
}

TEST_P(SandboxRun, NothingToRunPrintsTheUsage)
{
    for (const char *args : {"-v", "-C 1", "-C 1,2 -v --"}) {
        auto r = run_sandbox(args);
        EXPECT_EQ(r.out, banner) << args;
        EXPECT_EQ(r.full_err, usage_text) << args;
        EXPECT_EQ(r.exit_status, 0);
    }
}

TEST_P(SandboxRun, ArgumentsReachTheProgramAsTyped)
{
    auto r = run_sandbox("-- " + program("print_args") + " -v 'a b' ''");
    EXPECT_EQ(r.out, std::string(banner) + "<-v>\n<a b>\n<>\n");

    // ls runs without the option that getopt did not know.
    r = run_sandbox("ls -l /dev/null");
    EXPECT_NE(r.err.find("invalid option -- 'l'"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, std::string(banner) + "/dev/null\n");
}

TEST_P(SandboxRun, ProgramThatCannotBeExecuted)
{
    TempDir dir;
    write_file(dir.file("script"), "#!/bin/sh\necho no\n"); // not executable
    // One that the kernel gives up on only once the exec has begun.
    ASSERT_EQ(run({program("make_broken_elf"), dir.file("broken")}).exit_status, 0);
    struct {
        std::string word, text;
    } const cases[] = {
        {"./no-such-program", "No such file or directory"},
        {"no-such-program-in-path", "No such file or directory"},
        {dir.file("script"), "Permission denied"},
        {"/dev/null", "Permission denied"},
        {dir.file("broken"), "Exec format error"},
    };
    // The sandbox's own exec, and its exit after a failed one, are not the
    // program's calls, blacklisted or not.
    for (const char *blacklist : {"write", "write,execve,exit_group,exit"}) {
        for (const auto &c : cases) {
            auto r = run_kelp(sandbox(std::string("-C ") + blacklist + " " + c.word) + "; " +
                              actions + " write next");
            EXPECT_EQ(r.err, "Sandbox: error running command: " + c.text + "\n")
                << blacklist << " " << c.word;
            // The shell's buffered output is not written a second time by
            // the child, and the shell goes on.
            EXPECT_EQ(r.out, std::string(banner) + "next\n") << blacklist << " " << c.word;
        }
    }
}

TEST_P(SandboxRun, SignalsReachTheProgram)
{
    // A fault ends the program instead of repeating forever.
    auto r = run_kelp(sandbox(actions + " segv") + "; " + actions + " write next",
                      RunOptions{"", 20, {}});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, std::string(banner) + "next\n");

    // A handled signal is delivered.
    r = run_sandbox(actions + " catch 10 raise 10 write after", RunOptions{"", 20, {}});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, std::string(banner) + "caught 10\nafter\n");

    r = run_sandbox(actions + " raise 15 write unreachable", RunOptions{"", 20, {}});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, banner);
}

TEST_P(SandboxRun, TheProgramRunsOnTheShellsProcessors)
{
    // The program, and a child of its, on the processors the shell may use,
    // whatever the sandbox's own processes run on: with this test's
    // affinity, and with the shell given two processors (or one).
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    int first = -1, last = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &mine)) {
            first = first < 0 ? cpu : first;
            last = cpu;
        }
    ASSERT_GE(first, 0);
    // As /proc lists them: "0-1" for two in a row.
    std::string two = std::to_string(first);
    if (last != first) {
        two += last == first + 1 ? '-' : ',';
        two += std::to_string(last);
    }
    std::string const show = "/bin/grep Cpus_allowed_list: /proc/self/status";
    std::string const line = sandbox("-- /bin/sh -c '" + show + "; (" + show + ")'") + "; " + show;
    struct {
        std::vector<std::string> wrapper;
        std::string cpus;
    } const cases[] = {
        {{}, ""},
        {{"/usr/bin/taskset", "-c", two}, two},
    };
    for (const auto &c : cases) {
        auto r = testing_support::run_kelp(mode(), line, {}, c.wrapper);
        std::vector<std::string> const shown = lines(r.out.substr(std::string(banner).size()));
        ASSERT_EQ(shown.size(), 3u) << r.out << r.err;
        // The shell's own child, last, shows the shell's.
        EXPECT_EQ(shown[0], shown[2]);
        EXPECT_EQ(shown[1], shown[2]);
        if (!c.cpus.empty()) {
            EXPECT_EQ(shown[2], "Cpus_allowed_list:\t" + c.cpus);
        }
        EXPECT_EQ(r.err, "");
    }
}

TEST_P(SandboxRun, AStoppedProgramStaysStoppedUntilContinued)
{
    // As without the sandbox: SIGSTOP holds the program (and so the
    // command) until someone sends SIGCONT; then it finishes.
    Session kelp(kelp_line(sandbox(actions + " pid raise 19 write resumed") + "; " + actions +
                           " write next"));
    ASSERT_TRUE(kelp.wait_for_out(banner)) << kelp.out();
    ASSERT_TRUE(kelp.wait_for_out("\n")) << kelp.out();
    pid_t const reported = std::stoi(kelp.out().substr(std::string(banner).size()));
    pid_t const pid = host_pid(reported, kelp.pid());
    ASSERT_GT(pid, 0) << kelp.out();
    bool const stopped =
        wait_until([pid] { return is_stopped(pid); }, 10);
    kelp.drain();
    ASSERT_TRUE(stopped) << "state " << process_state(pid) << ", output: " << kelp.out();
    // Still stopped a while later, and the program has not gone on.
    long const cpu = cpu_ticks(pid);
    EXPECT_FALSE(kelp.wait_for_out("resumed\n", 0.5)) << kelp.out();
    EXPECT_TRUE(is_stopped(pid)) << "state " << process_state(pid);
    EXPECT_LE(cpu_ticks(pid) - cpu, 2) << "the stopped program kept running";

    kill(pid, SIGCONT);
    EXPECT_EQ(kelp.exit_status(), 0);
    EXPECT_EQ(kelp.out(), std::string(banner) + std::to_string(reported) + "\nresumed\nnext\n");
}

TEST_P(SandboxRun, TheShellsOtherChildrenAreLeftAlone)
{
    // The background job ends while the sandboxed program runs; the shell
    // itself collects it afterwards, with its status.
    auto r = run_kelp(actions + " sleep 100 exit 7 & " + sandbox("-C write " + actions) +
                      " sleep 400 write x; wait");
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, kill_report("write"));
    EXPECT_EQ(r.exit_status, 7) << r.err;
}

TEST_P(SandboxRun, NoZombieIsLeftAfterAKill)
{
    // A shell that has run a killed program has no child left: ps lists
    // the shell's children.
    auto r = run_kelp(sandbox("-C write " + actions) +
                      " write x; /bin/sh -c 'for s in /proc/[0-9]*/status; do "
                      "grep -qs \"^PPid:[[:space:]]*$PPID$\" $s && grep -s ^State: $s; done | "
                      "grep zombie'");
    EXPECT_EQ(r.out, std::string(banner));
    EXPECT_EQ(r.err, kill_report("write"));
}

TEST_P(SandboxRun, BlacklistIsReleasedOnEveryWayOut)
{
    // In the sanitized build the host ends with a leak report (and a
    // failing status) if any entry of any command is left behind.
    auto r = run_kelp(sandbox("-C write,1,2,read,nosuchcall,0 /bin/echo killed") + "; " +
                      sandbox("-C 5,6,7 " + actions + " write ended") + "; " +
                      sandbox("-C 5,6,7 ./no-such-program") + "; " +
                      sandbox("-C 5,6,7 -v") + "; " +
                      sandbox("-C 8 -- " + actions + " segv") + "; " +
                      sandbox("-C 9,9,9 " + actions + " daemon"));
    EXPECT_NE(r.out.find("ended\n"), std::string::npos);
    EXPECT_EQ(r.err.find("LeakSanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.exit_status, 0) << r.err;
}

} // namespace

namespace {

// What ordinary programs rely on about processes works in every mode: a
// shell script with a pipe, a background job and its wait, ps and
// /proc/self agreeing with the shell's own pid, and Python's subprocess
// and signal handling.
TEST_P(SandboxRun, ProgramsThatRelyOnProcessesRunAsWithoutTheSandbox)
{
    struct {
        std::string what, args, out;
    } cases[] = {
        {"pipe and background job",
         "-- /bin/sh -c 'echo a | tr a b; (sleep 0.05; exit 3) & wait $!; echo $?'", "b\n3\n"},
        {"ps and /proc/self",
         "-- /bin/sh -c '[ \"$(ps -o pid= -p $$ | tr -d \" \")\" = $$ ] && echo ps; "
         "[ \"$(exec cut -d\" \" -f1 /proc/self/stat)\" != $$ ] && echo self'",
         "ps\nself\n"},
    };
    for (const auto &c : cases) {
        auto r = run_sandbox(c.args);
        EXPECT_EQ(r.out, std::string(banner) + c.out) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
    }
    if (access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "no /usr/bin/python3";
    auto r = run_sandbox(
        "-- /usr/bin/python3 -I -c 'import os, signal, subprocess; "
        "signal.signal(signal.SIGUSR1, lambda *a: print(\"caught\", flush=True)); "
        "os.kill(os.getpid(), signal.SIGUSR1); "
        "p = subprocess.run([\"/bin/sh\", \"-c\", \"echo child; exit 4\"], capture_output=True); "
        "print(p.stdout.decode().strip(), p.returncode, os.getppid() > 0)'");
    EXPECT_EQ(r.out, std::string(banner) + "caught\nchild 4 True\n");
    EXPECT_EQ(r.err, "");
}

} // namespace
