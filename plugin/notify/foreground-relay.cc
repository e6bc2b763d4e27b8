// Kernel behaviours relied on:
// - Inside a pid namespace, getpgrp() and tcgetpgrp() answer 0 for a group
//   whose leader lies outside it.
// - A process may put its child in a new group (setpgid) until the child
//   executes; the init never does.
// - tcsetpgrp from a group out of the terminal's foreground sends SIGTTOU
//   unless the caller blocks it; the tracer thread and the init block every
//   signal.
// - The init of a pid namespace ignores the signals it has no handler for,
//   the kernel's too: SIGTTIN, SIGTSTP, SIGINT or SIGCONT for its group
//   reach only the program.
// - A SIGSTOP sent to the calling thread stops the whole process before
//   that thread runs on; a SIGCONT to the group (the shell's fg or bg)
//   continues it there.
#include "foreground-relay.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include "run/task-status.h"

namespace sandbox {

namespace {

// Up to `room` bytes of a /proc file, as a string.
bool read_text(const char *path, char *text, size_t room)
{
    int const fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t const n = read(fd, text, room - 1);
    close(fd);
    if (n <= 0)
        return false;
    text[n] = '\0';
    return true;
}

// The process group of a process, from /proc/PID/stat ("PID (COMM) STATE
// PPID PGRP ..."; the command may hold anything, ')' included), or -1.
pid_t group_of(const char *pid)
{
    char path[64];
    char text[512];
    snprintf(path, sizeof path, "/proc/%s/stat", pid);
    if (!read_text(path, text, sizeof text))
        return -1;
    const char *end = strrchr(text, ')');
    int parent = 0, group = -1;
    char state = 0;
    if (end == nullptr || sscanf(end + 1, " %c %d %d", &state, &parent, &group) != 3)
        return -1;
    return group;
}

// Whether another process than this one is in `group`.
bool has_company(pid_t group)
{
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return true;
    pid_t const self = getpid();
    bool found = false;
    while (dirent *e = readdir(proc)) {
        char *end = nullptr;
        long const pid = strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == self)
            continue;
        if (group_of(e->d_name) == group) {
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
}

} // namespace

ForegroundRelay::ForegroundRelay()
{
    // /proc must show this namespace's processes.
    if (!proc_is_own_namespace())
        return;
    int const terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (terminal < 0)
        return;
    pid_t const foreground = tcgetpgrp(terminal);
    origin_ = getpgrp();
    if (foreground <= 0 || has_company(origin_)) {
        close(terminal);
        return;
    }
    started_in_foreground_ = foreground == origin_;
    terminal_ = terminal;
}

ForegroundRelay::~ForegroundRelay()
{
    if (terminal_ >= 0)
        close(terminal_);
}

void ForegroundRelay::adopt(pid_t init)
{
    if (!own_group())
        return;
    init_ = init;
    // The init does the same: whichever comes first, the group exists
    // before the program starts.
    setpgid(init, init);
}

ForegroundRelay::ProgramState ForegroundRelay::program_state() const
{
    ProgramState state;
    // The program's process is the init's first child (orphans it adopts
    // come after it).
    char path[64];
    char text[2048];
    snprintf(path, sizeof path, "/proc/%d/task/%d/children", static_cast<int>(init_),
             static_cast<int>(init_));
    int program = 0;
    if (!read_text(path, text, sizeof text) || sscanf(text, "%d", &program) != 1 || program <= 0)
        return state;
    snprintf(path, sizeof path, "/proc/%d/status", program);
    if (!read_text(path, text, sizeof text))
        return state;
    const char *line = strstr(text, "\nState:\t");
    state.stopped = line != nullptr && line[8] == 'T';
    unsigned long long const keys = (1ULL << (SIGINT - 1)) | (1ULL << (SIGQUIT - 1));
    const char *const fields[] = {"\nSigPnd:\t", "\nShdPnd:\t"};
    for (const char *field : fields) {
        line = strstr(text, field);
        if (line != nullptr && (strtoull(line + strlen(field), nullptr, 16) & keys) != 0)
            state.keys_pending = true;
    }
    return state;
}

void ForegroundRelay::look()
{
    if (!own_group() || init_ <= 0)
        return;
    pid_t const foreground = tcgetpgrp(terminal_);
    if (foreground == origin_) {
        // Given to the group the command came from: on to the program's.
        // (The init is this process's unreaped child: its group is the
        // program's, whatever pids have been freed meanwhile.)
        if (tcsetpgrp(terminal_, init_) == 0)
            kill(-init_, SIGCONT);
        return;
    }
    if (foreground != init_)
        return;
    ProgramState const state = program_state();
    if (!state.stopped) {
        stop_passed_ = false;
        return;
    }
    if (state.keys_pending) {
        // Ctrl-C or Ctrl-\ for the stopped program: it gets the signal.
        kill(-init_, SIGCONT);
        return;
    }
    if (!stop_passed_) {
        stop_passed_ = true;
        pass_stop();
    }
}

void ForegroundRelay::pass_stop()
{
    struct sigaction action;
    if (sigaction(SIGTSTP, nullptr, &action) != 0)
        return;
    if ((action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN)
        return; // this process would not have stopped
    if ((action.sa_flags & SA_SIGINFO) != 0 || action.sa_handler != SIG_DFL) {
        // The shell's own handler, which runs on the shell's thread, says
        // what it makes of a stop; the program stays stopped meanwhile,
        // with the terminal, so that the keys reach it.
        kill(getpid(), SIGTSTP);
        return;
    }
    // A job that stops: the terminal goes back to its group, and the whole
    // process stops before this thread goes on.
    tcsetpgrp(terminal_, origin_);
    syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), SIGSTOP);
    // Continued: so is the program, in the foreground (the next look hands
    // the terminal on) or in the background.
    stop_passed_ = false;
    kill(-init_, SIGCONT);
}

void ForegroundRelay::finish()
{
    if (own_group() && init_ > 0 && tcgetpgrp(terminal_) == init_)
        tcsetpgrp(terminal_, origin_);
    init_ = -1;
}

} // namespace sandbox
