// What the supervisor writes on standard error: which calls make it write
// its buffered lines first, the report in one write, and a wait for a full
// pipe that can be given up.
#include "run/trace-output.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace {

using sandbox::call_may_output;

TEST(CallMayOutput, ReadsTheNumberInEveryAbi)
{
    constexpr uint64_t x32 = 0x40000000;
    struct {
        const char *name;
        uint64_t number;
        bool may_output;
    } const cases[] = {
        {"x86-64 write", 1, true},
        {"x86-64 sendmsg", 46, true},
        {"x86-64 ioctl", 16, true},
        {"i386 write (x86-64 stat)", 4, true},
        {"i386 socketcall (x86-64 getuid)", 102, true},
        {"i386 writev (x86-64 msync)", 146, true},
        {"x32 write", x32 | 1, true},
        {"x32 writev", x32 | 516, true},
        {"no such call (fails with ENOSYS)", 5000, false},
        {"x86-64 kill (i386 ustat)", 62, false},
        {"x86-64 futex (i386 getegid32)", 202, false},
        {"x86-64 getpid (i386 mkdir)", 39, false},
        {"x86-64 mmap (i386 link)", 9, false},
        {"x86-64 rt_sigprocmask (i386 mknod)", 14, false},
        {"x86-64 exit_group (i386 fgetxattr)", 231, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(call_may_output(c.number), c.may_output) << c.name;
}

// Standard error replaced by `fd` for one test, and put back.
class StandardErrorOn {
public:
    explicit StandardErrorOn(int fd) : saved_(dup(STDERR_FILENO)) { dup2(fd, STDERR_FILENO); }
    ~StandardErrorOn()
    {
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    StandardErrorOn(const StandardErrorOn &) = delete;
    StandardErrorOn &operator=(const StandardErrorOn &) = delete;

private:
    int saved_;
};

TEST(TraceOutput, TheReportIsOneWrite)
{
    // On a datagram socket each write is one packet: one receive gets it
    // all, or the report was split.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    {
        StandardErrorOn const err(pair[0]);
        sandbox::TraceOutput output;
        sandbox::write_kill_report(output, 1);
    }
    char packet[256];
    ssize_t const n = recv(pair[1], packet, sizeof packet, MSG_DONTWAIT);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(packet, static_cast<size_t>(n)),
              "Blacklisted syscall: write caught.\nKilling\n");
    close(pair[0]);
    close(pair[1]);
}

TEST(TraceOutput, AWaitForAFullPipeCanBeGivenUp)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // Full, and nobody reads.
    fcntl(p[1], F_SETFL, O_NONBLOCK);
    char block[4096] = {};
    while (write(p[1], block, sizeof block) > 0) {
    }
    int asked = 0;
    sandbox::WaitCheck const check{[](void *count) { return ++*static_cast<int *>(count) == 3; },
                                   &asked};
    bool written;
    {
        StandardErrorOn const err(p[1]);
        sandbox::TraceOutput output;
        written = output.write_all("line\n", 5, &check);
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(asked, 3);
    close(p[0]);
    close(p[1]);
}

TEST(TraceOutput, WritesThroughADescriptionOfItsOwn)
{
    // The wait happens on a non-blocking description of its own: the
    // descriptor the shell shares with the program stays blocking.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    {
        StandardErrorOn const err(p[1]);
        sandbox::TraceOutput output;
        EXPECT_TRUE(output.write_all("line\n", 5));
        EXPECT_EQ(fcntl(STDERR_FILENO, F_GETFL) & O_NONBLOCK, 0);
    }
    char text[16] = {};
    EXPECT_EQ(read(p[0], text, sizeof text), 5);
    EXPECT_STREQ(text, "line\n");
    close(p[0]);
    close(p[1]);
}

// A regular file the program shares with the shell: with O_APPEND cleared
// and the offset moved far beyond the end, the lines still go at the end,
// and the shared offset is put right after them.
TEST(TraceOutput, AFileIsWrittenAtItsEnd)
{
    char path[] = "/tmp/trace-output-XXXXXX";
    int const fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    unlink(path);
    ASSERT_EQ(write(fd, "before\n", 7), 7);
    {
        StandardErrorOn const err(fd);
        sandbox::TraceOutput output;
        // What the program does once it runs.
        ASSERT_EQ(lseek(STDERR_FILENO, off_t{1} << 40, SEEK_SET), off_t{1} << 40);
        EXPECT_TRUE(output.write_all("line\n", 5));
        EXPECT_EQ(lseek(STDERR_FILENO, 0, SEEK_CUR), 12);
    }
    char text[32] = {};
    EXPECT_EQ(pread(fd, text, sizeof text, 0), 12);
    EXPECT_STREQ(text, "before\nline\n");
    close(fd);
}

// Open for reading only (the read end of a pipe, as `2<&0` makes it):
// nothing is written, and no writer is made on the pipe.
TEST(TraceOutput, NothingGoesWhereStandardErrorCannotWrite)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    bool written;
    int error = 0;
    {
        StandardErrorOn const err(p[0]);
        sandbox::TraceOutput output;
        written = output.write_all("line\n", 5);
        error = errno;
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(error, EBADF);
    close(p[1]);
    // The write end closed, and no other writer: the pipe reads as ended.
    char byte;
    EXPECT_EQ(read(p[0], &byte, 1), 0);
    close(p[0]);
}

} // namespace
