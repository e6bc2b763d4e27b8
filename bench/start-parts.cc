// The parts of the start of a program supervised without ptrace, each added
// to the ones before it, so that the difference between two steps is what
// one part costs: a process that executes /bin/true (the program alone),
// then a process between (the init), then the init's namespaces (pid,
// mount, and user where the caller is not root), a /proc of the namespace,
// the program's Landlock domain, and its filter with a listener that the
// parent gets, as the sandbox gets it. Each step is the whole start and end
// of one /bin/true, from this process; the steps run interleaved, round by
// round, and the medians are printed (milliseconds per start).
//
//   start-parts ROUNDS STARTS   e.g. start-parts 15 100
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "command/blacklist.h"
#include "run/landlock-domain.h"
#include "rules/policy.h"
#include "rules/seccomp-filter.h"

namespace {

enum Step { alone, init, namespaces, proc, landlock, listener, steps };
const char *const step_names[steps] = {"the program alone", "+ the init", "+ namespaces",
                                       "+ /proc", "+ Landlock", "+ listener"};

sandbox::SeccompFilter filter;
bool as_root = geteuid() == 0;

void write_text(const char *path, const char *text)
{
    int const fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        (void)!write(fd, text, strlen(text));
        close(fd);
    }
}

// A one-byte message with room for one descriptor (SCM_RIGHTS), as the
// listener is handed over.
struct FdMessage {
    char byte = 'L';
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    FdMessage()
    {
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    FdMessage(const FdMessage &) = delete;
    FdMessage &operator=(const FdMessage &) = delete;
};

[[noreturn]] void run_program(Step step, int channel)
{
    if (step >= landlock)
        sandbox::enter_landlock_domain();
    if (step >= listener) {
        int const fd = sandbox::install_seccomp_listener(filter);
        FdMessage m;
        cmsghdr *c = CMSG_FIRSTHDR(&m.message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(c), &fd, sizeof fd);
        sendmsg(channel, &m.message, 0);
    }
    execl("/bin/true", "true", static_cast<char *>(nullptr));
    _exit(127);
}

[[noreturn]] void run_init(Step step, int channel)
{
    if (step >= namespaces && !as_root) {
        char line[64];
        snprintf(line, sizeof line, "%u %u 1\n", getuid(), getuid());
        write_text("/proc/self/uid_map", line);
        write_text("/proc/self/setgroups", "deny");
        snprintf(line, sizeof line, "%u %u 1\n", getgid(), getgid());
        write_text("/proc/self/gid_map", line);
    }
    if (step >= proc && mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) == 0)
        mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
    long const program = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (program == 0)
        run_program(step, channel);
    int status;
    waitpid(static_cast<pid_t>(program), &status, 0);
    _exit(0);
}

double now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// One start and end of /bin/true at this step.
void start_once(Step step)
{
    int channel[2] = {-1, -1};
    if (step >= listener)
        socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel);
    unsigned long flags = SIGCHLD;
    if (step >= namespaces)
        flags |= CLONE_NEWPID | CLONE_NEWNS | (as_root ? 0 : CLONE_NEWUSER);
    long const pid = syscall(SYS_clone, flags, 0, 0, 0, 0);
    if (pid == 0) {
        if (step == alone)
            run_program(step, channel[1]);
        run_init(step, channel[1]);
    }
    if (step >= listener) {
        close(channel[1]);
        FdMessage m;
        if (recvmsg(channel[0], &m.message, MSG_CMSG_CLOEXEC) == 1) {
            int fd;
            memcpy(&fd, CMSG_DATA(CMSG_FIRSTHDR(&m.message)), sizeof fd);
            close(fd);
        }
        close(channel[0]);
    }
    int status;
    waitpid(static_cast<pid_t>(pid), &status, 0);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: start-parts ROUNDS STARTS\n");
        return 2;
    }
    int const rounds = atoi(argv[1]), starts = atoi(argv[2]);
    // The filter of `sandbox -C socket`.
    sandbox::Blacklist blacklist;
    blacklist.add(SYS_socket);
    sandbox::Policy policy;
    if (!policy.build(blacklist))
        return 1;
    sandbox::build_seccomp_filter(policy, filter, SECCOMP_RET_USER_NOTIF);
    std::vector<double> times[steps];
    for (int round = 0; round < rounds; ++round) {
        for (int s = 0; s < steps; ++s) {
            Step const step = static_cast<Step>((s + round) % steps);
            double const begun = now_ms();
            for (int i = 0; i < starts; ++i)
                start_once(step);
            times[step].push_back((now_ms() - begun) / starts);
        }
    }
    double previous = 0;
    for (int s = 0; s < steps; ++s) {
        std::sort(times[s].begin(), times[s].end());
        double const median = times[s][times[s].size() / 2];
        printf("%s\t%.3f\t%.3f\n", step_names[s], median, s == 0 ? median : median - previous);
        previous = median;
    }
    return 0;
}
