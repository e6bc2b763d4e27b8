// Signal mask operations and handler installation. Mask and handler cases
// run in the test process, which the fixture puts back as it found it; the
// fatal ones run in a child.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "child.h"
#include "interpose.h"
#include "kelp-sys-utils.h"
#include "session.h"

// Every sigprocmask of the process, the plug-in's included, comes through
// here, so that a test can make it fail. A failed call leaves every bit of
// the old set on, so that an answer read from it would say "blocked".
namespace {
// Zero lets calls through to the real function; another value makes them fail with that errno.
// current_mask and set_blocked go through the same function, so while this is set the first
// returns a mask with all bits on and the second changes nothing.
int sigprocmask_errno = 0;
} // namespace

extern "C" int sigprocmask(int how, const sigset_t *set, sigset_t *old) noexcept
{
    // Looked up on the first call and kept for the later ones.
    static const auto real =
        testing_support::next_definition<int(int, const sigset_t *, sigset_t *)>("sigprocmask");
    if (sigprocmask_errno == 0)
        return real(how, set, old);
    // Callers that don't want the old mask pass null, as set_blocked does.
    if (old)
        memset(old, 0xff, sizeof *old);
    return testing_support::fail_with(sigprocmask_errno);
}

namespace {

using testing_support::ChildResult;
using testing_support::exited_with;
using testing_support::in_child;
using testing_support::process_state;
using testing_support::slurp;

// What the process writes on descriptor 2 while the object lives.
class StderrCapture {
public:
    // The members are initialized in declaration order, so saved_ holds the original descriptor 2
    // before the body points 2 at the file.
    StderrCapture() : file_(tmpfile()), saved_(dup(2))
    {
        // Text already buffered belongs to the original descriptor and must leave before the
        // switch.
        fflush(stderr);
        dup2(fileno(file_), 2);
    }
    // Puts descriptor 2 back even when a test ends without calling text(); after such a call it
    // has nothing left to do.
    ~StderrCapture() { text(); }
    // Ends the capture (once) and answers what was written.
    std::string text()
    {
        // saved_ also serves as the state: 0 or above means still capturing, -1 means ended. Later
        // calls answer the stored text.
        if (saved_ >= 0) {
            // Flushed while 2 still leads to the file, or buffered output would go to the original
            // descriptor and be missing from the text.
            fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
            text_ = slurp(file_);
        }
        return text_;
    }

private:
    FILE *file_;
    int saved_;
    std::string text_;
};

sigset_t current_mask()
{
    sigset_t mask;
    // With a null set the first argument is ignored and the mask is only read.
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    return mask;
}

// The signals whose membership differs between two masks, as text.
std::string mask_difference(const sigset_t &a, const sigset_t &b)
{
    std::string diff;
    // Signals are compared one by one from 1 to NSIG - 1, so bits of sigset_t that stand for no
    // signal can't make equal masks differ. If only signal 10 differs the answer is "10 "; an
    // empty string means the masks agree.
    for (int s = 1; s < NSIG; ++s)
        if (sigismember(&a, s) != sigismember(&b, s))
            diff += std::to_string(s) + " ";
    return diff;
}

// Adds or removes this one signal and leaves the rest of the mask alone. The result is not
// checked.
void set_blocked(int signo, bool blocked)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    sigprocmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

class SignalState : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the set_blocked calls below, so that TearDown restores the mask from
        // before the fixture changed it.
        sigprocmask(SIG_BLOCK, nullptr, &saved_mask_);
        sigaction(SIGUSR1, nullptr, &saved_usr1_);
        sigaction(SIGUSR2, nullptr, &saved_usr2_);
        // Bystanders that must keep their state through every operation.
        set_blocked(SIGHUP, true);
        set_blocked(SIGRTMIN + 1, true);
        set_blocked(SIGINT, false);
    }
    void TearDown() override
    {
        // Cleared first, because the sigprocmask below would otherwise fail and leave the test's
        // mask in place.
        sigprocmask_errno = 0;
        sigaction(SIGUSR1, &saved_usr1_, nullptr);
        sigaction(SIGUSR2, &saved_usr2_, nullptr);
        // The mask comes last, so a signal still pending when it is unblocked meets the restored
        // disposition and not a test's handler.
        sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
    }

private:
    sigset_t saved_mask_;
    struct sigaction saved_usr1_, saved_usr2_;
};

enum class Op { block, unblock, query };

