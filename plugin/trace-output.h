// What the supervisor writes on standard error while a program runs: the
// verbose lines, the kill report and the execution error, each in as few
// writes as it takes, none of them split by another writer's line.
#ifndef SANDBOX_TRACE_OUTPUT_H
#define SANDBOX_TRACE_OUTPUT_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

namespace sandbox __attribute__((visibility("hidden"))) {

// Asked while a write waits for a stopped terminal or a full pipe: true
// when the wait is to be given up (the program is to end meanwhile).
struct WaitCheck {
    bool (*give_up)(void *context);
    void *context;
};

// Standard error as the supervisor writes to it. A terminal, pipe or FIFO
// is written through a non-blocking description of its own (so that the
// shell's descriptor keeps its flags), and a wait for it can be given up; a
// regular file is written as it is (its offset is shared with the shell).
class TraceOutput {
public:
    TraceOutput();
    ~TraceOutput();
    TraceOutput(const TraceOutput &) = delete;
    TraceOutput &operator=(const TraceOutput &) = delete;

    // Writes all of data, waiting as long as it takes, or until
    // check.give_up answers true (asked about every 20 ms of waiting).
    // False when not all of it was written.
    bool write_all(const char *data, size_t size, const WaitCheck *check = nullptr);

private:
    enum class Way {
        blocking,    // a regular file, or what could not be reopened
        nonblocking, // fd_ is a non-blocking description of our own
        socket,      // send() with MSG_DONTWAIT
    };
    ssize_t write_some(const char *data, size_t size);

    int fd_ = 2;
    Way way_ = Way::blocking;
};

// The verbose trace: "Caught syscall N" lines gathered and written together
// before any of the calls they describe is let run.
class VerboseTrace {
public:
    explicit VerboseTrace(TraceOutput &output) : output_(output) {}
    ~VerboseTrace() { flush(); }
    VerboseTrace(const VerboseTrace &) = delete;
    VerboseTrace &operator=(const VerboseTrace &) = delete;

    void add(int32_t number);
    bool pending() const { return length_ != 0; }
    // Writes the lines; with a check, the wait for a blocked descriptor may
    // be given up, and the lines are then dropped (false).
    bool flush(const WaitCheck *check = nullptr);

private:
    static constexpr size_t line_room = 32;
    TraceOutput &output_;
    char buffer_[4096];
    size_t length_ = 0;
};

// Whether a call, whichever ABI its number is read in, may put something
// where the trace's lines go (a pipe, a socket, a terminal) or tell a
// reader that nothing more comes there: a write, a send, a splice, an
// ioctl, a close, an exit... A line waits in the buffer only while no such
// call has been let run.
bool call_may_output(uint64_t number);

// "Blacklisted syscall: NAME caught.\nKilling\n" (the number where the
// call has no name), in one write.
void write_kill_report(TraceOutput &output, int32_t number);

// "Sandbox: error running command: TEXT\n", with the system's text for
// `error`.
void write_exec_error(TraceOutput &output, int error);

} // namespace sandbox

#endif
