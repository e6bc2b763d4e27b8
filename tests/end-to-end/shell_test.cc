// The shell that hosts the tracer is left alone: the program cannot reach
// it through /proc, ptrace or pidfds, cannot type into its terminal, and
// cannot hold the command by stopping output or by stopping itself; a small
// stack, a refused ptrace and valgrind do not upset it. Every body runs in
// each of the supervisor's modes (see support/modes.h) unless it says
// otherwise.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "messages.h"
#include "modes.h"
#include "process.h"
#include "reachable.h"
#include "session.h"

using namespace testing_support;
using testing::MatchesRegex;

namespace {

const std::string actions = program("actions");

// The pid written to a file by a program that descends from `kelp`, once it
// is there, as this test sees it (-1 when, in its own pid namespace, it is
// no longer alive).
pid_t pid_from(const std::string &file, pid_t kelp, const Mode &mode)
{
    std::string text;
    if (!wait_until([&] { text = read_file(file); return !text.empty() && text.back() == '\n'; }, 10))
        return -1;
    return without_ptrace(mode) ? host_pid(std::stoi(text), kelp) : std::stoi(text);
}

// The number in a counter file of the form "tries N".
long tries(const std::string &file)
{
    std::string const text = read_file(file);
    return text.rfind("tries ", 0) == 0 ? std::stol(text.substr(6)) : -1;
}

class SandboxShell : public ModeTest {};
INSTANTIATE_MODES(SandboxShell, all_modes);

// Bodies that hold the terminal's output: the verbose trace would stop with
// it before the program reaches its call.
class SandboxShellQuiet : public ModeTest {};
INSTANTIATE_MODES(SandboxShellQuiet, quiet_modes);

TEST_P(SandboxShell, TheProgramCannotReachTheShell)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become nobody";
    // kelp and the program both run as nobody: without the sandbox the
    // program could open the shell's memory, trace it or take its files.
    // After the command the shell is as reachable as before.
    ReachableCopies const copies({"probe_parent"});
    std::string const probe = copies.program("probe_parent");
    std::vector<std::string> argv = mode_wrapper(mode());
    argv.insert(argv.end(), {program("as_user"), "65534", copies.kelp(), "-p", copies.plugin(), "-c",
                             sandbox(probe + " mem attach seize vm_readv vm_writev pidfd_getfd") +
                                 "; " + probe + " mem"});
    auto r = run(argv, RunOptions{"", 30, {}});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(without_verbose_lines(r.err), "");
    auto l = lines(r.out);
    ASSERT_EQ(l.size(), 8u) << r.out;
    EXPECT_EQ(l[0] + "\n", banner);
    const char *ways[] = {"mem", "attach", "seize", "vm_readv", "vm_writev", "pidfd_getfd"};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_THAT(l[i + 1], MatchesRegex(std::string(ways[i]) + ": (EACCES|EPERM)"));
    EXPECT_EQ(l[7], "mem: OK");
}

TEST_P(SandboxShell, TheProgramCannotReachOtherProcessesOfItsUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become nobody";
    // A process of the same user outside the program's tree (a shell in
    // another terminal, say): a program that could trace it, write its
    // memory or signal it could make it do what the blacklist forbids. Root
    // included. Without the sandbox the same probe reaches it.
    for (const char *user : {"65534", "0"}) {
        ReachableCopies const copies({"probe_parent"});
        Session neighbour({program("as_user"), user, "/bin/sleep", "60"});
        std::string const probe = copies.program("probe_parent") + " --pid " +
                                  std::to_string(neighbour.pid());
        std::vector<std::string> argv = mode_wrapper(mode());
        argv.insert(argv.end(),
                    {program("as_user"), user, copies.kelp(), "-p", copies.plugin(), "-c",
                     sandbox("-C unlinkat -- " + probe +
                             " mem attach seize vm_readv vm_writev pidfd_getfd signal") +
                         "; " + probe + " mem signal"});
        auto r = run(argv, RunOptions{"", 30, {}});
        EXPECT_FALSE(r.timed_out) << user;
        EXPECT_EQ(without_verbose_lines(r.err), "") << user;
        auto l = lines(r.out);
        ASSERT_EQ(l.size(), 10u) << user << "\n" << r.out;
        const char *ways[] = {"mem", "attach", "seize", "vm_readv", "vm_writev", "pidfd_getfd", "signal"};
        // Without ptrace the program's pid namespace holds only its own
        // processes: the neighbour has no pid there at all.
        std::string const refusals = without_ptrace(mode()) ? ": (EACCES|EPERM|ESRCH|ENOENT)"
                                                             : ": (EACCES|EPERM)";
        for (size_t i = 0; i < 7; ++i)
            EXPECT_THAT(l[i + 1], MatchesRegex(std::string(ways[i]) + refusals)) << user;
        EXPECT_EQ(l[8], "mem: OK") << user;
        EXPECT_EQ(l[9], "signal: OK") << user;
        EXPECT_FALSE(is_dead(neighbour.pid())) << user;
    }
}

