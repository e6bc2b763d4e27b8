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
using sethandler_fn = void (*)(int, kelp_signal_handler);

tty_restore_fn restore_fn = nullptr;
const termios *saved = nullptr;

// Used when no plug-in carries the framework's terminal utilities.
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

void on_interrupt(int, siginfo_t *, void *)
{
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

    auto init = reinterpret_cast<tty_init_fn>(find_plugin_symbol(plugins, "kelp_sys_tty_init"));
    auto restore =
        reinterpret_cast<tty_restore_fn>(find_plugin_symbol(plugins, "kelp_sys_tty_restore"));
    if (init != nullptr && restore != nullptr) {
        close(probe);
        saved = init();
        restore_fn = restore;
        return true;
    }
    if (tcgetattr(probe, &own_state) == -1) {
        close(probe);
        return false;
    }
    own_fd = probe;
    saved = &own_state;
    restore_fn = own_restore;
    return true;
}

void terminal_restore()
{
    if (saved != nullptr)
        restore_fn(saved);
}

void install_interrupt_handler(const std::vector<Plugin> &plugins)
{
    auto sethandler =
        reinterpret_cast<sethandler_fn>(find_plugin_symbol(plugins, "kelp_signal_sethandler"));
    if (sethandler != nullptr) {
        sethandler(SIGINT, on_interrupt);
        return;
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    if (sigaction(SIGINT, &action, nullptr) != 0) {
        fprintf(stderr, "kelp: cannot catch SIGINT: %s\n", strerror(errno));
        exit(1);
    }
}

} // namespace kelp
