// Kernel behaviours relied on:
// - A FUSE connection is named in fusectl by its super block's device
//   number (for a FUSE mount, major 0: the minor), which /proc/PID/mountinfo
//   shows as MAJOR:MINOR; writing its abort file ends every request of the
//   connection with an error, and later ones fail at once.
// - fusectl's abort files belong to the connection's owner (its user_id),
//   mode 0200; mounting fusectl takes CAP_SYS_ADMIN, and a mount made in a
//   new mount namespace is seen only there.
// - /proc/TID/mountinfo and /proc/TID/ns/mnt are a task's own even for a
//   thread that /proc does not list, and for a live thread of a process
//   whose leader has ended.
#include "stuck-tasks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace sandbox {

namespace {

constexpr const char *connections_dir = "/sys/fs/fuse/connections";

unsigned long namespace_of(const char *task_dir)
{
    char path[64];
    snprintf(path, sizeof path, "%s/ns/mnt", task_dir);
    struct stat st;
    return stat(path, &st) == 0 ? static_cast<unsigned long>(st.st_ino) : 0;
}

// The parent of process `pid`, from /proc/PID/stat ("PID (COMM) S PPID
// ..."; the name may hold anything but ends at the last ')'), or -1.
pid_t parent_of(pid_t pid)
{
    char path[40], text[512];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    int const fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t const n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    char const *end = strrchr(text, ')');
    if (end == nullptr || end[1] != ' ' || end[2] == '\0' || end[3] != ' ')
        return -1;
    return static_cast<pid_t>(strtol(end + 4, nullptr, 10));
}

bool is_below(pid_t pid, pid_t root)
{
    // Deeper trees than this are not searched for mounts.
    for (int depth = 0; depth < 256 && pid > 1; ++depth) {
        if (pid == root)
            return true;
        pid = parent_of(pid);
    }
    return pid == root;
}

// Calls f(number) for each all-digit entry of a /proc directory.
template <typename F> void for_each_number(const char *dir, F &&f)
{
    DIR *d = opendir(dir);
    if (d == nullptr)
        return;
    while (dirent *e = readdir(d)) {
        char *end = nullptr;
        long const n = strtol(e->d_name, &end, 10);
        if (end != e->d_name && *end == '\0' && n > 0)
            f(static_cast<pid_t>(n));
    }
    closedir(d);
}

} // namespace

FuseConnections::FuseConnections()
{
    own_namespace_ = namespace_of("/proc/self");
}

void FuseConnections::add_task(pid_t tid)
{
    char dir[40];
    snprintf(dir, sizeof dir, "/proc/%d", static_cast<int>(tid));
    add_mounts(dir);
}

void FuseConnections::add_tree(pid_t root)
{
    for_each_number("/proc", [&](pid_t pid) {
        if (!is_below(pid, root))
            return;
        char tasks[48];
        snprintf(tasks, sizeof tasks, "/proc/%d/task", static_cast<int>(pid));
        for_each_number(tasks, [&](pid_t tid) {
            char dir[80];
            snprintf(dir, sizeof dir, "/proc/%d/task/%d", static_cast<int>(pid), static_cast<int>(tid));
            add_mounts(dir);
        });
    });
}

// The FUSE mounts of one task's mount namespace, read once per namespace:
// mountinfo's lines are "ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [TAGS] -
// TYPE SOURCE SUPER-OPTIONS".
void FuseConnections::add_mounts(const char *task_dir)
{
    unsigned long const ns = namespace_of(task_dir);
    if (ns == 0 || ns == own_namespace_)
        return;
    for (size_t i = 0; i < namespace_count_; ++i)
        if (namespaces_[i] == ns)
            return;
    if (namespace_count_ == max_namespaces)
        return;
    namespaces_[namespace_count_++] = ns;
    char path[96];
    snprintf(path, sizeof path, "%s/mountinfo", task_dir);
    FILE *f = fopen(path, "re");
    if (f == nullptr)
        return;
    char line[4096];
    while (fgets(line, sizeof line, f) != nullptr) {
        unsigned major = 0, minor = 0;
        if (sscanf(line, "%*u %*u %u:%u", &major, &minor) != 2)
            continue;
        char const *type = strstr(line, " - ");
        if (type == nullptr || strncmp(type + 3, "fuse", 4) != 0)
            continue;
        unsigned const dev = (major << 20) | minor; // the kernel's own dev_t
        bool known = false;
        for (size_t i = 0; i < count_; ++i)
            known = known || connections_[i] == dev;
        if (!known && count_ < max_connections)
            connections_[count_++] = dev;
    }
    fclose(f);
}

void FuseConnections::abort() const
{
    if (count_ == 0)
        return;
    // Every path first: the child of a multithreaded process makes only
    // system calls.
    char paths[max_connections][64];
    for (size_t i = 0; i < count_; ++i)
        snprintf(paths[i], sizeof paths[i], "%s/%u/abort", connections_dir, connections_[i]);
    auto const abort_each = [&](bool *missing) {
        for (size_t i = 0; i < count_; ++i) {
            int const fd = open(paths[i], O_WRONLY | O_CLOEXEC);
            if (fd < 0) {
                *missing = *missing || errno == ENOENT;
                continue;
            }
            ssize_t const written = write(fd, "1", 1);
            (void)written;
            close(fd);
        }
    };
    bool missing = false;
    abort_each(&missing);
    if (!missing)
        return;
    pid_t const child = fork();
    if (child == 0) {
        if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount("fusectl", connections_dir, "fusectl", 0, nullptr) == 0)
            abort_each(&missing);
        _exit(0);
    }
    if (child > 0)
        while (waitpid(child, nullptr, __WALL) < 0 && errno == EINTR) {
        }
}

} // namespace sandbox