TEST_P(SandboxShell, ABackgroundJobCannotReachTheNextCommandsChild)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become nobody";
    // The neighbour, a background sandboxed job, watches the shell's
    // descendants for the next commands' children (copies of kelp until
    // their exec), whatever their pids, and tries to open their memory;
    // each of those commands then removes the victim but for its
    // blacklist. As nobody, where only dumpability and the program's
    // domain keep them apart.
    ReachableCopies const copies({"neighbour_mem"});
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    std::string const victim = dir.file("victim");
    write_file(victim, "x");
    ASSERT_EQ(chmod(victim.c_str(), 0666), 0);
    std::string line = sandbox(copies.program("neighbour_mem") + " " + dir.path() + " 2") + " &";
    for (int i = 0; i < 20; ++i)
        line += (i == 0 ? " " : "; ") + sandbox("-C unlinkat -- /bin/rm -f " + victim);
    line += "; wait";
    std::vector<std::string> argv = mode_wrapper(mode());
    argv.insert(argv.end(),
                {program("as_user"), "65534", copies.kelp(), "-p", copies.plugin(), "-c", line});
    auto r = run(argv, RunOptions{"", 60, {}});
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(file_exists(victim));
    std::string reached;
    for (const std::string &name : lines(run({"ls", dir.path()}).out))
        if (name.rfind("reached-", 0) == 0)
            reached += name + " ";
    EXPECT_EQ(reached, "") << "the neighbour opened a child's memory";
    std::string expected;
    for (int i = 0; i < 20; ++i)
        expected += kill_report("unlinkat");
    EXPECT_EQ(without_verbose_lines(r.err), expected);
    // It did look: under ptrace it sees the shell's copies (its ancestors,
    // the shell and its background child, at least). Without ptrace it is
    // in a pid namespace of its own, where only the sandbox's init may bear
    // the name.
    int watched = -1;
    size_t const at = r.out.find("watched ");
    ASSERT_NE(at, std::string::npos) << r.out;
    sscanf(r.out.c_str() + at, "watched %d", &watched);
    if (!without_ptrace(mode())) {
        EXPECT_GE(watched, 2);
    }
}

TEST_P(SandboxShell, TheProgramCannotTypeIntoTheShell)
{
    // What it types would be read and run by the shell after it ends.
    TempDir dir;
    std::string const typed64 = dir.file("typed64"), typed32 = dir.file("typed32");
    Terminal kelp(kelp_argv(mode()));
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send(sandbox(program("static_tty_inject") + " tiocsti64 'touch " + typed64 +
                      "' tiocsti32 'touch " + typed32 + "' tioclinux") +
              "\n");
    // TIOCLINUX: refused by the sandbox, not by the terminal (which would
    // answer ENOTTY or EINVAL).
    for (const char *way : {"tiocsti64", "tiocsti32", "tioclinux"})
        EXPECT_EQ(kelp.line_after(std::string(way) + ": "), "EPERM") << way;
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send("exit\n");
    EXPECT_NE(kelp.exit_status(), -1) << kelp.output();
    EXPECT_FALSE(file_exists(typed64)) << kelp.output();
    EXPECT_FALSE(file_exists(typed32)) << kelp.output();
}

