#include "trace-output.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <libaudit.h>
#include <linux/audit.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "rules/syscall-abi.h"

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
    int const flags = fcntl(STDERR_FILENO, F_GETFL);
    struct stat st;
    if (flags < 0 || fstat(STDERR_FILENO, &st) != 0) {
        error_ = errno;
        return;
    }
    // Read-only (O_PATH reads as such too): whatever description of its
    // own could be opened would have a write access the command's standard
    // error does not, and for a pipe it would be a new writer on the read
    // end, from which the program (or the shell) would read the lines back.
    if ((flags & O_ACCMODE) == O_RDONLY || (flags & O_PATH) != 0) {
        error_ = EBADF;
        return;
    }
    if (S_ISREG(st.st_mode)) {
        // Opening /proc/self/fd/2 makes a new description of the same file:
        // with O_APPEND of its own, every write goes to the end, wherever
        // the program moved the shared offset or whatever it did to the
        // shared description's O_APPEND.
        int const fd = open("/proc/self/fd/2", O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            fd_ = fd;
            way_ = Way::append;
        } else {
            way_ = Way::file_end;
        }
        return;
    }
    if (S_ISSOCK(st.st_mode)) {
        way_ = Way::socket;
        return;
    }
    way_ = Way::blocking;
    if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode))
        return;
    // A pseudo-terminal's master side, opened anew, would be a new
    // terminal that nobody reads.
    int number = 0;
    if (S_ISCHR(st.st_mode) && ioctl(STDERR_FILENO, TIOCGPTN, &number) == 0)
        return;
    // Opening /proc/self/fd/2 makes a new description of the same terminal
    // or pipe (a writer, as standard error is one): O_NONBLOCK on it leaves
    // the shell's alone.
    int const fd = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        fd_ = fd;
        way_ = Way::nonblocking;
    }
}

TraceOutput::~TraceOutput()
{
    if (fd_ != STDERR_FILENO)
        close(fd_);
}

ssize_t TraceOutput::write_some(const char *data, size_t size)
{
    switch (way_) {
    case Way::unwritable:
        errno = error_;
        return -1;
    case Way::socket: {
        ssize_t const n = send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        // Not a socket after all (or not one that sends): written as a file.
        if (n < 0 && errno == ENOTSOCK) {
            way_ = Way::blocking;
            return write(fd_, data, size);
        }
        return n;
    }
    case Way::append:
    case Way::file_end: {
        struct stat st;
        if (fstat(STDERR_FILENO, &st) != 0)
            return -1;
        // A write that starts at the file-size limit fails with EFBIG and
        // sends SIGXFSZ to the process, the shell, which it would end: it
        // is not made. (One that starts below the limit is cut short
        // quietly.)
        rlimit limit{};
        if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
            static_cast<rlim_t>(st.st_size) >= limit.rlim_cur) {
            errno = EFBIG;
            return -1;
        }
        ssize_t const n = way_ == Way::append ? write(fd_, data, size)
                                              : pwrite(STDERR_FILENO, data, size, st.st_size);
        // The shared description goes on after what was written, as if the
        // lines had gone through it: what the shell or the program writes
        // next comes after them instead of over them.
        if (n > 0)
            lseek(STDERR_FILENO, 0, SEEK_END);
        return n;
    }
    case Way::blocking:
    case Way::nonblocking:
        break;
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
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A stopped terminal or a full pipe: wait for room, and ask
            // now and then whether to go on waiting.
            pollfd p{fd_, POLLOUT, 0};
            int const ready = poll(&p, 1, wait_slice_ms);
            if (ready == 0 && check != nullptr && check->give_up(check->context)) {
                errno = EAGAIN;
                return false;
            }
            if (ready < 0 && errno != EINTR)
                return false;
            continue;
        }
        if (n == 0)
            errno = ENOSPC; // no room, and no error said why
        return false;       // closed, hung up, full, or no room ever
    }
    return true;
}

bool TraceOutput::lines_need_returns() const
{
    termios state;
    return way_ != Way::socket && tcgetattr(fd_, &state) == 0 &&
           ((state.c_oflag & OPOST) == 0 || (state.c_oflag & ONLCR) == 0);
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

namespace {

// Writes a report, or makes its loss known.
void write_report(TraceOutput &output, const char *text, int length, size_t room)
{
    if (length <= 0)
        return;
    size_t const size = static_cast<size_t>(length) < room ? static_cast<size_t>(length) : room - 1;
    if (!output.write_all(text, size))
        report_lost(text, size, errno);
}

} // namespace

void write_kill_report(TraceOutput &output, int32_t number)
{
    char text[160];
    const char *name = audit_syscall_to_name(number, audit_detect_machine());
    // On a terminal left raw the lines start at the margin all the same.
    const char *const end = output.lines_need_returns() ? "\r\n" : "\n";
    int const n = name != nullptr
                      ? snprintf(text, sizeof text, "Blacklisted syscall: %s caught.%sKilling%s", name,
                                 end, end)
                      : snprintf(text, sizeof text, "Blacklisted syscall: %d caught.%sKilling%s",
                                 number, end, end);
    write_report(output, text, n, sizeof text);
}

void write_exec_error(TraceOutput &output, int error)
{
    char text[256];
    int const n = snprintf(text, sizeof text, "Sandbox: error running command: %s\n", strerror(error));
    write_report(output, text, n, sizeof text);
}

void report_lost(const char *report, size_t size, int error)
{
    // One write, so that no other writer's line lands inside it; without
    // waiting for a stopped terminal.
    char text[512];
    int const n = snprintf(text, sizeof text,
                           "sandbox: cannot write this report on standard error: %s\n%.*s",
                           strerror(error), static_cast<int>(size), report);
    int const terminal = open("/dev/tty", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (terminal >= 0) {
        if (n > 0) {
            ssize_t const written = write(terminal, text, static_cast<size_t>(n) < sizeof text
                                                              ? static_cast<size_t>(n)
                                                              : sizeof text - 1);
            (void)written; // nowhere else to say it
        }
        close(terminal);
    }
    // The host's own, where it has one: looked up rather than linked, so
    // that the plug-in loads into a host without it.
    auto const failed = reinterpret_cast<void (*)(void)>(dlsym(RTLD_DEFAULT, "kelp_command_failed"));
    if (failed != nullptr)
        failed();
}

} // namespace sandbox
