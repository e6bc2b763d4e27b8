#include "redirections.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace kelp {

namespace {

void report(const std::string &what, int error)
{
    fprintf(stderr, "kelp: %s: %s\n", what.c_str(), strerror(error));
}

// Puts opened onto fd (dup2 clears close-on-exec on the copy); opened may
// already be fd.
bool move_to(int opened, int fd)
{
    if (opened == fd)
        return fcntl(fd, F_SETFD, 0) == 0;
    int const result = dup2(opened, fd);
    int const error = errno;
    close(opened);
    errno = error;
    return result == fd;
}

// A descriptor that reads `body` from its start: an unlinked file in memory,
// sealed, so that the command reading it cannot change what it holds. -1,
// with errno set, when it cannot be made.
int here_document(const std::string &body)
{
    int const fd = memfd_create("here-document", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return -1;
    size_t written = 0;
    while (written < body.size()) {
        ssize_t const n = write(fd, body.data() + written, body.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int const error = n < 0 ? errno : EIO;
            close(fd);
            errno = error;
            return -1;
        }
        written += static_cast<size_t>(n);
    }
    if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0 ||
        lseek(fd, 0, SEEK_SET) != 0) {
        int const error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// A close-on-exec copy of fd from first_own_descriptor on; -1, with errno
// set, when there is none.
int own_copy(int fd)
{
    int const copy = fcntl(fd, F_DUPFD_CLOEXEC, first_own_descriptor);
    // F_DUPFD answers EINVAL when the descriptor limit (RLIMIT_NOFILE)
    // allows none from there on: the cause is that no more may be open.
    if (copy < 0 && errno == EINVAL)
        errno = EMFILE;
    return copy;
}

} // namespace

int to_own_descriptor(int fd)
{
    if (fd < 0 || fd >= first_own_descriptor)
        return fd;
    int const moved = own_copy(fd);
    int const error = errno;
    close(fd);
    errno = error;
    return moved;
}

bool redirects(const std::vector<Redirection> &redirections, int fd)
{
    for (const Redirection &redirection : redirections) {
        if (redirection.fd == fd)
            return true;
    }
    return false;
}

bool RedirectedDescriptors::save(int fd)
{
    if (!keep_copies_)
        return true;
    for (const Saved &saved : saved_) {
        if (saved.fd == fd)
            return true; // the first copy is the one to put back
    }
    int const copy = own_copy(fd);
    if (copy < 0 && errno != EBADF) {
        report("cannot keep descriptor " + std::to_string(fd), errno);
        return false;
    }
    saved_.push_back({fd, copy});
    return true;
}

bool RedirectedDescriptors::apply_one(const Redirection &redirection)
{
    int const fd = redirection.fd;
    const std::string &target = redirection.target;
    if (redirection.kind == Redirection::duplicate) {
        if (target == "-") {
            if (!save(fd))
                return false;
            close(fd);
            return true;
        }
        int const from = target[0] - '0';
        if (fcntl(from, F_GETFD) < 0) {
            report(target, errno);
            return false;
        }
        if (from == fd)
            return true;
        if (!save(fd))
            return false;
        if (dup2(from, fd) != fd) {
            report(target, errno);
            return false;
        }
        return true;
    }
    if (redirection.kind == Redirection::here_document) {
        if (!save(fd))
            return false;
        int const body = here_document(target);
        if (body < 0 || !move_to(body, fd)) {
            report("here-document", errno);
            return false;
        }
        return true;
    }
    int flags = O_CLOEXEC;
    switch (redirection.kind) {
    case Redirection::input:
        flags |= O_RDONLY;
        break;
    case Redirection::output:
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
        break;
    default:
        flags |= O_WRONLY | O_CREAT | O_APPEND;
        break;
    }
    // Saved first: the file may be opened on fd's own number.
    if (!save(fd))
        return false;
    int opened;
    while ((opened = open(target.c_str(), flags, 0666)) < 0 && errno == EINTR) {
    }
    if (opened < 0) {
        report(target, errno);
        return false;
    }
    if (!move_to(opened, fd)) {
        report(target, errno);
        return false;
    }
    return true;
}

bool RedirectedDescriptors::apply(const std::vector<Redirection> &redirections)
{
    // What the shell has buffered belongs to the descriptors as they were.
    fflush(stdout);
    fflush(stderr);
    for (const Redirection &redirection : redirections) {
        if (!apply_one(redirection))
            return false;
    }
    return true;
}

bool RedirectedDescriptors::read_null(int fd)
{
    fflush(stdout);
    if (!save(fd))
        return false;
    int const null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0 || !move_to(null, fd)) {
        report("/dev/null", errno);
        return false;
    }
    return true;
}

void RedirectedDescriptors::restore()
{
    if (saved_.empty())
        return;
    fflush(stdout);
    fflush(stderr);
    for (auto saved = saved_.rbegin(); saved != saved_.rend(); ++saved) {
        if (saved->copy < 0) {
            close(saved->fd);
            continue;
        }
        while (dup2(saved->copy, saved->fd) < 0 && errno == EINTR) {
        }
        close(saved->copy);
    }
    saved_.clear();
}

} // namespace kelp