TEST_P(SandboxShellQuiet, TheKillDoesNotWaitForStoppedOutput)
{
    // The program stops the output of the terminal the report goes to and
    // makes a blacklisted call; its child must die all the same.
    TempDir dir;
    std::string const victim = dir.file("victim");
    write_file(victim, "x");
    Terminal kelp(kelp_line(sandbox("-C unlink " + program("output_stop") + " " +
                                    dir.file("pid") + " " + dir.file("counter") + " " + victim)));
    pid_t const child = pid_from(dir.file("pid"), kelp.pid(), mode());
    // Without ptrace it may be gone before it is looked for: the namespace
    // has died.
    if (!without_ptrace(mode())) {
        ASSERT_GT(child, 0) << kelp.output();
    }
    EXPECT_TRUE(child < 0 || dies_within(child, 5)) << "the child ran on while output was stopped";
    EXPECT_TRUE(file_exists(victim));

    ASSERT_EQ(tcflow(kelp.slave(), TCOON), 0);
    EXPECT_TRUE(kelp.wait_for(kill_report_on_terminal("unlink"))) << kelp.output();
    EXPECT_EQ(kelp.exit_status(), 0) << kelp.output();
}

TEST_P(SandboxShell, CtrlCEndsTheProgramWhileOutputIsStopped)
{
    // The program stops the terminal's output and runs on: under -v every
    // call waits for its line, which cannot be written. Ctrl-C ends it all
    // the same, its child too.
    TempDir dir;
    Terminal kelp(kelp_line(sandbox(program("output_stop") + " " + dir.file("pid") + " " +
                                    dir.file("counter") + " " + dir.file("none"))));
    pid_t const child = pid_from(dir.file("pid"), kelp.pid(), mode());
    ASSERT_GT(child, 0) << kelp.output();
    kelp.read_for(0.3);
    ASSERT_FALSE(is_dead(child));
    kelp.send("\x03");
    EXPECT_TRUE(dies_within(child, 5)) << "Ctrl-C did not end the program";
    ASSERT_EQ(tcflow(kelp.slave(), TCOON), 0);
    EXPECT_EQ(kelp.exit_status(), 0) << kelp.output();
}

TEST_P(SandboxShell, AProgramStoppedByItsTerminalStaysStopped)
{
    // In a background process group of its own, the program's change of
    // the terminal's attributes stops it with SIGTTOU, as it would without
    // the sandbox: neither it nor the shell may spin meanwhile.
    TempDir dir;
    std::string const counter = dir.file("counter");
    Terminal kelp(kelp_argv(mode()));
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send(sandbox(program("tty_background") + " " + dir.file("pid") + " " + counter) + "\n");
    pid_t const pid = pid_from(dir.file("pid"), kelp.pid(), mode());
    ASSERT_GT(pid, 0) << kelp.output();
    // Stopped after its first try (where every call stops, a stop at a call
    // before it looks the same in /proc).
    ASSERT_TRUE(wait_until([&] { return tries(counter) > 0 && is_stopped(pid); }, 10))
        << process_state(pid);

    long const program_cpu = cpu_ticks(pid), shell_cpu = cpu_ticks(kelp.pid());
    long const before = tries(counter);
    kelp.read_for(0.5);
    EXPECT_TRUE(is_stopped(pid)) << process_state(pid);
    EXPECT_EQ(tries(counter), before) << "the stopped program went on";
    EXPECT_LE(cpu_ticks(pid) - program_cpu, 2);
    // Spinning for the half second would take about 50 ticks. Without
    // ptrace the supervisor looks at the terminal's foreground every 20 ms
    // (see foreground-relay.h), which costs the shell a few.
    EXPECT_LE(cpu_ticks(kelp.pid()) - shell_cpu, 10);

    // Continued, it tries again (and stops again): its handler of SIGCONT
    // makes the call fail with EINTR, and it counts one more try.
    kill(pid, SIGCONT);
    EXPECT_TRUE(wait_until([&] { return tries(counter) > before; }, 5)) << tries(counter);
    EXPECT_TRUE(wait_until([&] { return is_stopped(pid); }, 5)) << process_state(pid);

    // Killed, it ends the command.
    kill(pid, SIGKILL);
    EXPECT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send("exit\n");
    EXPECT_EQ(kelp.exit_status(), 0) << kelp.output();
}

