// The terminal's foreground for a program supervised without ptrace. In its
// pid namespace the shell's process groups are out of sight: getpgrp() and
// tcgetpgrp() would both answer 0, and a background program would find
// itself in the foreground. So the namespace's init leads a process group
// of its own, which the program starts in and sees (1), and which has the
// terminal exactly when the group the command came from (the shell's, or
// the job's) would have had it: given it at the start when that group had
// it, and afterwards whenever the shell gives it to that group (`fg`). The
// job control done from the terminal to the program's group is passed on
// to the group the command came from: a Ctrl-Z that stops the program
// stops this process too (a job the shell waits for), or reaches the
// shell's own handler; a Ctrl-C or Ctrl-\ pending for the stopped program
// continues it, so that the signal ends it (or reaches its handler).
//
// Only where there is a controlling terminal and this process is alone in
// its group: the other parts of a pipeline need the terminal in their group.
#ifndef SANDBOX_FOREGROUND_RELAY_H
#define SANDBOX_FOREGROUND_RELAY_H

#include <sys/types.h>

namespace sandbox __attribute__((visibility("hidden"))) {

class ForegroundRelay {
public:
    // Looks at the controlling terminal, before the init is made.
    ForegroundRelay();
    ~ForegroundRelay();
    ForegroundRelay(const ForegroundRelay &) = delete;
    ForegroundRelay &operator=(const ForegroundRelay &) = delete;

    // Whether the init leads a group of its own.
    bool own_group() const { return terminal_ >= 0; }
    // The terminal (for the init, which takes it for its group before the
    // program starts when take_terminal() says so), or -1.
    int terminal() const { return terminal_; }
    bool take_terminal() const { return own_group() && started_in_foreground_; }
    // The init, this process's child: the leader of the program's group.
    void adopt(pid_t init);
    // How long the supervisor may wait before the next look (-1: for ever).
    int look_every_ms() const { return own_group() && init_ > 0 ? 20 : -1; }
    // One look at the terminal and the program (see above).
    void look();
    // The program has ended, its init not yet collected: the terminal goes
    // back to the group the command came from if the program's group had
    // it.
    void finish();

private:
    struct ProgramState {
        bool stopped = false;
        bool keys_pending = false; // SIGINT or SIGQUIT pending
    };
    ProgramState program_state() const;
    void pass_stop();

    int terminal_ = -1;
    pid_t origin_ = 0; // the group the command came from
    pid_t init_ = -1;
    bool started_in_foreground_ = false;
    bool stop_passed_ = false; // the program's present stop has been passed on
};

} // namespace sandbox

#endif
