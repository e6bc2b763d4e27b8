#include "input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "redirections.h"

namespace kelp {

namespace {

enum class Read { line, end, error };

// The next line of fd, without its newline; at the end of the input, what
// came after the last newline.
Read read_line(int fd, std::string &line)
{
    line.clear();
    for (;;) {
        char c;
        ssize_t const n = read(fd, &c, 1);
        if (n == 1) {
            if (c == '\n')
                return Read::line;
            line += c;
        } else if (n == 0) {
            return line.empty() ? Read::end : Read::line;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A program has made the shared description non-blocking: the
            // shell waits for its line all the same, and a line is never cut
            // where the data ran short.
            pollfd ready = {fd, POLLIN, 0};
            if (poll(&ready, 1, -1) < 0 && errno != EINTR)
                return Read::error;
        } else if (errno != EINTR) {
            return Read::error;
        }
    }
}

// Appends to `buffer` what fd holds from `offset` on, up to `limit` bytes
// (or to the end of the file when limit is 0); the bytes read, 0 at the
// end, -1 (errno set) on an error. pread leaves every description's offset
// alone.
ssize_t append_from(int fd, off_t offset, std::string &buffer, size_t limit)
{
    constexpr size_t chunk = 4096;
    size_t total = 0;
    for (;;) {
        size_t const old = buffer.size();
        buffer.resize(old + chunk);
        ssize_t n;
        while ((n = pread(fd, buffer.data() + old, chunk, offset)) < 0 && errno == EINTR) {
        }
        buffer.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
        if (n < 0)
            return -1;
        if (n == 0)
            return static_cast<ssize_t>(total);
        total += static_cast<size_t>(n);
        offset += n;
        if (limit != 0 && total >= limit)
            return static_cast<ssize_t>(total);
    }
}

bool run_script_input(kelp_shell &shell)
{
    ScriptInput input;
    if (!input.open()) {
        fprintf(stderr, "kelp: standard input: %s\n", strerror(errno));
        return false;
    }
    shell.script_input = &input;
    bool read_whole = true;
    std::string line;
    while (!shell.exit_requested) {
        errno = 0;
        if (!input.next_line(line)) {
            if (errno != 0) {
                fprintf(stderr, "kelp: standard input: %s\n", strerror(errno));
                read_whole = false;
            }
            break;
        }
        run_line(shell, line, [&](std::string &more) { return input.next_line(more); });
    }
    shell.script_input = nullptr;
    // Whoever reads standard input after the shell finds it where the shell
    // stopped.
    lseek(STDIN_FILENO, input.position(), SEEK_SET);
    return read_whole;
}

} // namespace

ScriptInput::~ScriptInput()
{
    if (fd_ >= 0)
        close(fd_);
}

void ScriptInput::restore_flags() const
{
    if (flags_ >= 0)
        fcntl(STDIN_FILENO, F_SETFL, flags_);
}

bool ScriptInput::open()
{
    next_ = lseek(STDIN_FILENO, 0, SEEK_CUR);
    if (next_ < 0)
        return false;
    buffer_at_ = next_;
    flags_ = fcntl(STDIN_FILENO, F_GETFL);
    if (flags_ >= 0 && (flags_ & O_ACCMODE) == O_RDONLY) {
        // Opening the magic link makes a new description of the same file,
        // with an offset and flags of its own.
        fd_ = to_own_descriptor(::open("/proc/self/fd/0", O_RDONLY | O_CLOEXEC));
        struct stat opened, shared;
        if (fd_ >= 0 && (fstat(fd_, &opened) != 0 || fstat(STDIN_FILENO, &shared) != 0 ||
                         opened.st_dev != shared.st_dev || opened.st_ino != shared.st_ino)) {
            close(fd_);
            fd_ = -1;
        }
        if (fd_ >= 0)
            return true;
    }
    // The whole file now, before any program runs.
    buffer_at_ = 0;
    return append_from(STDIN_FILENO, 0, buffer_, 0) >= 0;
}

bool ScriptInput::read_more()
{
    if (fd_ < 0) {
        errno = 0;
        return false;
    }
    ssize_t const n =
        append_from(fd_, buffer_at_ + static_cast<off_t>(buffer_.size()), buffer_, 4096);
    if (n == 0)
        errno = 0;
    return n > 0;
}

bool ScriptInput::next_line(std::string &line)
{
    size_t const from = static_cast<size_t>(next_ - buffer_at_);
    size_t scanned = from;
    for (;;) {
        size_t const end = buffer_.find('\n', scanned);
        if (end != std::string::npos) {
            line.assign(buffer_, from, end - from);
            next_ = buffer_at_ + static_cast<off_t>(end + 1);
            if (fd_ >= 0) {
                // What the file holds is read again if need be.
                buffer_.erase(0, end + 1);
                buffer_at_ = next_;
            }
            return true;
        }
        scanned = buffer_.size();
        if (read_more())
            continue;
        if (errno != 0 || from >= buffer_.size())
            return false;
        line.assign(buffer_, from, std::string::npos);
        next_ = buffer_at_ + static_cast<off_t>(buffer_.size());
        return true;
    }
}

void ScriptInput::move_to(off_t offset)
{
    if (offset < 0)
        return;
    off_t const buffered_end = buffer_at_ + static_cast<off_t>(buffer_.size());
    if (fd_ < 0) {
        // All of the file is in the buffer.
        next_ = offset < buffered_end ? offset : buffered_end;
        return;
    }
    if (offset < buffer_at_ || offset > buffered_end) {
        buffer_.clear();
        buffer_at_ = offset;
    }
    next_ = offset;
}

void hand_input_to_command(kelp_shell &shell)
{
    if (shell.script_input == nullptr)
        return;
    lseek(STDIN_FILENO, shell.script_input->position(), SEEK_SET);
    shell.script_input->restore_flags();
}

void take_input_back(kelp_shell &shell)
{
    if (shell.script_input != nullptr)
        shell.script_input->move_to(lseek(STDIN_FILENO, 0, SEEK_CUR));
}

bool run_standard_input(kelp_shell &shell)
{
    struct stat st {};
    if (fstat(STDIN_FILENO, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)))
        return run_script_input(shell);
    shell.commands_on_stream = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
    std::string line;
    while (!shell.exit_requested) {
        Read const got = read_line(STDIN_FILENO, line);
        if (got == Read::end)
            return true;
        if (got == Read::error) {
            fprintf(stderr, "kelp: standard input: %s\n", strerror(errno));
            return false;
        }
        run_line(shell, line, [&](std::string &more) {
            return read_line(STDIN_FILENO, more) == Read::line;
        });
    }
    return true;
}

} // namespace kelp