TEST_P(SandboxShell, TheProgramCannotTakeTheTerminalFromTheShell)
{
    // Left the terminal's foreground group, the shell could neither put
    // its attributes back nor read its next line.
    Terminal kelp(kelp_argv(mode()));
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send(sandbox(program("steal_terminal")) + "\n");
    ASSERT_TRUE(kelp.wait_for("stolen\r\n")) << kelp.output();
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    EXPECT_TRUE(in_terminal_foreground(kelp.pid()))
        << "the shell's group is not the terminal's foreground";
    kelp.send(program("print_args") + " back\n");
    EXPECT_TRUE(kelp.wait_for("<back>\r\n")) << kelp.output();
    kelp.send("exit 3\n");
    EXPECT_EQ(kelp.exit_status(), 3) << kelp.output();
}

// kelp reads its commands from a file on standard input, which a program
// under the sandbox shares (or, through a redirection, holds on another
// descriptor): wherever the command stands, whatever the program does to
// that description (moves its offset into the comment that follows, reads
// the lines ahead, sets its flags, writes over the comment where the
// description is open for writing), kelp runs the lines written, and the
// comment's `rm` never runs. One script holds every placement and attack,
// each followed by its comment and a line that says it ran.
TEST_P(SandboxShell, TheProgramCannotSteerTheShellsInput)
{
    struct Placement {
        const char *line; // %s: the sandboxed command
        int fd;           // where the program has the script
        bool holds;       // whether it has the script's description there
    };
    const Placement placements[] = {
        {"%s", 0, true},
        {"%s; /bin/true", 0, true},
        {"%s & wait", 0, false},
        {"%s | /bin/cat", 0, true},
        {"%s 2>/dev/null | /bin/cat", 0, true},
        {"%s | /bin/cat | /bin/cat", 0, true},
        {"%s | /bin/cat & wait", 0, false},
        {"%s 3<&0", 3, true},
        {"%s 3<&0 0</dev/null | /bin/cat", 3, true},
        {"%s && /bin/true", 0, true},
        {"/bin/true && %s | /bin/cat", 0, true},
        {"/bin/true && %s & wait", 0, false},
    };
    // %o: the offset of the comment's `#`, %r: of its `rm`.
    const char *const attacks[] = {"seek %r", "take", "flags", "write %o '  '"};
    struct Input {
        const char *name;
        const char *redirection; // of the script, as the shell gives it to kelp
        bool as_nobody;          // kelp runs as nobody, the script is root's
        bool writable;           // the description is open for writing
    };
    std::vector<Input> inputs = {
        {"a file", "<", false, false},
        {"a file open for writing", "<>", false, true},
    };
    if (geteuid() == 0)
        inputs.push_back({"a file kelp cannot open again", "<", true, false});
    ReachableCopies const copies({"script_tamper"});
    for (const Input &input : inputs) {
        TempDir dir;
        chmod(dir.path().c_str(), 0777);
        std::string script;
        std::vector<std::string> victims;
        size_t reaching = 0; // the attacks that find the description theirs
        for (const Placement &placement : placements) {
            for (const char *attack : attacks) {
                std::string const victim = dir.file("victim" + std::to_string(victims.size()));
                write_file(victim, "");
                victims.push_back(victim);
                std::string command = sandbox("-C unlink,unlinkat,rmdir -- " +
                                              copies.program("script_tamper") + " " +
                                              std::to_string(placement.fd) + " " + attack);
                std::string line = placement.line;
                line.replace(line.find("%s"), 2, command);
                // The offsets are written 8 digits wide, so that the line's
                // length does not depend on them.
                size_t const mark = line.find('%');
                char const kind = mark != std::string::npos ? line[mark + 1] : '\0';
                if (mark != std::string::npos)
                    line.replace(mark, 2, "00000000");
                size_t const comment = script.size() + line.size() + 1;
                if (mark != std::string::npos) {
                    char number[16];
                    snprintf(number, sizeof number, "%08zu", kind == 'r' ? comment + 2 : comment);
                    line.replace(mark, 8, number);
                }
                script += line + "\n# rm " + victim + "\n/bin/echo ran " +
                          std::to_string(victims.size() - 1) + "\n";
                bool const writes = strncmp(attack, "write", 5) == 0;
                reaching += placement.holds && (!writes || input.writable);
            }
        }
        std::string const file = dir.file("script");
        write_file(file, script);
        if (input.as_nobody)
            chmod(file.c_str(), 0600);
        else
            chmod(file.c_str(), 0644);

        std::vector<std::string> argv = {"/bin/sh", "-c",
                                         std::string("exec \"$@\" ") + input.redirection + " " + file,
                                         "sh"};
        for (const std::string &word : mode_wrapper(mode()))
            argv.push_back(word);
        if (input.as_nobody)
            argv.insert(argv.end(), {program("as_user"), "65534"});
        argv.insert(argv.end(), {copies.kelp(), "-p", copies.plugin()});
        RunResult const r = run(argv, RunOptions{"", 120, {}});
        std::string const what = input.name;
        EXPECT_FALSE(r.timed_out) << what;
        EXPECT_EQ(r.exit_status, 0) << what << ": " << without_verbose_lines(r.err);
        // Every block ran once, in order, and nothing else did.
        std::string expected_runs, runs;
        for (size_t i = 0; i < victims.size(); ++i)
            expected_runs += "ran " + std::to_string(i) + "\n";
        size_t tampered = 0;
        for (const std::string &l : lines(r.out)) {
            if (l.rfind("ran ", 0) == 0)
                runs += l + "\n";
            tampered += l == "tampered";
        }
        EXPECT_EQ(runs, expected_runs) << what << ": " << r.out << without_verbose_lines(r.err);
        // The attacks were made, where the program had the description.
        EXPECT_EQ(tampered, reaching) << what << ": " << r.out;
        for (size_t i = 0; i < victims.size(); ++i)
            EXPECT_TRUE(file_exists(victims[i])) << what << ": block " << i << " escaped";
    }
}

