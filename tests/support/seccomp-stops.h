// A child process traced by the test from its start, and the calls at which
// a seccomp filter's TRACE verdict stopped it: the view a tracer has of a
// program under the sandbox's filter, without the supervisor.
#ifndef TEST_SUPPORT_SECCOMP_STOPS_H
#define TEST_SUPPORT_SECCOMP_STOPS_H

#include <sys/ptrace.h>

#include <functional>
#include <vector>

namespace testing_support {

struct SeccompStops {
    int status = -1;                          // the child's wait status at its end
    std::vector<__ptrace_syscall_info> calls; // the call of each seccomp stop, in order
};

// Forks a child that asks to be traced and stops itself. This process then
// sets its options (seccomp and exec events; the child is killed if its
// tracer goes) and resumes it; the child runs `body` (which typically
// installs a filter, then makes calls or executes a program) and exits with
// its result. Every stop is resumed, with its signal where it has one.
// Ends with a fatal failure, and the child killed, if tracing goes wrong:
// call it under ASSERT_NO_FATAL_FAILURE.
void trace_seccomp_stops(const std::function<int()> &body, SeccompStops &stops);

} // namespace testing_support

#endif
