// The controlling terminal and kelp_set_cloexec. The terminal's descriptor is
// process-wide and opened once, so every terminal case runs in a child of
// its own, in a new session whose controlling terminal is a fresh
// pseudo-terminal: no real terminal or standard input is needed.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "child.h"
#include "interpose.h"
#include "kelp-sys-utils.h"
#include "process.h"

// Every fcntl of the process, the plug-in's included, comes through here, so
// that the tests can see which calls kelp_set_cloexec makes and make F_SETFD
// fail.
namespace {
bool fcntl_recording = false;
std::vector<int> fcntl_commands;
int fcntl_setfd_errno = 0;
} // namespace

extern "C" int fcntl(int fd, int cmd, ...)
{
    static const auto real = testing_support::next_definition<int(int, int, ...)>("fcntl");
    va_list ap;
    va_start(ap, cmd);
    long const arg = va_arg(ap, long);
    va_end(ap);
    if (fcntl_recording)
        fcntl_commands.push_back(cmd);
    if (cmd == F_SETFD && fcntl_setfd_errno != 0)
        return testing_support::fail_with(fcntl_setfd_errno);
    return real(fd, cmd, arg);
}

namespace {

using testing_support::ChildResult;
using testing_support::exited_with;
using testing_support::in_child;
using testing_support::killed_by;

enum class Session { with_terminal, without_terminal };

// Runs body in a forked child that leads a new session, with stdout and
// stderr going to files. With a terminal, the session's controlling terminal
// is a new pseudo-terminal whose two sides body receives (else -1 and -1).
ChildResult in_new_session(Session session,
                           const std::function<void(int slave, int master)> &body)
{
    int master = -1, slave = -1;
    if (session == Session::with_terminal && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty: " << strerror(errno);
        return {};
    }
    ChildResult result = in_child([&] {
        if (setsid() == -1)
            _exit(90);
        if (session == Session::with_terminal && ioctl(slave, TIOCSCTTY, 0) == -1)
            _exit(91);
        body(slave, master);
    });
    if (session == Session::with_terminal) {
        close(slave);
        close(master);
    }
    return result;
}

bool same_attributes(const termios &a, const termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

termios attributes_of(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        _exit(92);
    return t;
}

// Puts raw mode with an unusual VMIN on the terminal, as a full-screen
// program would, and answers what the terminal then holds.
termios make_raw(int fd)
{
    termios t = attributes_of(fd);
    cfmakeraw(&t);
    t.c_cc[VMIN] = 5;
    t.c_cc[VTIME] = 3;
    if (tcsetattr(fd, TCSANOW, &t) != 0)
        _exit(93);
    return attributes_of(fd);
}

TEST(TtyInit, OpensTheControllingTerminalAndRecordsItsAttributes)
{
    ChildResult r = in_new_session(Session::with_terminal, [](int slave, int) {
        termios before = attributes_of(slave);
        before.c_lflag &= ~ECHO;
        before.c_cc[VMIN] = 7;
        tcsetattr(slave, TCSANOW, &before);
        before = attributes_of(slave);

        struct termios *saved = kelp_sys_tty_init();
        int const fd = kelp_sys_tty_getfd();
        printf("record_matches=%d echo=%d vmin=%d\n", same_attributes(*saved, before),
               (saved->c_lflag & ECHO) != 0, saved->c_cc[VMIN]);
        // The record above shows that it is the pseudo-terminal's state;
        // the session shows that it is our controlling terminal.
        printf("distinct_fd=%d our_session=%d read_write=%d cloexec=%d stable=%d\n",
               fd != slave, tcgetsid(fd) == getsid(0),
               (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR, fcntl(fd, F_GETFD) == FD_CLOEXEC,
               kelp_sys_tty_getfd() == fd && kelp_sys_tty_getfd() == fd);
    });
    EXPECT_TRUE(exited_with(r.status, 0)) << "status " << r.status << "\n" << r.err;
    EXPECT_EQ(r.out, "record_matches=1 echo=0 vmin=7\n"
                     "distinct_fd=1 our_session=1 read_write=1 cloexec=1 stable=1\n");
    EXPECT_EQ(r.err, "");
}

TEST(TtyInit, TerminalDescriptorIsNotInheritedByExecutedPrograms)
{
    ChildResult r = in_new_session(Session::with_terminal, [](int, int) {
        kelp_sys_tty_init();
        int const fd = kelp_sys_tty_getfd();
        int const inherited = dup(fd); // dup does not copy close-on-exec
        std::string const probe = testing_support::program("fd_probe");
        std::string const a = std::to_string(fd), b = std::to_string(inherited);
        fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) {
            execl(probe.c_str(), probe.c_str(), a.c_str(), b.c_str(), (char *)nullptr);
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        printf("probe status %d\n", status);
    });
    EXPECT_TRUE(exited_with(r.status, 0)) << "status " << r.status << "\n" << r.err;
    EXPECT_EQ(r.out, "closed\nopen\nprobe status 0\n");
}

TEST(TtySaveRestore, RoundTripOfChangedAttributes)
{
    ChildResult r = in_new_session(Session::with_terminal, [](int slave, int master) {
        struct termios *saved = kelp_sys_tty_init();
        termios const original = *saved;
        termios const raw = make_raw(slave);
        printf("changed=%d\n", !same_attributes(original, raw));
        // Input typed ahead must survive a restore. The terminal hands it
        // to the reading side asynchronously: wait until it is there.
        (void)!write(master, "typed ahead\n", 12);
        int queued = 0;
        for (int i = 0; i < 5000 && queued < 12; ++i) {
            usleep(1000);
            ioctl(slave, FIONREAD, &queued);
        }
        printf("queued=%d\n", queued);

        kelp_sys_tty_save(saved); // overwrites the init record
        printf("save_reads_current=%d\n", same_attributes(*saved, raw));

        kelp_sys_tty_restore(&original);
        printf("restore_puts_back=%d\n", same_attributes(attributes_of(slave), original));

        kelp_sys_tty_restore(saved);
        printf("restore_of_saved=%d\n", same_attributes(attributes_of(slave), raw));

        int pending = 0;
        ioctl(slave, FIONREAD, &pending);
        printf("input_kept=%d\n", pending);
    });
    EXPECT_TRUE(exited_with(r.status, 0)) << "status " << r.status << "\n" << r.err;
    EXPECT_EQ(r.out, "changed=1\nqueued=12\nsave_reads_current=1\nrestore_puts_back=1\nrestore_of_saved=1\n"
                     "input_kept=12\n");
    EXPECT_EQ(r.err, "");
}

// A pseudo-terminal drains at once, so a signal storm rarely lands inside
// tcsetattr. A background job's tcsetattr is interrupted every time,
// though: the terminal sends SIGTTOU and, with a handler installed without
// SA_RESTART, the call fails with EINTR. The handler lets the job into the
// foreground on its sixth signal, after which the restore can complete.
constexpr int interruptions = 6;
volatile sig_atomic_t sigttou_count = 0;

void on_sigttou(int)
{
    sigttou_count = sigttou_count + 1;
    if (sigttou_count == interruptions)
        tcsetpgrp(kelp_sys_tty_getfd(), getpgrp()); // SIGTTOU is blocked here
}

TEST(TtySaveRestore, RestoreIsRepeatedWhileInterrupted)
{
    ChildResult r = in_new_session(Session::with_terminal, [](int slave, int) {
        kelp_sys_tty_init();
        termios const raw = make_raw(slave);
        termios cooked = raw;
        cooked.c_lflag |= ICANON | ECHO;
        fflush(stdout);
        pid_t job = fork();
        if (job == 0) {
            // A process group of its own, not the terminal's foreground one;
            // not orphaned, since the session leader is its parent.
            setpgid(0, 0);
            struct sigaction action{};
            action.sa_handler = on_sigttou;
            sigaction(SIGTTOU, &action, nullptr);

            int const rc = tcsetattr(kelp_sys_tty_getfd(), TCSADRAIN, &cooked);
            printf("plain tcsetattr: %d %s after %d signal(s)\n", rc,
                   rc == -1 ? strerrorname_np(errno) : "-", (int)sigttou_count);

            kelp_sys_tty_restore(&cooked);
            termios const now = attributes_of(kelp_sys_tty_getfd());
            printf("restored after %d signals: %d\n", (int)sigttou_count,
                   (now.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO));
            fflush(stdout);
            _exit(0);
        }
        setpgid(job, job);
        int status = 0;
        waitpid(job, &status, 0);
        fflush(stdout);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status));
    });
    EXPECT_TRUE(exited_with(r.status, 0)) << "status " << r.status << "\n" << r.err;
    EXPECT_EQ(r.out, "plain tcsetattr: -1 EINTR after 1 signal(s)\n"
                     "restored after 6 signals: 1\n");
    EXPECT_EQ(r.err, "");
}

struct FatalCase {
    const char *name;
    Session session;
    std::function<void()> body;
    std::string expected_err;
};

void PrintTo(const FatalCase &c, std::ostream *os)
{
    *os << c.name;
}

const FatalCase fatal_cases[] = {
    {"no_controlling_terminal", Session::without_terminal, [] { kelp_sys_tty_init(); },
     std::string("opening controlling terminal ") + ctermid(nullptr) +
         " failed: No such device or address\n"},
    {"cloexec_refused", Session::with_terminal,
     [] {
         fcntl_setfd_errno = EIO;
         kelp_sys_tty_init();
     },
     "cannot mark terminal fd FD_CLOEXECInput/output error\n"},
    {"save_before_init", Session::with_terminal,
     [] {
         termios t{};
         kelp_sys_tty_save(&t);
     },
     "tcgetattr failed: Bad file descriptor\n"},
    {"restore_before_init", Session::with_terminal,
     [] {
         termios t{};
         kelp_sys_tty_restore(&t);
     },
     "could not restore tty attributes tcsetattr: Bad file descriptor\n"},
};

class TtyFatal : public ::testing::TestWithParam<FatalCase> {};

TEST_P(TtyFatal, ReportsAndExitsWithStatusOne)
{
    const FatalCase &c = GetParam();
    ChildResult r = in_new_session(c.session, [&](int, int) {
        c.body();
        printf("returned\n");
    });
    EXPECT_TRUE(exited_with(r.status, 1)) << "status " << r.status;
    EXPECT_EQ(r.err, c.expected_err);
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, TtyFatal, ::testing::ValuesIn(fatal_cases),
                         [](const auto &info) { return std::string(info.param.name); });

struct OrderCase {
    const char *name;
    std::function<void()> body;
    std::string assertion; // the condition and its text, as the report shows it
    std::string function;
};

void PrintTo(const OrderCase &c, std::ostream *os)
{
    *os << c.name;
}

const OrderCase order_cases[] = {
    {"second_init",
     [] {
         kelp_sys_tty_init();
         kelp_sys_tty_init();
     },
     "Assertion `terminal_fd == -1 && \"kelp_sys_tty_init already called\"' failed.",
     "kelp_sys_tty_init"},
    {"getfd_before_init", [] { kelp_sys_tty_getfd(); },
     "Assertion `terminal_fd != -1 && \"kelp_sys_tty_init() must be called\"' failed.",
     "kelp_sys_tty_getfd"},
};

class TtyOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(TtyOrder, BrokenCallingOrderAborts)
{
    const OrderCase &c = GetParam();
    ChildResult r = in_new_session(Session::with_terminal, [&](int, int) {
        c.body();
        printf("returned\n");
    });
    EXPECT_TRUE(killed_by(r.status, SIGABRT)) << "status " << r.status;
    EXPECT_NE(r.err.find(c.assertion), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("kelp-sys-utils.cc:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.function), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, TtyOrder, ::testing::ValuesIn(order_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// kelp_set_cloexec has no state of its own and runs in the test process.
struct CloexecCase {
    const char *name;
    int (*make_fd)(); // the descriptor to mark; -1 for none
    int expected_result;
    int expected_errno; // when the result is -1
    std::vector<int> expected_commands;
};

void PrintTo(const CloexecCase &c, std::ostream *os)
{
    *os << c.name;
}

int pipe_end(int flags, bool close_it)
{
    int fds[2];
    if (pipe2(fds, flags) != 0)
        return -2;
    close(fds[1]);
    if (close_it)
        close(fds[0]);
    return fds[0];
}

const CloexecCase cloexec_cases[] = {
    {"minus_one", [] { return -1; }, -1, EBADF, {F_GETFD}},
    {"closed_descriptor", [] { return pipe_end(0, true); }, -1, EBADF, {F_GETFD}},
    {"unmarked_descriptor", [] { return pipe_end(0, false); }, 0, 0, {F_GETFD, F_SETFD}},
    {"already_marked", [] { return pipe_end(O_CLOEXEC, false); }, 0, 0, {F_GETFD, F_SETFD}},
};

class SetCloexec : public ::testing::TestWithParam<CloexecCase> {};

TEST_P(SetCloexec, ReadsFlagsAndAddsCloseOnExec)
{
    const CloexecCase &c = GetParam();
    int const fd = c.make_fd();
    ASSERT_NE(fd, -2);
    fcntl_commands.clear();
    fcntl_recording = true;
    errno = 0;
    int const result = kelp_set_cloexec(fd);
    int const error = errno;
    fcntl_recording = false;

    EXPECT_EQ(result, c.expected_result);
    EXPECT_EQ(fcntl_commands, c.expected_commands);
    if (result == -1) {
        EXPECT_EQ(error, c.expected_errno);
    } else {
        EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC);
        close(fd);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SetCloexec, ::testing::ValuesIn(cloexec_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
