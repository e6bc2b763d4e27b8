/*
 * Forks a child under ptrace and records the system call at each stop that a seccomp filter
 * causes. The child waits in a stop of its own until the options are set; after that, one loop
 * waits, sorts the stop and resumes it until the child ends.
 */
#include "seccomp-stops.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace testing_support {

namespace {

// Kills and collects the child unless it has been collected already.
class ChildReaper {
public:
    explicit ChildReaper(pid_t pid) : pid_(pid) {}
    ~ChildReaper()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    ChildReaper(const ChildReaper &) = delete;
    ChildReaper &operator=(const ChildReaper &) = delete;
    void collected() { pid_ = -1; }

private:
    pid_t pid_;
};

bool is_event(int status, int event)
{
    // Event stops carry the event above the signal: with SIGTRAP 5 and PTRACE_EVENT_SECCOMP 7,
    // status >> 8 is 0x705.
    return status >> 8 == (SIGTRAP | (event << 8));
}

} // namespace

void trace_seccomp_stops(const std::function<int()> &body, SeccompStops &stops)
{
    // Buffered output is flushed first, or the child would hold a second copy of it.
    fflush(nullptr);
    pid_t const pid = fork();
    ASSERT_GE(pid, 0) << strerror(errno);
    if (pid == 0) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        raise(SIGSTOP);
        _exit(body());
    }
    ChildReaper reaper(pid);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    ASSERT_EQ(ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                     PTRACE_O_TRACESECCOMP | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL),
              0);
    ASSERT_EQ(ptrace(PTRACE_CONT, pid, nullptr, nullptr), 0);
    for (;;) {
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status) || WIFSIGNALED(status))
            break;
        ASSERT_TRUE(WIFSTOPPED(status));
        int signal = 0;
        if (is_event(status, PTRACE_EVENT_SECCOMP)) {
            __ptrace_syscall_info info{};
            ASSERT_GT(ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info), 0);
            ASSERT_EQ(info.op, PTRACE_SYSCALL_INFO_SECCOMP);
            stops.calls.push_back(info);
        } else if (!is_event(status, PTRACE_EVENT_EXEC)) {
            // Signal stops pass their signal on; event stops resume with 0, so the child gets no
            // SIGTRAP.
            signal = WSTOPSIG(status);
        }
        ASSERT_EQ(ptrace(PTRACE_CONT, pid, nullptr, signal), 0);
    }
    // The pid may be reused from here on, so the destructor must not signal it.
    reaper.collected();
    stops.status = status;
}

} // namespace testing_support