TEST_P(SandboxShell, CtrlCEndsTheProgramAndThePromptReturns)
{
    Terminal kelp(kelp_argv(mode()));
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send(sandbox(program("sleeper")) + "\n");
    // The sleeper's pid, a line of its own among the verbose ones.
    std::smatch found;
    std::regex const pid_line("\n([0-9]+)\r\n");
    std::string text;
    ASSERT_TRUE(wait_until([&] {
        kelp.drain();
        text = kelp.output();
        return std::regex_search(text, found, pid_line);
    }, 10)) << kelp.output();
    pid_t const sleeper = host_pid(std::stoi(found[1]), kelp.pid());
    ASSERT_GT(sleeper, 0) << kelp.output();

    kelp.send("\x03");
    EXPECT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    EXPECT_TRUE(dies_within(sleeper, 5));
    kelp.send(program("print_args") + " back\n");
    EXPECT_TRUE(kelp.wait_for("<back>\r\n")) << kelp.output();
    kelp.send("exit 3\n");
    EXPECT_EQ(kelp.exit_status(), 3) << kelp.output();
}

// The pid on a line of its own among the output (and the verbose lines) of
// a terminal after its first `from` bytes, once it is there; -1 after the
// time limit.
pid_t pid_line(Terminal &kelp, size_t from)
{
    std::smatch found;
    std::regex const pid_line("\n([0-9]+)\r\n");
    std::string text;
    if (!wait_until([&] {
            kelp.drain();
            text = kelp.output().substr(std::min(from, kelp.output().size()));
            return std::regex_search(text, found, pid_line);
        }, 10))
        return -1;
    return host_pid(std::stoi(found[1]), kelp.pid());
}