bool apply(Op op, int signo)
{
    switch (op) {
    case Op::block:
        return kelp_signal_block(signo);
    case Op::unblock:
        return kelp_signal_unblock(signo);
    case Op::query:
        return kelp_signal_is_blocked(signo);
    }
    return false;
}

// A block or unblock answers whether the signal was blocked before the call, so expected_answer
// follows blocked_before, not blocked_after. SIGKILL, SIGSTOP and numbers outside 1 to NSIG - 1
// answer false and leave the mask unchanged.
struct MaskCase {
    const char *name;
    Op op;
    int signo;
    bool blocked_before; // only set up for signals that can be blocked
    bool expected_answer;
    bool blocked_after;
};

// GoogleTest finds this by the argument's type and uses it to show the parameter in messages, in
// place of its raw bytes.
void PrintTo(const MaskCase &c, std::ostream *os)
{
    *os << c.name;
}

const MaskCase mask_cases[] = {
    {"block_free_signal", Op::block, SIGUSR1, false, false, true},
    {"block_blocked_signal", Op::block, SIGUSR1, true, true, true},
    {"unblock_blocked_signal", Op::unblock, SIGUSR2, true, true, false},
    {"unblock_free_signal", Op::unblock, SIGUSR2, false, false, false},
    {"query_blocked_signal", Op::query, SIGTERM, true, true, true},
    {"query_free_signal", Op::query, SIGTERM, false, false, false},
    {"block_last_realtime_signal", Op::block, SIGRTMAX, false, false, true},
    {"block_sigkill_is_ignored", Op::block, SIGKILL, false, false, false},
    {"block_sigstop_is_ignored", Op::block, SIGSTOP, false, false, false},
    {"unblock_sigkill", Op::unblock, SIGKILL, false, false, false},
    {"query_sigstop", Op::query, SIGSTOP, false, false, false},
    {"block_zero", Op::block, 0, false, false, false},
    {"unblock_negative", Op::unblock, -1, false, false, false},
    {"block_past_last_signal", Op::block, NSIG, false, false, false},
    {"query_zero", Op::query, 0, false, false, false},
    {"query_huge_number", Op::query, 100000, false, false, false},
};

class SignalMask : public SignalState, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(SignalMask, AnswersAndChangesOnlyTheOneSignal)
{
    const MaskCase &c = GetParam();
    // Zero, negative and too large numbers have no place in a signal set, so there is no state to
    // prepare.
    if (c.signo > 0 && c.signo < NSIG)
        set_blocked(c.signo, c.blocked_before);
    sigset_t const before = current_mask();

    StderrCapture capture;
    bool const answer = apply(c.op, c.signo);
    // Asking again must not see a changed mask; repeating a block or an
    // unblock finds the state the first call left.
    bool const again = apply(c.op, c.signo);
    std::string const reported = capture.text();

    EXPECT_EQ(answer, c.expected_answer);
    // The second block or unblock answers the state left by the first: block_free_signal answers
    // false then true, unblock_blocked_signal true then false.
    EXPECT_EQ(again, c.op == Op::query ? c.expected_answer : c.blocked_after);
    EXPECT_EQ(reported, "");
    // Built from the earlier mask with only the tested signal adjusted, so a change to a bystander
    // shows up as a difference.
    sigset_t expected = before;
    if (c.signo > 0 && c.signo < NSIG) {
        if (c.blocked_after)
            sigaddset(&expected, c.signo);
        else
            sigdelset(&expected, c.signo);
    }
    EXPECT_EQ(mask_difference(current_mask(), expected), "");
}

// The case name becomes the end of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SignalMask, ::testing::ValuesIn(mask_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// SetUp leaves SIGUSR1 as it is, so the first expectation needs the process to have started with
// it unblocked.
TEST_F(SignalState, BlockThenUnblockLeavesTheMaskAsItWas)
{
    sigset_t const before = current_mask();
    EXPECT_FALSE(kelp_signal_block(SIGUSR1));
    EXPECT_TRUE(kelp_signal_is_blocked(SIGUSR1));
    EXPECT_TRUE(kelp_signal_unblock(SIGUSR1));
    EXPECT_FALSE(kelp_signal_is_blocked(SIGUSR1));
    EXPECT_EQ(mask_difference(current_mask(), before), "");
}

struct MaskFailureCase {
    const char *name;
    Op op;
    int error;
    std::string expected_report;
};

