// Tasks that do not die at the kill. SIGKILL ends a task only once it
// leaves the kernel, and a few waits there cannot be cut short: a FUSE
// request that its server has taken waits for the answer, and a server
// that is the program's own never answers if the waiting process itself
// holds the device open (its descriptors close only when it ends). The
// supervisors wait for such tasks only so long: where they can, they
// first abort the FUSE connections mounted in the program's own mount
// namespaces, which ends every request of theirs; then they give up, write
// the report and return.
#ifndef SANDBOX_STUCK_TASKS_H
#define SANDBOX_STUCK_TASKS_H

#include <stddef.h>
#include <sys/types.h>

namespace sandbox __attribute__((visibility("hidden"))) {

// After the kill, how long the supervisors wait for the program's tasks to
// die before they abort its FUSE connections, and before they give up on
// them, report and return. (A task that has SIGKILL pending never runs the
// program's code again: the bound only decides when the shell goes on.)
inline constexpr int abort_fuse_after_ms = 1000;
inline constexpr int give_up_after_ms = 2000;

// The FUSE connections mounted in the mount namespaces of some tasks,
// other than the shell's own namespace (whose mounts are not the
// program's to lose).
class FuseConnections {
public:
    FuseConnections();
    FuseConnections(const FuseConnections &) = delete;
    FuseConnections &operator=(const FuseConnections &) = delete;

    // Adds those of the task with this id (of the caller's pid namespace).
    void add_task(pid_t tid);
    // Adds those of every thread of every process below `root` (whose
    // parents lead to it) and of root itself, as /proc shows them.
    void add_tree(pid_t root);
    // Aborts them all, through the connections' abort files: those of a
    // fusectl mounted on /sys/fs/fuse/connections, which the connection's
    // owner may write, or with CAP_SYS_ADMIN those of a fusectl mounted
    // there by a child in a mount namespace of its own. Whatever cannot be
    // aborted is left.
    void abort() const;

    size_t size() const { return count_; }

private:
    void add_mounts(const char *task_dir);

    static constexpr size_t max_connections = 64;
    static constexpr size_t max_namespaces = 64;
    unsigned connections_[max_connections];
    size_t count_ = 0;
    unsigned long namespaces_[max_namespaces]; // the mount namespaces read, by inode
    size_t namespace_count_ = 0;
    unsigned long own_namespace_ = 0;
};

} // namespace sandbox

#endif