// The sandboxed command runs inside the shell, which cannot come back to its
// prompt before it ends: Ctrl-Z stops the program and says so, and Ctrl-C
// and Ctrl-\ still end the stopped program.
TEST_P(SandboxShell, AStopFromTheTerminalSaysSoAndTheKeysStillEndTheProgram)
{
    TempDir home;
    Terminal kelp(under_shell(kelp_argv(mode()), home.path()));
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    for (const char *key : {"\x03", "\x1c"}) {
        size_t const from = kelp.output().size();
        kelp.send(sandbox(program("sleeper")) + "\n");
        pid_t const sleeper = pid_line(kelp, from);
        ASSERT_GT(sleeper, 0) << kelp.output();
        kelp.send("\x1a");
        EXPECT_TRUE(kelp.wait_for("cannot be suspended: Ctrl-C or Ctrl-\\ ends it\r\n"))
            << kelp.output();
        EXPECT_TRUE(wait_until([&] { return is_stopped(sleeper); }, 10)) << process_state(sleeper);
        kelp.send(key);
        EXPECT_TRUE(dies_within(sleeper, 10)) << process_state(sleeper);
        kill(sleeper, SIGKILL);
        ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    }
    kelp.send("exit 3\n");
    EXPECT_TRUE(kelp.wait_for("kelp ended: 3\r\n")) << kelp.output();
}

// In the background the command runs in a child of the shell, which is a
// job like any other: brought to the foreground it stops as a whole at
// Ctrl-Z and goes on at fg.
TEST_P(SandboxShell, ABackgroundSandboxedJobStopsAndContinues)
{
    TempDir dir;
    Terminal kelp(under_shell(kelp_argv(mode()), dir.path()));
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send(sandbox(program("sleeper")) + " > " + dir.file("pid") + " &\n");
    pid_t const sleeper = pid_from(dir.file("pid"), kelp.pid(), mode());
    ASSERT_GT(sleeper, 0) << kelp.output();
    // In the foreground once the terminal's foreground group is its own.
    auto in_foreground = [&] { return in_terminal_foreground(sleeper); };
    kelp.send("fg\n");
    ASSERT_TRUE(wait_until(in_foreground, 10)) << kelp.output();
    // fg gives the job the terminal before it sends the job SIGCONT, which
    // undoes a Ctrl-Z typed in between, as in any shell: typed again.
    EXPECT_TRUE(kelp.send_until("\x1a", "[1] Stopped  ", 5, 2)) << kelp.output();
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    EXPECT_TRUE(wait_until([&] { return is_stopped(sleeper); }, 10)) << process_state(sleeper);
    EXPECT_FALSE(in_foreground());
    kelp.send("fg\n");
    EXPECT_TRUE(wait_until([&] { return in_foreground() && !is_stopped(sleeper); }, 10))
        << process_state(sleeper);
    // Not stopped again a moment later either.
    kelp.read_for(0.3);
    EXPECT_FALSE(is_stopped(sleeper)) << process_state(sleeper);
    kelp.send("\x03");
    EXPECT_TRUE(dies_within(sleeper, 10)) << process_state(sleeper);
    kill(sleeper, SIGKILL);
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send("jobs; exit 0\n");
    EXPECT_TRUE(kelp.wait_for("kelp ended: 0\r\n")) << kelp.output();
    EXPECT_THAT(kelp.output(), testing::Not(testing::HasSubstr("Running")));
}

