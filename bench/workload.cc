// Workloads of the sandbox benchmark that no ordinary command makes:
//
//   workload signals N      raise() a handled signal N times
//   workload threads T N    T threads, each making N getppid calls
//   workload kill T         T threads forking as fast as they can (their
//                           children end at once) for 20 ms, then one
//                           getppid call, which the benchmark blacklists
//
// Each checks that it ran as it would natively, and otherwise says so on
// standard error (the benchmark looks for "workload failed") and exits 1.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

volatile sig_atomic_t caught = 0;

void on_signal(int)
{
    caught = caught + 1;
}

int fail(const char *what)
{
    fprintf(stderr, "workload failed: %s\n", what);
    return 1;
}

int signals(long count)
{
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGUSR1, &action, nullptr) != 0)
        return fail("sigaction");
    for (long i = 0; i < count; ++i)
        if (raise(SIGUSR1) != 0)
            return fail("raise");
    return caught == count ? 0 : fail("a signal was not handled");
}

int threads(long nthreads, long calls)
{
    // Raw calls: the C library might answer some cheap calls itself.
    long const parent = syscall(SYS_getppid);
    if (parent <= 0)
        return fail("getppid failed");
    std::atomic<long> wrong{0};
    std::vector<std::thread> pool;
    for (long t = 0; t < nthreads; ++t)
        pool.emplace_back([&] {
            long bad = 0;
            for (long i = 0; i < calls; ++i)
                bad += syscall(SYS_getppid) != parent;
            wrong += bad;
        });
    for (auto &thread : pool)
        thread.join();
    return wrong == 0 ? 0 : fail("getppid gave another answer in a thread");
}

int kill_at_call(long nthreads)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> pool;
    for (long t = 0; t < nthreads; ++t)
        pool.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                pid_t const child = fork();
                if (child == 0)
                    _exit(0);
            }
        });
    if (nthreads > 0)
        usleep(20 * 1000);
    syscall(SYS_getppid);
    // Not blacklisted (the native cell): the forkers stop, and the program
    // ends; its children have ended or end at once.
    stop = true;
    for (auto &thread : pool)
        thread.join();
    return 0;
}

long number(const char *text)
{
    char *end = nullptr;
    long const n = strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || n < 0) {
        fprintf(stderr, "workload: not a count: %s\n", text);
        exit(2);
    }
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "signals") == 0)
        return signals(number(argv[2]));
    if (argc == 4 && strcmp(argv[1], "threads") == 0)
        return threads(number(argv[2]), number(argv[3]));
    if (argc == 3 && strcmp(argv[1], "kill") == 0)
        return kill_at_call(number(argv[2]));
    fprintf(stderr, "usage: workload signals N | workload threads T N | workload kill T\n");
    return 2;
}
