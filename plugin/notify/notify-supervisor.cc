// The supervisor without ptrace stops.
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
#include "notify-supervisor.h"

#include <linux/audit.h>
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

namespace sandbox {

namespace {

// The calls of the sandbox's own that the program's process makes under
// its filter (see namespace-init.cc): its exec (execvp's tries along PATH
// included) and, if that fails, its exit.
bool is_own_start_call(const SyscallCall &call)
{
    return call.arch == AUDIT_ARCH_X86_64 && (call.nr == SYS_execve || call.nr == SYS_exit_group);
}

// Linux 5.5: SECCOMP_USER_NOTIF_FLAG_CONTINUE, and before it user
// notification (5.0) and CLONE_PIDFD (5.2).
bool kernel_is_recent_enough()
{
    utsname name{};
    if (uname(&name) != 0)
        return false;
    char *end = nullptr;
    long const major = strtol(name.release, &end, 10);
    long const minor = *end == '.' ? strtol(end + 1, nullptr, 10) : 0;
    return major > 5 || (major == 5 && minor >= 5);
}

bool applies(const Supervision &s)
{
    if (s.verbose || s.policy->blind_spot())
        return false;
    return kernel_is_recent_enough();
}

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

NotifySupervisor::~NotifySupervisor()
{
    if (init_ > 0) {
        kill_everything();
    }
    int const fds[] = {channel_, listener_, pidfd_};
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
    if (record_ != nullptr)
        munmap(record_, sizeof *record_);
}

pid_t NotifySupervisor::clone_init(int *pidfd, bool *user_namespace)
{
    // The init is the tracer thread's child and copies the tracer's stack;
    // it runs on it until it forks the program. It has no exit signal: a
    // child whose exit signal is not SIGCHLD is never reaped by the kernel
    // for a parent that ignores SIGCHLD, and waits for it take __WALL.
    unsigned long const base = CLONE_NEWPID | CLONE_NEWNS | CLONE_PIDFD;
    *user_namespace = false;
    long pid = syscall(SYS_clone, base, 0, pidfd, 0, 0);
    if (pid < 0 && errno == EPERM) {
        // Not privileged: the namespaces come inside a user namespace.
        *user_namespace = true;
        pid = syscall(SYS_clone, base | CLONE_NEWUSER, 0, pidfd, 0, 0);
    }
    return static_cast<pid_t>(pid);
}

NotifySupervisor::Start NotifySupervisor::start(const SeccompFilter &filter)
{
    void *const shared = mmap(nullptr, sizeof(StartRecord), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        return Start::fall_back;
    // Fresh anonymous memory is zeros: every field starts at 0.
    record_ = static_cast<StartRecord *>(shared);
    int channel[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0)
        return Start::fall_back;
    channel_ = channel[0];
    NamespacePlan plan{s_.argv, &filter, s_.shell_mask, channel[1], channel[0], record_,
                       false,   relay_.own_group(),
                       relay_.take_terminal() ? relay_.terminal() : -1, geteuid(), getegid()};
    // From before the clone until the command ends the shell is not
    // dumpable, as with ptrace (tracer.cc puts its state back).
    if (s_.shell_dumpable)
        prctl(PR_SET_DUMPABLE, 0);
    pid_t const pid = clone_init(&pidfd_, &plan.user_namespace);
    if (pid == 0)
        run_namespace_init(plan);
    close(channel[1]);
    if (pid < 0) {
        pidfd_ = -1;
        if (s_.shell_dumpable)
            prctl(PR_SET_DUMPABLE, 1); // as it was before the command
        return Start::fall_back;
    }
    init_ = pid;
    relay_.adopt(pid);
    if (receive_listener()) {
        // Where the exec cannot be told, the program's process's own exec
        // would be judged as the program's: with an exec call blacklisted
        // ptrace takes over (that exec is held until answered, and nothing
        // of the program has run). Otherwise its exit after a failed exec is
        // judged as the program's too.
        if (own_start_ || (!s_.policy->blacklisted(SYS_execve) &&
                           !s_.policy->blacklisted(SYS_execveat))) {
            record_->go.store(1, std::memory_order_release);
            return Start::running;
        }
    }
    // Nothing of the program ran: the namespace goes, and ptrace takes over,
    // unless the program's process could not enter its Landlock domain
    // (which ptrace's would not either): that ends the command.
    kill_everything();
    int const confine_error = record_->confine_error.load(std::memory_order_acquire);
    if (confine_error != 0) {
        report_landlock_failure(s_.argv[0], confine_error);
        return Start::stopped;
    }
    if (s_.shell_dumpable)
        prctl(PR_SET_DUMPABLE, 1);
    return Start::fall_back;
}

bool NotifySupervisor::receive_listener()
{
    char kind = 0;
    iovec iov{&kind, 1};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do
        n = recvmsg(channel_, &message, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    cmsghdr *c = CMSG_FIRSTHDR(&message);
    if (c != nullptr && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
        c->cmsg_len == CMSG_LEN(sizeof(int)))
        memcpy(&listener_, CMSG_DATA(c), sizeof listener_);
    own_start_ = kind == listener_exec_told;
    return n == 1 && (kind == listener_exec_told || kind == listener_exec_untold) && listener_ >= 0;
}

// One message of the init's, if there is one: program_runs ends the start,
// anything else (program_ended, or the end of the channel: the init is
// gone) the program. False when nothing was there.
bool NotifySupervisor::read_channel()
{
    char word = 0;
    ssize_t const n = recv(channel_, &word, 1, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return false;
    if (n == 1 && word == program_runs)
        own_start_ = false;
    else
        program_ended_ = true;
    return true;
}

void NotifySupervisor::loop()
{
    pollfd fds[3] = {{pidfd_, POLLIN, 0}, {channel_, POLLIN, 0}, {listener_, POLLIN, 0}};
    while (!killed_) {
        if (program_ended_) {
            // The init says that the program's process has ended (or it is
            // gone, and its end of the channel with it).
            on_program_end();
            return;
        }
        int const ready = poll(fds, 3, relay_.look_every_ms());
        relay_.look();
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            cannot_supervise("wait for the program");
            break;
        }
        if (fds[1].revents != 0) {
            read_channel();
            continue;
        }
        if (fds[0].revents != 0)
            break; // the init has ended: nothing of the program is left
        if ((fds[2].revents & POLLIN) != 0)
            on_notification(true);
        else if (fds[2].revents != 0)
            fds[2].fd = -1; // no task is left under the filter: only the end comes
    }
    if (!killed_) {
        collect_init();
        report_exec_failure();
    }
}

// The program's process has ended, and the init waits for the kill. Every
// call made until now is held in the listener, oldest first: each is read
// and judged, none is answered (its task stays in the call until it dies),
// and a blacklisted one is reported as always. As each call read holds its
// task, this ends at the latest when no new task can be made. Then
// everything is killed, and a failed exec reported.
void NotifySupervisor::on_program_end()
{
    for (;;) {
        pollfd held{listener_, POLLIN, 0};
        if (poll(&held, 1, 0) <= 0 || (held.revents & POLLIN) == 0)
            break;
        if (!on_notification(false) || killed_)
            return; // reported, or the supervision failed
    }
    kill_everything();
    report_exec_failure();
}

// Reads, judges and (when answering) answers one notification; false when
// the listener cannot be read.
bool NotifySupervisor::on_notification(bool answering)
{
    alignas(8) unsigned char request[record_room] = {};
    auto *notice = reinterpret_cast<seccomp_notif *>(request);
    if (ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, notice) != 0) {
        // ENOENT: the task was signalled before this read; its call has not
        // happened, and comes back as a new notification if it is
        // restarted. Nothing is let through for it.
        if (errno == EINTR || errno == ENOENT)
            return true;
        cannot_supervise("read the program's call");
        return false;
    }
    SyscallCall call{notice->data.arch, static_cast<uint64_t>(notice->data.nr), {}};
    memcpy(call.args, notice->data.args, sizeof call.args);
    // The start of the program's process: every message the init sent before
    // this call was made is in the channel by now (the init tells of the exec
    // before it lets the program run), so that a call made by the program
    // is never taken for the sandbox's. Until then no task but that process
    // is under the filter, and it runs the sandbox's code.
    while (own_start_ && read_channel()) {
    }
    if (own_start_ && is_own_start_call(call)) {
        if (answering)
            answer(notice->id, 0, SECCOMP_USER_NOTIF_FLAG_CONTINUE);
        return true;
    }
    // The verdict depends on the number, the ABI and register arguments
    // only, which the task cannot change while it waits; no call is judged
    // by memory the program can write, so none is let go on that ground
    // (and SECCOMP_IOCTL_NOTIF_ID_VALID, which guards reads of the task's
    // memory, has nothing to guard here).
    Verdict const verdict = s_.policy->judge(call);
    if (verdict.action == Action::kill) {
        // Never answered: everything dies first, then the report.
        kill_everything();
        write_kill_report(output_, verdict.number);
    } else if (answering && verdict.action == Action::refuse) {
        answer(notice->id, -verdict.error, 0);
    } else if (answering && verdict.action == Action::confine) {
        if (owns(verdict.target, static_cast<pid_t>(notice->pid)))
            answer(notice->id, 0, SECCOMP_USER_NOTIF_FLAG_CONTINUE);
        else
            answer(notice->id, -EPERM, 0);
    } else if (answering) {
        answer(notice->id, 0, SECCOMP_USER_NOTIF_FLAG_CONTINUE);
    }
    return true;
}

// Whether a task or process group is the program's own. A task id names a
// task of the caller's pid namespace, which is the program's or one inside
// it, except 1, the init: the sandbox's, whose priority the kill waits on.
// A group id other than 0 names a group led inside too (a process joins
// only groups whose id it can name), except the init's, if it leads one.
// The caller's own group (0) is the one outside group a task inside can be
// in, the init's (the shell's or the init's own), or one made inside: once
// out of the init's group a process cannot go back to an outside one,
// whose id it cannot name. (The caller is held meanwhile: `caller` is its
// id here.) A user's processes are never all the program's.
bool NotifySupervisor::owns(const Target &target, pid_t caller) const
{
    switch (target.kind) {
    case TargetKind::task:
        return target.id != 1;
    case TargetKind::group: {
        if (target.id != 0)
            return target.id != 1;
        pid_t const group = getpgid(caller);
        return group > 0 && group != getpgid(init_);
    }
    default:
        return false;
    }
}

void NotifySupervisor::answer(uint64_t id, int error, uint32_t flags)
{
    alignas(8) unsigned char response[record_room] = {};
    auto *reply = reinterpret_cast<seccomp_notif_resp *>(response);
    reply->id = id;
    reply->error = error;
    reply->flags = flags;
    // ENOENT: the task left the wait (signalled, or killed); its call did
    // not happen.
    ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, reply);
}

// The init dies, and the kernel with it kills every task of the namespace;
// it is collected once none is left, so that nothing of the program runs
// when this returns. A task stuck in the kernel holds the init's end (see
// stuck-tasks.h): then the FUSE connections of the namespace's tasks are
// aborted, and if that does not do, the init is left to end when they do
// (a zombie of the shell's then), and nothing of the program runs either.
void NotifySupervisor::kill_everything()
{
    killed_ = true;
    if (init_ <= 0)
        return;
    // The init is this thread's unreaped child (with no exit signal the
    // kernel never reaps it itself, whatever the shell does with SIGCHLD):
    // its pid cannot name another process.
    kill(init_, SIGKILL);
    if (!init_ends_within(abort_fuse_after_ms)) {
        FuseConnections connections;
        connections.add_tree(init_);
        connections.abort();
        if (!init_ends_within(give_up_after_ms - abort_fuse_after_ms)) {
            init_ = -1;
            return;
        }
    }
    collect_init();
}

// Whether the init ends (its pidfd becomes readable) within `ms`.
bool NotifySupervisor::init_ends_within(int ms)
{
    pollfd end{pidfd_, POLLIN, 0};
    timespec started;
    clock_gettime(CLOCK_MONOTONIC, &started);
    for (;;) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long const left = ms - ((now.tv_sec - started.tv_sec) * 1000 +
                                (now.tv_nsec - started.tv_nsec) / 1000000);
        int const n = poll(&end, 1, left > 0 ? static_cast<int>(left) : 0);
        if (n > 0)
            return true;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

void NotifySupervisor::collect_init()
{
    if (init_ <= 0)
        return;
    // While the init's pid, and so its group's, is still taken.
    relay_.finish();
    while (waitpid(init_, nullptr, __WALL) < 0 && errno == EINTR) {
    }
    init_ = -1;
}

void NotifySupervisor::cannot_supervise(const char *what)
{
    int const error = errno;
    kill_everything();
    errno = error;
    kelp_sys_error("sandbox: cannot %s: ", what);
}

void NotifySupervisor::report_exec_failure()
{
    // The init has ended: nothing writes the record any more.
    int error = record_->exec_error.load(std::memory_order_acquire);
    int const status = record_->end_status.load(std::memory_order_acquire);
    // An exec that fails past the point of no return (a broken executable)
    // ends the process with SIGSEGV instead of returning, before the
    // SIGTRAP of a successful exec.
    if (error == 0 && record_->traced.load(std::memory_order_relaxed) != 0 &&
        record_->exec_started.load(std::memory_order_relaxed) != 0 &&
        record_->exec_done.load(std::memory_order_acquire) == 0 && WIFSIGNALED(status) &&
        WTERMSIG(status) == SIGSEGV)
        error = ENOEXEC;
    if (error != 0)
        write_exec_error(output_, error);
}

} // namespace

bool supervise_without_ptrace(const Supervision &supervision)
{
    if (!applies(supervision))
        return false;
    SeccompFilter filter;
    build_seccomp_filter(*supervision.policy, filter, SECCOMP_RET_USER_NOTIF);
    NotifySupervisor supervisor(supervision);
    switch (supervisor.start(filter)) {
    case NotifySupervisor::Start::fall_back:
        return false;
    case NotifySupervisor::Start::stopped:
        return true;
    case NotifySupervisor::Start::running:
        break;
    }
    supervisor.loop();
    return true;
}

} // namespace sandbox
