// The supervisor without ptrace, as one record shared by its parts: the
// start of the namespace and the listener (start-namespace.cc), the
// notified calls served (serve-notifications.cc), and the kill of the
// namespace and its report (kill-namespace.cc).
//
// Kernel behaviours relied on:
// - A filter's SECCOMP_RET_USER_NOTIF holds the calling task inside the
//   call until the listener answers; a task that is signalled meanwhile
//   leaves the wait without carrying out the call (SECCOMP_IOCTL_NOTIF_RECV
//   or SEND then fail with ENOENT), and a restarted call is notified anew.
// - The notification's seccomp_data (number, architecture, register
//   arguments) is what the kernel checked and will run with: the task is
//   held in the kernel and no one can change its registers meanwhile.
// - The filter and its listener follow every task that the program's
//   process creates; the listener reports POLLHUP once none is left.
// - The init's pidfd is readable once the init has ended, which comes only
//   after every other task of its namespace has gone (see namespace-init.cc).
// - The listener hands out notifications in the order the calls were
//   made; a notification read and never answered holds its task until it
//   dies. The notification of a task killed before it was read is gone.
// - clone with CLONE_NEWPID makes its child the init of a new namespace.
//   Nothing inside can enter an ancestor pid namespace: setns to one fails
//   with EINVAL whatever the caller's capabilities, so even a root program
//   cannot place a child outside.
#ifndef SANDBOX_NOTIFY_RUN_H
#define SANDBOX_NOTIFY_RUN_H

#include <linux/audit.h>
#include <linux/futex.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "kelp-sys-utils.h"
#include "run/landlock-domain.h"
#include "run/trace-output.h"
#include "foreground-relay.h"
#include "namespace-init.h"
#include "run/stuck-tasks.h"
#include "notify-supervisor.h"

namespace sandbox __attribute__((visibility("hidden"))) {

// Room for the kernel's notification records: they have kept their size
// since Linux 5.0, and the kernel writes no more than its own size.
constexpr size_t record_room = 256;

static_assert(sizeof(seccomp_notif) <= record_room && sizeof(seccomp_notif_resp) <= record_room);

class NotifySupervisor {
public:
    explicit NotifySupervisor(const Supervision &supervision) : s_(supervision) {}
    ~NotifySupervisor();
    NotifySupervisor(const NotifySupervisor &) = delete;
    NotifySupervisor &operator=(const NotifySupervisor &) = delete;

    enum class Start {
        running,   // the program runs: loop() follows it
        fall_back, // nothing of it ran, and ptrace may take over
        stopped,   // nothing of it ran, the reason is said, and the command ends
    };
    Start start(const SeccompFilter &filter);
    void loop();

private:
    pid_t clone_init(int *pidfd, bool *user_namespace);
    bool receive_listener();
    bool read_channel();
    bool on_notification(bool answering);
    void on_program_end();
    void answer(uint64_t id, int error, uint32_t flags);
    bool owns(const Target &target, pid_t caller) const;
    void kill_everything();
    bool init_ends_within(int ms);
    void collect_init();
    void cannot_supervise(const char *what);
    void report_exec_failure();

    const Supervision &s_;
    // Opened before the program runs, so that it cannot take away what
    // standard error may be written through.
    TraceOutput output_;
    // Looked at before the program runs too.
    ForegroundRelay relay_;
    StartRecord *record_ = nullptr;
    int channel_ = -1;
    int listener_ = -1;
    int pidfd_ = -1;
    pid_t init_ = -1;
    bool killed_ = false;
    // Only the sandbox's code runs under the filter: the program's process
    // before its exec, which the init will tell of before the program's first
    // instruction. Set when the listener comes with listener_exec_told, and
    // cleared for good by program_runs.
    bool own_start_ = false;
    bool program_ended_ = false; // program_ended has come (or the init is gone)
};

} // namespace sandbox

#endif
