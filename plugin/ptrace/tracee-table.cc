/*
 * Finds tasks by linear probing from a hashed slot. Removal leaves a tombstone, so entries further
 * along the probe path stay reachable; a later add may reuse it, and a rehash drops the rest.
 */
#include "tracee-table.h"

#include <cstdlib>

namespace sandbox {

TraceeTable::~TraceeTable()
{
    free(slots_);
}

size_t TraceeTable::slot_of(pid_t pid) const
{
    // Fibonacci hashing spreads consecutive ids over the table.
    return (static_cast<size_t>(pid) * 11400714819323198485ull) & (capacity_ - 1);
}

Tracee *TraceeTable::find(pid_t pid)
{
    // Ids 0 and -1 would match an empty slot or a tombstone.
    if (capacity_ == 0 || pid <= 0)
        return nullptr;
    for (size_t i = slot_of(pid);; i = (i + 1) & (capacity_ - 1)) {
        if (slots_[i].pid == pid)
            return &slots_[i];
        if (slots_[i].pid == empty)
            return nullptr;
    }
}

bool TraceeTable::grow()
{
    // Doubles only when over a quarter is live: at capacity 64 with 32 used slots, 17 live entries
    // give 128, while 16 keep 64 and just shed tombstones.
    size_t const new_capacity = capacity_ == 0 ? 64 : (count_ * 4 > capacity_ ? capacity_ * 2 : capacity_);
    auto *new_slots = static_cast<Tracee *>(calloc(new_capacity, sizeof(Tracee)));
    // The old table is still intact here, so failure loses no entry.
    if (new_slots == nullptr)
        return false;
    Tracee *old = slots_;
    size_t const old_capacity = capacity_;
    slots_ = new_slots;
    capacity_ = new_capacity;
    count_ = used_ = 0;
    for (size_t i = 0; i < old_capacity; ++i) {
        if (old[i].pid > 0) {
            size_t j = slot_of(old[i].pid);
            while (slots_[j].pid != empty)
                j = (j + 1) & (capacity_ - 1);
            slots_[j] = old[i];
            ++count_;
            ++used_;
        }
    }
    free(old);
    return true;
}

Tracee *TraceeTable::add(pid_t pid)
{
    if (pid <= 0)
        return nullptr;
    if (Tracee *t = find(pid))
        return t;
    // Keep at least half of the slots empty so that probes stay short.
    if ((used_ + 1) * 2 > capacity_ && !grow())
        return nullptr;
    size_t i = slot_of(pid);
    // Stopping at a tombstone cannot create a duplicate, because find() has already searched the
    // whole probe path.
    while (slots_[i].pid > 0)
        i = (i + 1) & (capacity_ - 1);
    if (slots_[i].pid == empty)
        ++used_;
    slots_[i] = Tracee{pid, pid, false, false, 0};
    ++count_;
    return &slots_[i];
}

void TraceeTable::remove(pid_t pid)
{
    if (Tracee *t = find(pid)) {
        t->pid = removed;
        --count_;
    }
}

void TraceeTable::remove_group(pid_t tgid)
{
    for (size_t i = 0; i < capacity_; ++i) {
        // The hash covers only pid, so finding a group takes a full scan.
        if (slots_[i].pid > 0 && slots_[i].tgid == tgid) {
            slots_[i].pid = removed;
            --count_;
        }
    }
}

} // namespace sandbox
