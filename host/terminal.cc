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

using tty_init_fn = termios *(*)();
using tty_restore_fn = void (*)(const termios *);
using tty_getfd_fn = int (*)();
using sethandler_fn = void (*)(int, kelp_signal_handler);

tty_restore_fn restore_fn = nullptr;
const termios *saved = nullptr;
int terminal_fd = -1;
// Whether the shell's process group had the terminal when it started.
bool owned_terminal = false;

// A host must run with any plug-in, and not every plug-in carries the
// framework's common code (the sandbox plug-in does; a plug-in of a few
// lines does not). So the shell uses the framework's terminal and signal
// functions where a loaded plug-in exports them, and else these few lines of
// its own, which do the same with the system's calls.
int own_fd = -1;
termios own_state;

void own_restore(const termios *state)
{
    while (tcsetattr(own_fd, TCSADRAIN, state) == -1) {
        if (errno != EINTR) {
            fprintf(stderr, "kelp: cannot restore terminal attributes: %s\n", strerror(errno));
            return;
        }
    }
}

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

void catch_signal(sethandler_fn sethandler, int signal)
{
    if (sethandler != nullptr) {
        sethandler(signal, on_signal);
        return;
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    if (sigaction(signal, &action, nullptr) != 0) {
        fprintf(stderr, "kelp: cannot catch %s: %s\n", sigabbrev_np(signal), strerror(errno));
        exit(1);
    }
}

} // namespace

bool terminal_init(const std::vector<Plugin> &plugins)
{
    if (saved != nullptr)
        return true;
    // The framework's initialisation treats a missing controlling terminal
    // as fatal; find out first, so that the shell can go on without one.
    int probe = open(ctermid(nullptr), O_RDWR | O_CLOEXEC);
    if (probe < 0)
        return false;

    owned_terminal = tcgetpgrp(probe) == getpgrp();
    auto init = reinterpret_cast<tty_init_fn>(find_plugin_symbol(plugins, "kelp_sys_tty_init"));
    auto restore =
        reinterpret_cast<tty_restore_fn>(find_plugin_symbol(plugins, "kelp_sys_tty_restore"));
    auto getfd = reinterpret_cast<tty_getfd_fn>(find_plugin_symbol(plugins, "kelp_sys_tty_getfd"));
    if (init != nullptr && restore != nullptr && getfd != nullptr) {
        close(probe);
        saved = init();
        restore_fn = restore;
        terminal_fd = getfd();
        return true;
    }
    if (tcgetattr(probe, &own_state) == -1) {
        close(probe);
        return false;
    }
    own_fd = probe;
    terminal_fd = probe;
    saved = &own_state;
    restore_fn = own_restore;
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
    restore_fn(saved);
}

void install_signal_handlers(const std::vector<Plugin> &plugins, bool interactive)
{
    if (pipe2(interrupt_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        fprintf(stderr, "kelp: cannot make a pipe: %s\n", strerror(errno));
        exit(1);
    }
    auto sethandler =
        reinterpret_cast<sethandler_fn>(find_plugin_symbol(plugins, "kelp_signal_sethandler"));
    catch_signal(sethandler, SIGINT);
    if (interactive) {
        catch_signal(sethandler, SIGQUIT);
        catch_signal(sethandler, SIGTSTP);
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
