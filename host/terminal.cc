#include "terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelp-sys-utils.h"
#include "redirections.h"

namespace kelp {

namespace {

const termios *saved = nullptr;
int terminal_fd = -1;
// Whether the shell's process group had the terminal when it started.
bool owned_terminal = false;
// The line discipline at the start (-1: unknown), and whether the terminal
// was in exclusive mode then.
int saved_discipline = -1;
int saved_exclusive = 0;

// What a hang-up signals (see add_hangup_target); 0 is a free slot.
volatile pid_t hangup_targets[max_hangup_targets];

// Written to by the SIGCHLD handler while a ChildEvents lives.
int child_pipe[2] = {-1, -1};

// Written to by the SIGINT handler; read by the prompt.
int interrupt_pipe[2] = {-1, -1};

// Job control: the shell's own descriptor of the terminal (out of reach of
// redirections), the group that had the terminal before, and the shell.
int job_terminal_fd = -1;
pid_t original_group = 0;
pid_t shell_pid = 0;
volatile sig_atomic_t job_control_on = 0;
volatile sig_atomic_t plugin_command_running = 0;

const char suspend_refused[] =
    "\nkelp: a plug-in's command runs inside the shell and cannot be suspended:"
    " Ctrl-C or Ctrl-\\ ends it\n";

void on_signal(int signal, siginfo_t *, void *)
{
    if (signal == SIGHUP)
        hang_up();
    int const saved_errno = errno;
    if (signal == SIGINT && interrupt_pipe[1] >= 0) {
        ssize_t ignored = write(interrupt_pipe[1], "", 1);
        (void)ignored; // a full pipe has told it already
    }
    if (plugin_command_running && job_control_on) {
        if (signal == SIGTSTP) {
            ssize_t ignored = write(STDERR_FILENO, suspend_refused, sizeof suspend_refused - 1);
            (void)ignored;
        } else if (signal == SIGINT || signal == SIGQUIT) {
            // A stopped process keeps the signal pending until it is
            // continued; the group is the command's alone under job control.
            kill(0, SIGCONT);
        }
    }
    errno = saved_errno;
}

// SIGTTOU held for its lifetime.
class HeldTtou {
public:
    HeldTtou()
    {
        sigset_t ttou;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        sigprocmask(SIG_BLOCK, &ttou, &old_);
    }
    ~HeldTtou() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    HeldTtou(const HeldTtou &) = delete;
    HeldTtou &operator=(const HeldTtou &) = delete;

private:
    sigset_t old_;
};

void on_child(int, siginfo_t *, void *)
{
    int const saved_errno = errno;
    if (child_pipe[1] >= 0) {
        ssize_t ignored = write(child_pipe[1], "", 1);
        (void)ignored; // a full pipe has told it already
    }
    errno = saved_errno;
}

// At the shell's exit: the terminal goes back to the group that had it.
void give_terminal_back()
{
    if (getpid() == shell_pid && original_group != shell_pid)
        give_terminal(original_group);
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
    // The framework opens the terminal on the lowest free descriptor, which
    // a command's redirection (3>&-) could close or replace: the free ones
    // below the shell's own are held meanwhile.
    int held[first_own_descriptor];
    int count = 0;
    for (int fd; count < first_own_descriptor &&
                 (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
        if (fd >= first_own_descriptor) {
            close(fd);
            break;
        }
        held[count++] = fd;
    }
    saved = kelp_sys_tty_init();
    while (count > 0)
        close(held[--count]);
    terminal_fd = kelp_sys_tty_getfd();
    if (ioctl(terminal_fd, TIOCGETD, &saved_discipline) != 0)
        saved_discipline = -1;
    if (ioctl(terminal_fd, TIOCGEXCL, &saved_exclusive) != 0)
        saved_exclusive = -1;
    return true;
}

void reclaim_terminal()
{
    // A program may have made another process group the terminal's
    // foreground one: the shell takes the terminal back (as a background
    // group may, with SIGTTOU blocked), or it could neither restore the
    // terminal nor read its next line.
    if (saved != nullptr && owned_terminal && tcgetpgrp(terminal_fd) != getpgrp()) {
        HeldTtou const held;
        tcsetpgrp(terminal_fd, getpgrp());
    }
}

void terminal_restore()
{
    if (saved == nullptr)
        return;
    termios now;
    // A terminal that has hung up answers EIO to everything.
    if (tcgetattr(terminal_fd, &now) != 0 && errno == EIO)
        hang_up();
    reclaim_terminal();
    // The attributes belong to the line discipline: the discipline first.
    int discipline = -1;
    if (saved_discipline >= 0 && ioctl(terminal_fd, TIOCGETD, &discipline) == 0 &&
        discipline != saved_discipline) {
        HeldTtou const held;
        ioctl(terminal_fd, TIOCSETD, &saved_discipline);
    }
    int exclusive = 0;
    if (saved_exclusive == 0 && ioctl(terminal_fd, TIOCGEXCL, &exclusive) == 0 && exclusive) {
        HeldTtou const held;
        ioctl(terminal_fd, TIOCNXCL);
    }
    kelp_sys_tty_restore(saved);
}

void terminal_forget()
{
    saved = nullptr;
    owned_terminal = false;
}

bool job_control_init()
{
    if (saved == nullptr || job_terminal_fd >= 0)
        return job_terminal_fd >= 0;
    int const fd = fcntl(terminal_fd, F_DUPFD_CLOEXEC, first_own_descriptor);
    if (fd < 0)
        return false;
    pid_t const group = getpgrp();
    if (tcgetpgrp(fd) != group || (group != getpid() && setpgid(0, 0) != 0)) {
        close(fd);
        return false;
    }
    job_terminal_fd = fd;
    original_group = group;
    shell_pid = getpid();
    give_terminal(shell_pid);
    owned_terminal = true;
    job_control_on = 1;
    atexit(give_terminal_back);
    return true;
}

void give_terminal(pid_t group)
{
    if (job_terminal_fd < 0)
        return;
    // A process outside the foreground group that sets it gets SIGTTOU.
    HeldTtou const held;
    tcsetpgrp(job_terminal_fd, group);
}

bool terminal_attributes(termios &state)
{
    return job_terminal_fd >= 0 && tcgetattr(job_terminal_fd, &state) == 0;
}

void set_terminal_attributes(const termios &state)
{
    if (job_terminal_fd >= 0)
        tcsetattr(job_terminal_fd, TCSADRAIN, &state);
}

void set_plugin_command_running(bool running)
{
    plugin_command_running = running ? 1 : 0;
}

void install_signal_handlers(bool interactive)
{
    if (pipe2(interrupt_pipe, O_CLOEXEC | O_NONBLOCK) != 0 ||
        (interrupt_pipe[0] = to_own_descriptor(interrupt_pipe[0])) < 0 ||
        (interrupt_pipe[1] = to_own_descriptor(interrupt_pipe[1])) < 0) {
        fprintf(stderr, "kelp: cannot make a pipe: %s\n", strerror(errno));
        exit(1);
    }
    kelp_signal_sethandler(SIGINT, on_signal);
    if (interactive) {
        kelp_signal_sethandler(SIGQUIT, on_signal);
        kelp_signal_sethandler(SIGTSTP, on_signal);
        kelp_signal_sethandler(SIGHUP, on_signal);
    }
}

void add_hangup_target(pid_t target)
{
    for (volatile pid_t &slot : hangup_targets) {
        if (slot == 0) {
            slot = target;
            return;
        }
    }
}

void remove_hangup_target(pid_t target)
{
    for (volatile pid_t &slot : hangup_targets) {
        if (slot == target)
            slot = 0;
    }
}

void hang_up()
{
    for (volatile pid_t &slot : hangup_targets) {
        pid_t const target = slot;
        if (target != 0) {
            kill(target, SIGHUP);
            kill(target, SIGCONT);
        }
    }
    signal(SIGHUP, SIG_DFL);
    sigset_t hup;
    sigemptyset(&hup);
    sigaddset(&hup, SIGHUP);
    sigprocmask(SIG_UNBLOCK, &hup, nullptr);
    raise(SIGHUP);
    _exit(128 + SIGHUP);
}

ChildEvents::ChildEvents()
{
    if (pipe2(child_pipe, O_CLOEXEC | O_NONBLOCK) != 0 ||
        (child_pipe[0] = to_own_descriptor(child_pipe[0])) < 0 ||
        (child_pipe[1] = to_own_descriptor(child_pipe[1])) < 0) {
        fprintf(stderr, "kelp: cannot make a pipe: %s\n", strerror(errno));
        exit(1);
    }
    sigaction(SIGCHLD, nullptr, &previous_);
    if (!(previous_.sa_flags & SA_SIGINFO) && previous_.sa_handler == SIG_IGN)
        return;
    struct sigaction action {};
    action.sa_sigaction = on_child;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    told_ = sigaction(SIGCHLD, &action, nullptr) == 0;
}

ChildEvents::~ChildEvents()
{
    if (told_)
        sigaction(SIGCHLD, &previous_, nullptr);
    close(child_pipe[0]);
    close(child_pipe[1]);
    child_pipe[0] = child_pipe[1] = -1;
}

int ChildEvents::fd() const
{
    return child_pipe[0];
}

void ChildEvents::take() const
{
    char buffer[64];
    while (read(child_pipe[0], buffer, sizeof buffer) > 0) {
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