void PrintTo(const MaskFailureCase &c, std::ostream *os)
{
    *os << c.name;
}

// On Linux x86 SIGUSR1 is 10, SIG_BLOCK 0 and SIG_UNBLOCK 1, which gives "10/0" and "10/1". The
// system's text follows with no separator.
const MaskFailureCase mask_failure_cases[] = {
    {"block", Op::block, EINVAL, "sigprocmask failed for 10/0Invalid argument\n"},
    {"unblock", Op::unblock, EFAULT, "sigprocmask failed for 10/1Bad address\n"},
    {"query", Op::query, EINVAL,
     "sigprocmask failed while retrieving current maskInvalid argument\n"},
};

class SignalMaskFailure : public SignalState,
                          public ::testing::WithParamInterface<MaskFailureCase> {};

TEST_P(SignalMaskFailure, IsReportedAndAnswersFalse)
{
    const MaskFailureCase &c = GetParam();
    set_blocked(SIGUSR1, true); // so that "blocked" would be a real answer
    sigset_t const before = current_mask();

    StderrCapture capture;
    sigprocmask_errno = c.error;
    bool const answer = apply(c.op, SIGUSR1);
    // Switched off before the mask is read again, since current_mask would fail too.
    sigprocmask_errno = 0;

    EXPECT_FALSE(answer);
    EXPECT_EQ(capture.text(), c.expected_report);
    EXPECT_EQ(mask_difference(current_mask(), before), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, SignalMaskFailure, ::testing::ValuesIn(mask_failure_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// What the handler saw on its last call.
struct Delivery {
    int calls;
    int signo;
    int info_signo;
    int info_code;
    pid_t info_pid;
    int info_value;
    bool has_context;
    bool own_signal_blocked;
    bool other_signal_blocked;
};
// A type that a handler may write while the interrupted code reads it.
volatile sig_atomic_t handler_calls = 0;
Delivery delivery;

void record_delivery(int signo, siginfo_t *info, void *context)
{
    sigset_t now;
    // Reads the mask without passing through the sigprocmask defined above. Inside a handler it
    // shows what is blocked during delivery.
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    handler_calls = handler_calls + 1;
    delivery = {handler_calls,
                signo,
                info->si_signo,
                info->si_code,
                info->si_pid,
                info->si_value.sival_int,
                context != nullptr,
                sigismember(&now, SIGUSR1) == 1,
                sigismember(&now, SIGUSR2) == 1};
}

using SignalHandler = SignalState;

TEST_F(SignalHandler, InstallsThreeArgumentHandlerWithRestartAndEmptyMask)
{
    // Leave a disposition behind that shares nothing with the new one.
    struct sigaction old{};
    old.sa_handler = SIG_IGN;
    sigfillset(&old.sa_mask);
    old.sa_flags = SA_NODEFER | SA_RESETHAND;
    ASSERT_EQ(sigaction(SIGUSR1, &old, nullptr), 0);

    kelp_signal_sethandler(SIGUSR1, record_delivery);

    struct sigaction now{};
    ASSERT_EQ(sigaction(SIGUSR1, nullptr, &now), 0);
    EXPECT_EQ(now.sa_sigaction, record_delivery);
    // glibc adds SA_RESTORER (its return trampoline) on x86-64.
    constexpr int sa_restorer = 0x04000000;
    // An exact comparison, so a leftover SA_NODEFER or SA_RESETHAND from the old disposition would
    // fail it.
    EXPECT_EQ(now.sa_flags & ~sa_restorer, SA_SIGINFO | SA_RESTART);
    sigset_t empty;
    sigemptyset(&empty);
    EXPECT_EQ(mask_difference(now.sa_mask, empty), "");
}

TEST_F(SignalHandler, DeliversSignalNumberInformationAndContext)
{
    set_blocked(SIGUSR1, false);
    // Left free so that finding it blocked in the handler could only come from the handler's own
    // mask.
    set_blocked(SIGUSR2, false);
    handler_calls = 0;
    kelp_signal_sethandler(SIGUSR1, record_delivery);

    sigval value{};
    value.sival_int = 4242;
    // sigqueue carries a value and sets SI_QUEUE; a plain kill would give SI_USER.
    ASSERT_EQ(sigqueue(getpid(), SIGUSR1, value), 0);
    // A signal sent to oneself and not blocked is delivered before the call
    // returns.
    ASSERT_EQ(handler_calls, 1);
    EXPECT_EQ(delivery.signo, SIGUSR1);
    EXPECT_EQ(delivery.info_signo, SIGUSR1);
    EXPECT_EQ(delivery.info_code, SI_QUEUE);
    EXPECT_EQ(delivery.info_pid, getpid());
    EXPECT_EQ(delivery.info_value, 4242);
    EXPECT_TRUE(delivery.has_context);
    EXPECT_TRUE(delivery.own_signal_blocked);   // the system's default
    EXPECT_FALSE(delivery.other_signal_blocked); // nothing added to the mask
}

// Has the same signature as kelp_signal_sethandler, so a case can hold either. The zeroed action
// gives an empty mask and no SA_RESTART.
void install_without_restart(int signo, kelp_signal_handler handler)
{
    struct sigaction action{};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO;
    sigaction(signo, &action, nullptr);
}

struct RestartCase {
    const char *name;
    void (*install)(int, kelp_signal_handler);
    bool expect_restarted;
};

void PrintTo(const RestartCase &c, std::ostream *os)
{
    *os << c.name;
}

const RestartCase restart_cases[] = {
    {"kelp_signal_sethandler", kelp_signal_sethandler, true},
    // The control: the same signal at the same point interrupts the read.
    {"handler_without_sa_restart", install_without_restart, false},
};

class InterruptedRead : public SignalState, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(InterruptedRead, IsRestartedOnlyWithSaRestart)
{
    const RestartCase &c = GetParam();
    set_blocked(SIGUSR1, false);
    handler_calls = 0;
    // Installed before the fork, so the helper's signal can't arrive ahead of the handler.
    c.install(SIGUSR1, record_delivery);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Taken before the fork, as getpid in the child would name the helper.
    pid_t const reader = getpid();
    pid_t const helper = fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
        // Signal the reader once it sleeps in read, then give it data.
        signal(SIGPIPE, SIG_IGN);
        close(fds[0]);
        // Polls for about five seconds at most, then goes on regardless.
        for (int i = 0; i < 5000 && process_state(reader) != 'S'; ++i)
            usleep(1000);
        // 'S' tells that the reader sleeps, not where, so this gives it time to reach read.
        usleep(50000);
        kill(reader, SIGUSR1);
        // Keeps the pipe empty while the signal is handled, so the control's read fails with EINTR
        // instead of finding data. The control may close its end during this wait, hence the
        // ignored SIGPIPE.
        usleep(100000);
        (void)!write(fds[1], "x", 1);
        _exit(0);
    }
    // With this copy closed, a helper that dies early gives the read end of file instead of a
    // hang.
    close(fds[1]);
    char byte = 0;
    ssize_t const n = read(fds[0], &byte, 1);
    // Saved before close and waitpid can change errno.
    int const error = errno;
    close(fds[0]);
    int status = 0;
    waitpid(helper, &status, 0);

    EXPECT_EQ(handler_calls, 1);
    if (c.expect_restarted) {
        EXPECT_EQ(n, 1);
        EXPECT_EQ(byte, 'x');
    } else {
        EXPECT_EQ(n, -1);
        EXPECT_EQ(error, EINTR);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, InterruptedRead, ::testing::ValuesIn(restart_cases),
                         [](const auto &info) { return std::string(info.param.name); });

struct RefusedCase {
    const char *name;
    int signo;
};

void PrintTo(const RefusedCase &c, std::ostream *os)
{
    *os << c.name;
}

const RefusedCase refused_cases[] = {
    {"sigkill", SIGKILL}, {"sigstop", SIGSTOP},   {"zero", 0},
    {"negative", -1},     {"past_last", NSIG},
};

// Needs no SignalState, as the handler call happens in a child and can't alter this process.
class RefusedHandler : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedHandler, IsFatalWithItsReport)
{
    const RefusedCase &c = GetParam();
    ChildResult r = in_child([&] {
        kelp_signal_sethandler(c.signo, record_delivery);
        // Reached only if the call returns, in which case the text breaks the empty-output
        // expectation below.
        printf("returned\n");
    });
    EXPECT_TRUE(exited_with(r.status, 1)) << "status " << r.status;
    EXPECT_EQ(r.out, "");
    // For SIGKILL, number 9, this is "sigaction failed for signal 9Invalid argument" and a
    // newline.
    EXPECT_EQ(r.err,
              "sigaction failed for signal " + std::to_string(c.signo) + "Invalid argument\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedHandler, ::testing::ValuesIn(refused_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
