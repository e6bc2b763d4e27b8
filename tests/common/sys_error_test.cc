// The error reporter: exact bytes of a report on standard error, taken in a
// child process so that stderr can be redirected and exit observed.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>

#include "child.h"
#include "kelp-sys-utils.h"

namespace {

using testing_support::ChildResult;
using testing_support::exited_with;
using testing_support::in_child;

struct ReportCase {
    const char *name;
    int error_number;
    std::function<void()> report; // calls kelp_sys_error
    std::string expected;
};

void PrintTo(const ReportCase &c, std::ostream *os)
{
    *os << c.name;
}

const std::string long_message(3000, 'm');

const ReportCase report_cases[] = {
    {"errno_zero_still_gets_its_text", 0,
     [] { kelp_sys_error("tcgetattr failed: "); }, "tcgetattr failed: Success\n"},
    {"separator_comes_from_the_format", ENXIO,
     [] { kelp_sys_error("opening controlling terminal %s failed: ", "/dev/tty"); },
     "opening controlling terminal /dev/tty failed: No such device or address\n"},
    {"no_separator_runs_straight_into_the_text", EBADF,
     [] { kelp_sys_error("cannot mark terminal fd FD_CLOEXEC"); },
     "cannot mark terminal fd FD_CLOEXECBad file descriptor\n"},
    {"arguments_taken_in_order", EINVAL,
     [] { kelp_sys_error("sigprocmask failed for %d/%d", 2, 0); },
     "sigprocmask failed for 2/0Invalid argument\n"},
    {"unknown_number_gets_generic_text", 4242, [] { kelp_sys_error("odd: "); },
     "odd: Unknown error 4242\n"},
    {"negative_number_gets_generic_text", -7, [] { kelp_sys_error("odd: "); },
     "odd: Unknown error -7\n"},
    {"trailing_newline_puts_text_on_its_own_line", ENOENT,
     [] { kelp_sys_error("token 'x' not found.\n"); },
     "token 'x' not found.\nNo such file or directory\n"},
    {"empty_message_gives_the_text_alone", EACCES, [] { kelp_sys_error("%s", ""); },
     "Permission denied\n"},
    // Only the system's text is bounded by the buffer, not the message.
    {"message_longer_than_the_text_buffer", EPERM,
     [] { kelp_sys_error("%s: ", long_message.c_str()); },
     long_message + ": Operation not permitted\n"},
};

class ReportLine : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportLine, WritesMessageThenSystemTextThenNewline)
{
    const ReportCase &c = GetParam();
    ChildResult r = in_child([&] {
        errno = c.error_number;
        c.report();
    });
    EXPECT_TRUE(exited_with(r.status, 0)) << "status " << r.status;
    EXPECT_EQ(r.err, c.expected);
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportLine, ::testing::ValuesIn(report_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A stderr replacement that passes everything to descriptor 2 and, like a
// failing device would, leaves errno changed after every write.
ssize_t write_and_clobber_errno(void *, const char *buf, size_t size)
{
    ssize_t n = write(2, buf, size);
    errno = EIO;
    return n;
}

TEST(SysError, TextIsTakenBeforeTheMessageIsPrinted)
{
    ChildResult r = in_child([] {
        cookie_io_functions_t io = {nullptr, write_and_clobber_errno, nullptr, nullptr};
        FILE *clobbering = fopencookie(nullptr, "w", io);
        if (!clobbering)
            _exit(3);
        setvbuf(clobbering, nullptr, _IONBF, 0);
        stderr = clobbering;
        errno = EACCES;
        kelp_sys_error("first %s: ", "call");
        // The fixture did its part: printing left errno changed.
        if (errno != EIO)
            _exit(4);
    });
    EXPECT_TRUE(exited_with(r.status, 0)) << "status " << r.status;
    EXPECT_EQ(r.err, "first call: Permission denied\n");
}

TEST(SysError, ReportingDoesNotEndTheProcess)
{
    ChildResult r = in_child([] {
        errno = ENOENT;
        kelp_sys_error("one: ");
        kelp_sys_error("two: ");
        fputs("still here", stdout);
    });
    EXPECT_TRUE(exited_with(r.status, 0)) << "status " << r.status;
    EXPECT_EQ(r.err, "one: No such file or directory\ntwo: No such file or directory\n");
    EXPECT_EQ(r.out, "still here");
}

// Two processes reporting at once on one standard error must not mix their
// lines: on a datagram socket each write is one packet, and the first holds
// the whole report.
TEST(SysError, EachReportIsOneWrite)
{
    ChildResult r = in_child([] {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0 || dup2(pair[0], 2) != 2)
            _exit(3);
        errno = EAGAIN;
        kelp_sys_error("sandbox: cannot start the %s: ", "tracer");
        char packet[256];
        ssize_t const n = recv(pair[1], packet, sizeof packet, MSG_DONTWAIT);
        if (n <= 0)
            _exit(4);
        fwrite(packet, 1, static_cast<size_t>(n), stdout);
    });
    EXPECT_TRUE(exited_with(r.status, 0)) << "status " << r.status;
    EXPECT_EQ(r.out, "sandbox: cannot start the tracer: Resource temporarily unavailable\n");
}

TEST(SysFatalError, WritesItsLineThenExitsWithStatusOneTheOrdinaryWay)
{
    ChildResult r = in_child([] {
        // Exit handlers and buffered streams show that exit() ends the
        // process, not _exit().
        atexit([] { (void)!write(2, "exit handler\n", 13); });
        FILE *buffered = fdopen(dup(1), "w");
        setvbuf(buffered, nullptr, _IOFBF, BUFSIZ);
        fputs("buffered output", buffered);
        errno = ENOTTY;
        kelp_sys_fatal_error("fatal %s %d: ", "report", 7);
        (void)!write(2, "returned\n", 9);
        _exit(0);
    });
    EXPECT_TRUE(exited_with(r.status, 1)) << "status " << r.status;
    EXPECT_EQ(r.err, "fatal report 7: Inappropriate ioctl for device\nexit handler\n");
    EXPECT_EQ(r.out, "buffered output");
}

} // namespace