// Where kelp reads its commands from a pipe, a FIFO or a socket, a program
// under the sandbox can neither take the lines that follow nor write one
// there (through /proc/self/fd/0, or its parent's) for kelp to run. The
// feeder, kelp and the program run as one unprivileged user: root may
// reach any process, and a pipe of another user's cannot be opened again.
TEST_P(SandboxShell, TheProgramCannotWriteOrTakeTheShellsNextLine)
{
    ReachableCopies const copies({"stdin_tamper"});
    std::vector<std::string> user = mode_wrapper(mode());
    if (geteuid() == 0)
        user.insert(user.end(), {program("as_user"), "65534"});
    std::vector<std::string> const kelp = {copies.kelp(), "-p", copies.plugin()};
    // The command line that gives kelp `text` on standard input of a kind.
    struct Input {
        const char *name;
        std::vector<std::string> feeder;
    };
    TempDir fifo_dir;
    chmod(fifo_dir.path().c_str(), 0777);
    Input const inputs[] = {
        {"pipe", {"sh", "-c", "t=$1; shift; printf %s \"$t\" | \"$@\"", "sh"}},
        {"fifo",
         {"sh", "-c",
          "f=" + fifo_dir.file("fifo") + "; t=$1; shift; rm -f $f; mkfifo $f; "
          "printf %s \"$t\" > $f & \"$@\" < $f", "sh"}},
        // Descriptor 9: one end of a socket pair whose other end the test
        // writes.
        {"socket", {"sh", "-c", "shift; exec \"$@\" <&9 9<&-", "sh"}},
    };
    const char *const placements[] = {"", " &", " | cat"};
    for (const Input &input : inputs) {
        for (const char *placement : placements) {
            for (bool const take : {true, false}) {
                TempDir dir;
                chmod(dir.path().c_str(), 0777);
                std::string const marker = dir.file("marker");
                std::string const attack =
                    take ? "take" : "write 'touch " + marker + "'";
                std::string const text = sandbox(copies.program("stdin_tamper") + " " + attack) +
                                         placement + "\nwait\necho end\n";
                std::string const what =
                    std::string(input.name) + ", '" + placement + "', " + attack;
                std::vector<std::string> argv = user;
                argv.insert(argv.end(), input.feeder.begin(), input.feeder.end());
                argv.push_back(text);
                argv.insert(argv.end(), kelp.begin(), kelp.end());
                int pair[2] = {-1, -1};
                if (std::string(input.name) == "socket") {
                    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
                    ASSERT_EQ(write(pair[0], text.data(), text.size()),
                              static_cast<ssize_t>(text.size()));
                    shutdown(pair[0], SHUT_WR);
                    dup2(pair[1], 9);
                }
                RunResult const r = run(argv, RunOptions{"", 30, {}});
                if (pair[0] >= 0) {
                    close(9);
                    close(pair[0]);
                    close(pair[1]);
                }
                EXPECT_FALSE(r.timed_out) << what;
                if (take) {
                    EXPECT_THAT(r.out, testing::HasSubstr("taken: 0\n")) << what << ": " << r.out;
                }
                EXPECT_THAT(r.out, testing::EndsWith("end\n")) << what << ": " << r.out << r.err;
                EXPECT_FALSE(file_exists(marker)) << what << ": " << r.out;
            }
        }
    }
}

// A sandboxed command never outlives the kelp that started it: not in the
// background, not in a pipeline, whether kelp is killed or exits.
TEST_P(SandboxShell, TheProgramDiesWithTheShell)
{
    struct {
        const char *name;
        const char *line;  // %p: the file the program's pid goes to
        bool kill_shell;   // SIGKILL, or the line ends with `exit`
    } const cases[] = {
        {"foreground, killed", "@ > %p", true},
        {"background, killed", "@ > %p & wait", true},
        {"background, exit", "@ > %p & WAIT; exit", false},
        {"pipeline, killed", "@ | cat > %p", true},
        {"background pipeline, exit", "@ | cat > %p & WAIT; exit", false},
    };
    for (const auto &c : cases) {
        TempDir dir;
        std::string const pid_file = dir.file("pid");
        std::string line = c.line;
        line.replace(line.find('@'), 1, sandbox(program("sleeper")));
        line.replace(line.find("%p"), 2, pid_file);
        if (size_t const at = line.find("WAIT"); at != std::string::npos)
            line.replace(at, 4, "sh -c 'i=0; while [ ! -s " + pid_file +
                                    " ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done'");
        Session kelp(kelp_line(line));
        pid_t const sleeper = pid_from(pid_file, kelp.pid(), mode());
        // Without ptrace, where the shell exits at once, the sleeper may be
        // gone before it is looked for: no process of the shell's tree or
        // group answers to its pid any more.
        if (c.kill_shell || !without_ptrace(mode())) {
            ASSERT_GT(sleeper, 0) << c.name << ": " << kelp.err();
        }
        if (c.kill_shell)
            kill(kelp.pid(), SIGKILL);
        EXPECT_NE(kelp.exit_status(20), -1) << c.name;
        if (sleeper > 0) {
            EXPECT_TRUE(dies_within(sleeper, 10)) << c.name << ": " << process_state(sleeper);
            kill(sleeper, SIGKILL);
        }
    }
}

