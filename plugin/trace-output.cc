#include "trace-output.h"

#include <fcntl.h>
#include <libaudit.h>
#include <linux/audit.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "syscall-abi.h"

namespace sandbox {

namespace {

constexpr int wait_slice_ms = 20;

// x86-64 calls that write, send, splice or copy data, or control a device.
// (Closing a descriptor, or ending, is not among them: a reader outside the
// program's tree sees the end of a pipe or socket only once every holder
// has closed it, and the shell that runs the sandbox holds its own
// standard streams until the command ends; a reader inside the tree shows
// what it makes of it through calls of its own, which are traced.)
constexpr int32_t output_calls[] = {
    1,   // write
    16,  // ioctl
    18,  // pwrite64
    20,  // writev
    40,  // sendfile
    44,  // sendto
    46,  // sendmsg
    209, // io_submit
    275, // splice
    276, // tee
    278, // vmsplice
    296, // pwritev
    307, // sendmmsg
    326, // copy_file_range
    328, // pwritev2
    426, // io_uring_enter
};

bool native_may_output(int32_t number)
{
    for (int32_t const n : output_calls)
        if (n == number)
            return true;
    return false;
}

} // namespace

bool call_may_output(uint64_t number)
{
    // As an x86-64 or x32 call.
    NativeCall native{};
    if (to_native(SyscallCall{AUDIT_ARCH_X86_64, number, {}}, &native) &&
        native_may_output(native.number))
        return true;
    // As an i386 call (int $0x80, or 32-bit code): socketcall and ipc may
    // send.
    int32_t const meaning = i386_meaning(static_cast<uint32_t>(number));
    return meaning == i386_socketcall || meaning == i386_ipc ||
           (meaning >= 0 && native_may_output(meaning));
}

TraceOutput::TraceOutput()
{
    struct stat st;
    if (fstat(STDERR_FILENO, &st) != 0)
        return;
    if (S_ISSOCK(st.st_mode)) {
        way_ = Way::socket;
    } else if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
        // Opening /proc/self/fd/2 makes a new description of the same
        // terminal or pipe: O_NONBLOCK on it leaves the shell's alone.
        int const fd = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            fd_ = fd;
            way_ = Way::nonblocking;
        }
    }
}

TraceOutput::~TraceOutput()
{
    if (way_ == Way::nonblocking)
        close(fd_);
}

ssize_t TraceOutput::write_some(const char *data, size_t size)
{
    if (way_ == Way::socket) {
        ssize_t const n = send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        // Not a socket after all (or not one that sends): written as a file.
        if (n < 0 && errno == ENOTSOCK) {
            way_ = Way::blocking;
            return write(fd_, data, size);
        }
        return n;
    }
    return write(fd_, data, size);
}

bool TraceOutput::write_all(const char *data, size_t size, const WaitCheck *check)
{
    while (size > 0) {
        ssize_t const n = write_some(data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && way_ != Way::blocking) {
            // A stopped terminal or a full pipe: wait for room, and ask
            // now and then whether to go on waiting.
            pollfd p{fd_, POLLOUT, 0};
            int const ready = poll(&p, 1, wait_slice_ms);
            if (ready == 0 && check != nullptr && check->give_up(check->context))
                return false;
            if (ready < 0 && errno != EINTR)
                return false;
            continue;
        }
        return false; // closed, hung up, or no room ever
    }
    return true;
}

void VerboseTrace::add(int32_t number)
{
    if (length_ + line_room > sizeof buffer_)
        flush();
    int const n = snprintf(buffer_ + length_, sizeof buffer_ - length_, "Caught syscall %i\n", number);
    if (n > 0)
        length_ += static_cast<size_t>(n);
}

bool VerboseTrace::flush(const WaitCheck *check)
{
    if (length_ == 0)
        return true;
    bool const written = output_.write_all(buffer_, length_, check);
    length_ = 0;
    return written;
}

void write_kill_report(TraceOutput &output, int32_t number)
{
    char text[160];
    const char *name = audit_syscall_to_name(number, audit_detect_machine());
    int const n = name != nullptr
                      ? snprintf(text, sizeof text, "Blacklisted syscall: %s caught.\nKilling\n", name)
                      : snprintf(text, sizeof text, "Blacklisted syscall: %d caught.\nKilling\n", number);
    if (n > 0)
        output.write_all(text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
}

void write_exec_error(TraceOutput &output, int error)
{
    char text[256];
    int const n = snprintf(text, sizeof text, "Sandbox: error running command: %s\n", strerror(error));
    if (n > 0)
        output.write_all(text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
}

} // namespace sandbox
