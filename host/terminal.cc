#include "terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelp-sys-utils.h"

namespace kelp {

namespace {

const termios *saved = nullptr;
int terminal_fd = -1;
// Whether the shell's process group had the terminal when it started.
bool owned_terminal = false;

// Written to by the SIGINT handler; read by the prompt.
int interrupt_pipe[2] = {-1, -1};

void on_signal(int signal, siginfo_t *, void *)
{
    if (signal == SIGINT && interrupt_pipe[1] >= 0) {
        int const saved_errno = errno;
        ssize_t ignored = write(interrupt_pipe[1], "", 1);
        (void)ignored; // a full pipe has told it already
        errno = saved_errno;
    }
}

} // namespace

bool terminal_init()
{
    if (saved != nullptr)
        return true;
    // The framework's initialisation treats a missing controlling terminal
    // as fatal; find out first, so that the shell can go on without one.
    int probe = open(ctermid(nullptr), O_RDWR | O_CLOEXEC);
    if (probe < 0)
        return false;

    owned_terminal = tcgetpgrp(probe) == getpgrp();
    close(probe);
    saved = kelp_sys_tty_init();
    terminal_fd = kelp_sys_tty_getfd();
    return true;
}

void terminal_restore()
{
    if (saved == nullptr)
        return;
    // A program may have made another process group the terminal's
    // foreground one: the shell takes the terminal back first (as a
    // background group may, with SIGTTOU blocked), or it could not restore
    // the attributes, nor read its next line.
    if (owned_terminal && tcgetpgrp(terminal_fd) != getpgrp()) {
        sigset_t ttou, old;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        sigprocmask(SIG_BLOCK, &ttou, &old);
        tcsetpgrp(terminal_fd, getpgrp());
        sigprocmask(SIG_SETMASK, &old, nullptr);
    }
    kelp_sys_tty_restore(saved);
}

void install_signal_handlers(bool interactive)
{
    if (pipe2(interrupt_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        fprintf(stderr, "kelp: cannot make a pipe: %s\n", strerror(errno));
        exit(1);
    }
    kelp_signal_sethandler(SIGINT, on_signal);
    if (interactive) {
        kelp_signal_sethandler(SIGQUIT, on_signal);
        kelp_signal_sethandler(SIGTSTP, on_signal);
    }
}

int interrupt_fd()
{
    return interrupt_pipe[0];
}

bool take_interrupt()
{
    bool seen = false;
    char buffer[64];
    while (read(interrupt_pipe[0], buffer, sizeof buffer) > 0)
        seen = true;
    return seen;
}

} // namespace kelp