TEST_P(SandboxShell, ASmallStackLimitDoesNotCrashTheShell)
{
    std::vector<std::string> argv = {"/bin/sh", "-c", "ulimit -s 44 && exec \"$@\"", "sh"};
    for (const std::string &word :
         kelp_line(sandbox("-C write /bin/echo hi") + "; " + sandbox(actions + " write ran")))
        argv.push_back(word);
    // Where the stack ends depends on the address-space layout: several
    // runs.
    for (int i = 0; i < 10; ++i) {
        auto r = run(argv);
        ASSERT_EQ(r.term_signal, 0) << "run " << i;
        ASSERT_EQ(r.exit_status, 0) << "run " << i << ": " << r.err;
        ASSERT_EQ(r.out, std::string(banner) + "ran\n") << "run " << i;
        ASSERT_EQ(without_verbose_lines(r.err), kill_report("write")) << "run " << i;
    }
}

TEST_P(SandboxShell, TheShellsGetoptStateIsLeftAsItWas)
{
    std::vector<std::string> argv = kelp_argv(mode());
    argv.insert(argv.end(), {"-p", program("plugin_getopt_probe.so"), "-c",
                             "getopt-state; " + sandbox("-C 5 " + actions + " write ran") +
                                 "; getopt-state"});
    auto r = run(argv);
    auto l = lines(r.out);
    ASSERT_EQ(l.size(), 4u) << r.out;
    EXPECT_EQ(l[2], "ran");
    EXPECT_EQ(l[3], l[1]);
}

// Not per mode: where tracing is refused there is no mode to speak of. The
// quiet command needs no tracing, and runs the program all the same.
TEST(SandboxTracingRefused, OnlyTheVerboseCommandSaysSoAndItsProgramNeverRuns)
{
    struct {
        const char *options;
        const char *err;
        bool runs;
    } const cases[] = {
        {"", "", true},
        {"-v ", "sandbox: cannot trace touch: Operation not permitted\n", false},
    };
    for (const auto &c : cases) {
        TempDir dir;
        std::string const marker = dir.file("ran");
        auto r = run({program("without_ptrace"), KELP_BINARY, "-p", SANDBOX_SO, "-c",
                      std::string("sandbox ") + c.options + "touch " + marker + "; " + actions +
                          " write next"},
                     // LeakSanitizer checks for leaks through ptrace, which
                     // the wrapper forbids.
                     RunOptions{"", 10, {"ASAN_OPTIONS=detect_leaks=0"}});
        EXPECT_FALSE(r.timed_out) << c.options;
        EXPECT_EQ(without_verbose_lines(r.err), c.err) << c.options;
        EXPECT_EQ(r.out, std::string(banner) + "next\n") << c.options;
        EXPECT_EQ(file_exists(marker), c.runs) << c.options;
    }
}

class SandboxValgrind : public ModeTest {};
INSTANTIATE_MODES(SandboxValgrind, quiet_modes);

TEST_P(SandboxValgrind, RunsClean)
{
#ifdef SANDBOX_SANITIZED
    GTEST_SKIP() << "valgrind does not run sanitized programs";
#endif
    // A kill, a normal end, a failed start, a fork and the verbose trace.
    // (The kill is at a call that valgrind itself does not make in the
    // sandbox's child before its exec.)
    std::string const line = sandbox("-C unlinkat -- /bin/rm -f /nonexistent/file") + "; " +
                             sandbox(actions + " write ended") + "; " +
                             sandbox("./no-such-program") + "; " +
                             sandbox(actions + " fork-write child") + "; " +
                             "sandbox -v " + program("nolibc_write");
    // The shell is checked, not the sandbox's child between its fork and
    // its exec (nor a child that never reaches its exec).
    auto r = testing_support::run_kelp(mode(), line, RunOptions{"", 100, {}},
                                       {"valgrind", "-q", "--leak-check=full", "--error-exitcode=99",
                                        "--child-silent-after-fork=yes"});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(banner) + "ended\nchild\nhello\n");
    EXPECT_EQ(without_verbose_lines(r.err),
              kill_report("unlinkat") + "Sandbox: error running command: No such file or directory\n");
}

} // namespace
