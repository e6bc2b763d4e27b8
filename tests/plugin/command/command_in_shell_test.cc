// The sandbox command as it runs inside the shell's process: the shell's
// signal handlers stay on the shell's thread and its mask is untouched, and
// a program that cannot be executed leaves the shell's buffered output
// alone.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "argv.h"
#include "child.h"
#include "command/command.h"
#include "process.h"

namespace {

pthread_t shell_thread;
std::atomic<int> on_shell_thread{0};
std::atomic<int> elsewhere{0};

void on_child(int)
{
    if (pthread_equal(pthread_self(), shell_thread))
        ++on_shell_thread;
    else
        ++elsewhere;
}

void run(std::vector<std::string> words)
{
    std::vector<char *> argv = testing_support::argv_of(words);
    sandbox::run_sandbox_command(static_cast<int>(words.size()), argv.data());
}

TEST(CommandInShell, ShellHandlersRunOnTheShellsThread)
{
    auto r = testing_support::in_child([] {
        shell_thread = pthread_self();
        struct sigaction action {};
        action.sa_handler = on_child;
        sigemptyset(&action.sa_mask);
        sigaction(SIGCHLD, &action, nullptr);
        sigset_t before, after;
        sigemptyset(&before);
        sigaddset(&before, SIGUSR2);
        sigprocmask(SIG_SETMASK, &before, nullptr);

        run({"sandbox", "-v", testing_support::program("actions"), "forks", "20", "write", "done"});

        sigprocmask(SIG_SETMASK, nullptr, &after);
        printf("handled on the shell's thread: %s, elsewhere: %d, mask kept: %s\n",
               on_shell_thread > 0 ? "yes" : "no", elsewhere.load(),
               sigismember(&after, SIGUSR2) == 1 && sigismember(&after, SIGCHLD) == 0 ? "yes"
                                                                                       : "no");
    });
    EXPECT_EQ(r.out, "done\nhandled on the shell's thread: yes, elsewhere: 0, mask kept: yes\n");
    EXPECT_NE(r.err.find("Caught syscall 56\n"), std::string::npos); // clone
}

TEST(CommandInShell, FailedExecLeavesTheShellsBufferedOutputAlone)
{
    // The shell's standard output goes to a file, fully buffered, with a
    // line not yet written out when the program fails to start.
    auto r = testing_support::in_child([] {
        printf("pending\n");
        run({"sandbox", "./no-such-program"});
    });
    EXPECT_EQ(r.out, "pending\n");
    EXPECT_EQ(r.err, "Sandbox: error running command: No such file or directory\n");
}

} // namespace
