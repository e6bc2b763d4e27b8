#include "kelp-sys-utils.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The XSI form of strerror_r. With _GNU_SOURCE (always on under g++) the
// plain name is the GNU variant, which may ignore the buffer; glibc exports
// the POSIX one under this name.
extern "C" int __xpg_strerror_r(int errnum, char *buf, size_t buflen);

namespace {

constexpr size_t error_text_size = 1024;

// The controlling terminal, opened once by kelp_sys_tty_init and kept open
// (close-on-exec) until the process ends.
int terminal_fd = -1;
// The terminal's attributes as kelp_sys_tty_init found them.
struct termios saved_tty_state;

void vkelp_sys_error(const char *fmt, va_list ap)
{
    // The text is taken before printing, which may itself change errno.
    int const error_number = errno;
    char text[error_text_size];
    __xpg_strerror_r(error_number, text, sizeof text);
    // The whole message in one write, so that another process's message on
    // the same standard error cannot land inside it (an unbuffered stream
    // writes what one call gives it at once). One too long for the line
    // goes in two.
    char line[2 * error_text_size];
    va_list copy;
    va_copy(copy, ap);
    int const n = vsnprintf(line, sizeof line, fmt, copy);
    va_end(copy);
    if (n >= 0 && static_cast<size_t>(n) + strlen(text) + 1 < sizeof line) {
        size_t const length = static_cast<size_t>(n) +
                              static_cast<size_t>(snprintf(line + n, sizeof line - static_cast<size_t>(n), "%s\n", text));
        fwrite(line, 1, length, stderr);
        return;
    }
    vfprintf(stderr, fmt, ap);
    fprintf(stderr, "%s\n", text);
}

// Adds the signal to the mask or takes it out (how: SIG_BLOCK or
// SIG_UNBLOCK), answering whether it was blocked before. A number that is no
// signal leaves the set empty and the mask as it was, and answers false, as
// does a failed sigprocmask, whose old mask was never read.
bool __mask_signal(int signo, int how)
{
    sigset_t set;
    sigset_t old;
    sigemptyset(&set);
    sigaddset(&set, signo);
    if (sigprocmask(how, &set, &old) != 0) {
        kelp_sys_error("sigprocmask failed for %d/%d", signo, how);
        return false;
    }
    return sigismember(&old, signo) == 1;
}

} // namespace

extern "C" {

void kelp_sys_error(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vkelp_sys_error(fmt, ap);
    va_end(ap);
}

void kelp_sys_fatal_error(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vkelp_sys_error(fmt, ap);
    va_end(ap);
    exit(1);
}

int kelp_set_cloexec(int fd)
{
    int const flags = fcntl(fd, F_GETFD);
    if (flags < 0)
        return flags;
    return fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

struct termios *kelp_sys_tty_init(void)
{
    assert(terminal_fd == -1 && "kelp_sys_tty_init already called");
    const char *const path = ctermid(nullptr);
    terminal_fd = open(path, O_RDWR);
    if (terminal_fd == -1)
        kelp_sys_fatal_error("opening controlling terminal %s failed: ", path);
    if (kelp_set_cloexec(terminal_fd) != 0)
        kelp_sys_fatal_error("cannot mark terminal fd FD_CLOEXEC");
    kelp_sys_tty_save(&saved_tty_state);
    return &saved_tty_state;
}

void kelp_sys_tty_save(struct termios *state)
{
    if (tcgetattr(terminal_fd, state) == -1)
        kelp_sys_fatal_error("tcgetattr failed: ");
}

void kelp_sys_tty_restore(const struct termios *state)
{
    // A drain can be interrupted any number of times; only another error
    // gives up.
    while (tcsetattr(terminal_fd, TCSADRAIN, state) == -1) {
        if (errno != EINTR)
            kelp_sys_fatal_error("could not restore tty attributes tcsetattr: ");
    }
}

int kelp_sys_tty_getfd(void)
{
    assert(terminal_fd != -1 && "kelp_sys_tty_init() must be called");
    return terminal_fd;
}

bool kelp_signal_is_blocked(int signo)
{
    sigset_t mask;
    // With no new set the operation code is ignored and the mask kept.
    if (sigprocmask(SIG_BLOCK, nullptr, &mask) == -1) {
        kelp_sys_error("sigprocmask failed while retrieving current mask");
        return false;
    }
    return sigismember(&mask, signo) == 1;
}

bool kelp_signal_block(int signo)
{
    return __mask_signal(signo, SIG_BLOCK);
}

bool kelp_signal_unblock(int signo)
{
    return __mask_signal(signo, SIG_UNBLOCK);
}

void kelp_signal_sethandler(int signo, kelp_signal_handler handler)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    if (sigaction(signo, &action, nullptr) != 0)
        kelp_sys_fatal_error("sigaction failed for signal %d", signo);
}

} // extern "C"
