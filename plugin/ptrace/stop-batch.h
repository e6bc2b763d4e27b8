// The stops and ends of the traced tasks, collected a round at a time. The
// kernel reports the newest tasks first, so an old task's stop could wait
// behind an endless run of newer ones: now and then a round also asks every
// known task by its id, which serves every task that has stopped before
// any is served more than a bounded number of times.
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

// What the tracer does before it goes to sleep waiting for a report, and
// whether it has anything to do then.
struct SleepHook {
    void (*before_sleep)(void *context);
    bool (*pending)(void *context);
    void *context;
};

class StopBatch {
public:
    StopBatch() = default;
    ~StopBatch();
    StopBatch(const StopBatch &) = delete;
    StopBatch &operator=(const StopBatch &) = delete;

    // Starts a round with the next report of the tasks this thread traces
    // (and of its child): a little without sleeping while stops come in
    // quick succession, otherwise asleep. False when there is nothing left
    // to wait for.
    bool wait_next(const SleepHook &hook);
    // Starts an empty round.
    void clear() { count_ = 0; }
    // From now on wait_next waits no later than `deadline_ns` (of
    // CLOCK_MONOTONIC, as now_ns() tells it), and answers false with errno
    // ETIMEDOUT then. 0: no limit.
    void set_deadline(long deadline_ns) { deadline_ns_ = deadline_ns; }
    static long now_ns();
    // Adds to the round the report that task `pid` has, if any, without
    // waiting (a wait for one id costs what it costs whatever the number of
    // tasks).
    void take(pid_t pid);

    size_t size() const { return count_; }
    Reported &operator[](size_t i) { return items_[i]; }

private:
    bool room_for_one();
    pid_t wait_first(int *status, const SleepHook &hook);
    pid_t wait_until_deadline(int *status);

    static constexpr size_t inline_capacity = 64;
    Reported inline_items_[inline_capacity];
    Reported *items_ = inline_items_;
    size_t capacity_ = inline_capacity;
    size_t count_ = 0;
    int quick_stops_ = 0; // rounds in a row whose first report came within the spin time
    long deadline_ns_ = 0;
};

} // namespace sandbox

#endif
