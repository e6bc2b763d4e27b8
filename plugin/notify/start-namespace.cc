// The start of a run without ptrace: whether it applies, the init cloned
// into its namespaces, the listener taken from it; and the entry that runs
// one such supervision.
#include "notify-run.h"

namespace sandbox {

namespace {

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

} // namespace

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
                       relay_.take_terminal() ? relay_.terminal() : -1, geteuid(), getegid(),
                       !s_.policy->blacklisted(SYS_futex), sched_getcpu(),
                       s_.affinity_known ? &s_.shell_affinity : nullptr};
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
            // The record is shared memory: a futex across processes.
            syscall(SYS_futex, reinterpret_cast<int *>(&record_->go), FUTEX_WAKE, 1, nullptr,
                    nullptr, 0);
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
