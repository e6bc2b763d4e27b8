// What the supervisor writes on standard error while a program runs: the
// verbose lines, the kill report and the execution error, each in as few
// writes as it takes, none of them split by another writer's line.
#ifndef SANDBOX_TRACE_OUTPUT_H
#define SANDBOX_TRACE_OUTPUT_H

#include <errno.h>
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

// Standard error as the supervisor writes to it, opened before the program
// runs, through a description of the supervisor's own wherever one can be
// had, so that nothing the program does to the description it shares with
// the shell (its offset, O_APPEND, O_NONBLOCK) moves where the lines go:
// - a regular file is appended to, at its end, and the shared description's
//   offset is put after what was written (as a write through it would
//   have left it);
// - a terminal, pipe or FIFO is written through a non-blocking description
//   of its own, and a wait for it can be given up;
// - a socket is sent to without waiting;
// - a descriptor that is closed, or open for reading only (`2<&0` on a
//   pipe, where a new description would be a new writer on the pipe's
//   read end), is not written to at all: nothing goes where the command's
//   standard error could not write.
class TraceOutput {
public:
    TraceOutput();
    ~TraceOutput();
    TraceOutput(const TraceOutput &) = delete;
    TraceOutput &operator=(const TraceOutput &) = delete;

    // Writes all of data, waiting as long as it takes, or until
    // check.give_up answers true (asked about every 20 ms of waiting).
    // False when not all of it was written, with errno saying why.
    bool write_all(const char *data, size_t size, const WaitCheck *check = nullptr);

    // Whether the destination is a terminal that does not turn a newline
    // into CR LF (output processing off: a program left it raw), so that
    // lines must carry their own carriage return to start at the margin.
    bool lines_need_returns() const;

private:
    enum class Way {
        unwritable,  // closed, or open for reading only
        append,      // fd_ is an O_APPEND description of our own of a regular file
        file_end,    // a regular file that could not be reopened: written at its end
        blocking,    // written as it is (a device; what could not be reopened)
        nonblocking, // fd_ is a non-blocking description of our own
        socket,      // send() with MSG_DONTWAIT
    };
    ssize_t write_some(const char *data, size_t size);

    int fd_ = 2;
    Way way_ = Way::unwritable;
    int error_ = EBADF; // why it is unwritable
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
// where the trace's lines go (a pipe, a socket, a terminal): a write, a
// send, a splice, an ioctl... A line waits in the buffer only while no such
// call has been let run.
bool call_may_output(uint64_t number);

// "Blacklisted syscall: NAME caught.\nKilling\n" (the number where the
// call has no name), in one write. Where it cannot be written, the loss is
// made known (see report_lost).
void write_kill_report(TraceOutput &output, int32_t number);

// "Sandbox: error running command: TEXT\n", with the system's text for
// `error`; its loss is made known as the kill report's.
void write_exec_error(TraceOutput &output, int error);

// A report that standard error could not take (`error` says why): one line
// and the report on the terminal, when there is one, and the host told
// that the command failed (kelp_command_failed, where the host has it).
void report_lost(const char *report, size_t size, int error);

} // namespace sandbox

#endif
