#include "stop-batch.h"

#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sandbox {

namespace {

// While reports come this soon after the tracer starts waiting for them,
// it waits for the next one a while without sleeping, but only after this
// many in a row.
constexpr long spin_ns = 100 * 1000;
constexpr int quick_to_spin = 2;

// waitpid(-1, __WALL | __WNOTHREAD) in the thread that forked the program
// reports exactly that child and the tasks this thread traces, never
// another child of the shell; ECHILD says that all of them are gone.
constexpr int wait_flags = __WALL | __WNOTHREAD;

// How often a wait with a deadline looks for a report.
constexpr long deadline_poll_ns = 1000 * 1000;

} // namespace

long StopBatch::now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000L + t.tv_nsec;
}

// waitpid has no timeout: the reports are looked for every millisecond
// (only while the program's tasks are dying, which takes a few).
pid_t StopBatch::wait_until_deadline(int *status)
{
    for (;;) {
        pid_t const pid = waitpid(-1, status, wait_flags | WNOHANG);
        if (pid != 0)
            return pid;
        long const left = deadline_ns_ - now_ns();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        timespec const pause{0, left < deadline_poll_ns ? left : deadline_poll_ns};
        nanosleep(&pause, nullptr);
    }
}

StopBatch::~StopBatch()
{
    if (items_ != inline_items_)
        free(items_);
}

bool StopBatch::room_for_one()
{
    if (count_ < capacity_)
        return true;
    size_t const bigger = capacity_ * 2;
    auto *grown = static_cast<Reported *>(malloc(bigger * sizeof(Reported)));
    if (grown == nullptr)
        return false; // the rest waits, unreported, for the next round
    memcpy(grown, items_, count_ * sizeof(Reported));
    if (items_ != inline_items_)
        free(items_);
    items_ = grown;
    capacity_ = bigger;
    return true;
}

pid_t StopBatch::wait_first(int *status, const SleepHook &hook)
{
    long const started = now_ns();
    if (quick_stops_ >= quick_to_spin) {
        // Stops have been coming in quick succession: a short wait without
        // sleeping spares the tracer (and so the stopped task) a wake-up.
        do {
            pid_t const pid = waitpid(-1, status, wait_flags | WNOHANG);
            if (pid != 0)
                return pid;
        } while (now_ns() - started < spin_ns);
        quick_stops_ = 0; // none came: back to sleeping until they are quick again
    } else if (hook.pending(hook.context)) {
        pid_t const pid = waitpid(-1, status, wait_flags | WNOHANG);
        if (pid != 0)
            return pid;
    }
    hook.before_sleep(hook.context);
    if (deadline_ns_ != 0)
        return wait_until_deadline(status);
    pid_t const pid = waitpid(-1, status, wait_flags);
    if (now_ns() - started < spin_ns)
        ++quick_stops_;
    else
        quick_stops_ = 0;
    return pid;
}

bool StopBatch::wait_next(const SleepHook &hook)
{
    count_ = 0;
    int status = 0;
    pid_t pid;
    while ((pid = wait_first(&status, hook)) < 0 && errno == EINTR) {
    }
    if (pid <= 0)
        return false; // ECHILD: nothing of the program is left (or ETIMEDOUT)
    items_[count_++] = Reported{pid, status};
    return true;
}

void StopBatch::take(pid_t pid)
{
    if (!room_for_one())
        return; // it is asked again at the next sweep
    int status = 0;
    pid_t got;
    while ((got = waitpid(pid, &status, wait_flags | WNOHANG)) < 0 && errno == EINTR) {
    }
    if (got == pid)
        items_[count_++] = Reported{pid, status};
}

} // namespace sandbox
