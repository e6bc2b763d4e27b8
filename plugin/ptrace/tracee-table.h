// The processes and threads that one sandbox command traces.
#ifndef SANDBOX_TRACEE_TABLE_H
#define SANDBOX_TRACEE_TABLE_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace sandbox __attribute__((visibility("hidden"))) {

// A task that has reported a stop (or the program's first process, the
// tracer's own child) and has not been reaped: the only tasks the tracer
// ever signals, since the id of a reaped task may belong to anyone.
struct Tracee {
    pid_t pid;
    // Its thread group: every signal goes to (tgid, pid) with tgkill, so
    // that an id freed without a report (that of a thread that executed)
    // can never reach a task of another process that took it over. 0 while
    // unknown: a new thread whose creator's event has not come yet, held at
    // its first stop until it does.
    pid_t tgid;
    bool held; // at its first stop, waiting for its thread group
    // A call the tracer refused at its entry (by turning it into call -1):
    // its number register, put back at its exit stop.
    bool has_refused;
    uint64_t refused;
};

// An open-addressing hash set of tracees, keyed by thread id. Storage comes
// from malloc and grows as needed.
class TraceeTable {
public:
    TraceeTable() = default;
    ~TraceeTable();
    TraceeTable(const TraceeTable &) = delete;
    TraceeTable &operator=(const TraceeTable &) = delete;

    Tracee *find(pid_t pid);
    // Adds pid (or returns the existing entry); null when out of memory.
    // Adding may move every entry: pointers to entries do not survive it.
    Tracee *add(pid_t pid);
    void remove(pid_t pid);
    // Removes every task of thread group tgid: once its leader is reaped
    // nothing of it is left, though an id its leader took over in an exec
    // may still be listed.
    void remove_group(pid_t tgid);
    size_t size() const { return count_; }

    template <typename F> void for_each(F &&f)
    {
        for (size_t i = 0; i < capacity_; ++i)
            if (slots_[i].pid > 0)
                f(slots_[i]);
    }

private:
    static constexpr pid_t empty = 0;
    static constexpr pid_t removed = -1;

    bool grow();
    size_t slot_of(pid_t pid) const;

    Tracee *slots_ = nullptr;
    size_t capacity_ = 0; // a power of two
    size_t count_ = 0;
    size_t used_ = 0;     // live entries and tombstones
};

} // namespace sandbox

#endif
