// The stops and ends of the traced tasks, collected a round at a time, so
// that every task that has stopped is served before any task is served
// twice.
#ifndef SANDBOX_STOP_BATCH_H
#define SANDBOX_STOP_BATCH_H

#include <stddef.h>
#include <sys/types.h>

namespace sandbox __attribute__((visibility("hidden"))) {

// One report of a wait.
struct Reported {
    pid_t pid;
    int status;
};

// Called before the tracer goes to sleep waiting for a report.
struct SleepHook {
    void (*before_sleep)(void *context);
    void *context;
};

class StopBatch {
public:
    StopBatch() = default;
    ~StopBatch();
    StopBatch(const StopBatch &) = delete;
    StopBatch &operator=(const StopBatch &) = delete;

    // Waits for the next reports of the tasks this thread traces (and of
    // its child). With `block`, the first one is waited for: a little
    // without sleeping while stops come in quick succession, otherwise
    // asleep. With `drain`, every report the kernel holds at that moment is
    // taken as well. False when there is nothing left to wait for.
    bool collect(bool block, bool drain, const SleepHook &hook);

    size_t size() const { return count_; }
    Reported &operator[](size_t i) { return items_[i]; }

private:
    bool room_for_one();
    pid_t wait_first(int *status, const SleepHook &hook);

    static constexpr size_t inline_capacity = 64;
    Reported inline_items_[inline_capacity];
    Reported *items_ = inline_items_;
    size_t capacity_ = inline_capacity;
    size_t count_ = 0;
    int quick_stops_ = 0; // rounds in a row whose first report came within the spin time
};

} // namespace sandbox

#endif
