#include "history.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace kelp {

namespace {

// The file the path names, through any symbolic links, so that a linked
// history file is replaced where it lives and the link stays; the path
// itself when it names nothing yet.
std::string resolved(const std::string &path)
{
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

// How long a save waits for another process to let go of the file's lock,
// and how often it looks meanwhile: a lock held for longer (by a program
// left running in the background, say) costs the prompt no more than this.
constexpr int lock_wait_ms = 500;
constexpr int lock_retry_ms = 10;

// The file at `path` opened for reading, if it is a regular file: without
// waiting for a writer should a FIFO have been put there. -1, with errno
// set, otherwise.
int open_regular(const std::string &path, int flags)
{
    int const fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st;
    int const error = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (error == 0)
        return fd;
    close(fd);
    errno = error;
    return -1;
}

// The name under which the history functions read what fd holds: the
// descriptor's own where /proc tells it, so that they read the file that
// was checked and locked, else the path.
std::string name_of(int fd, const std::string &path)
{
    std::string const own = "/proc/self/fd/" + std::to_string(fd);
    return access(own.c_str(), R_OK) == 0 ? own : path;
}

// Takes fd's lock, waiting at most lock_wait_ms for whoever holds it; false,
// with errno EWOULDBLOCK, when it was not let go meanwhile.
bool lock_within_bound(int fd)
{
    for (int waited = 0;; waited += lock_retry_ms) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (waited >= lock_wait_ms) {
            errno = EWOULDBLOCK;
            return false;
        }
        usleep(lock_retry_ms * 1000);
    }
}

// The history file, opened (created empty if need be, for the user alone)
// and locked: one session at a time reads it and replaces it. A session
// that locked a file that another one has replaced meanwhile locks the new
// one. -1, with errno set, when it cannot be had.
int open_locked(const std::string &path)
{
    for (;;) {
        int const fd = open_regular(path, O_RDONLY | O_CREAT);
        if (fd < 0)
            return -1;
        struct stat held, named;
        if (!lock_within_bound(fd) || fstat(fd, &held) != 0) {
            int const error = errno;
            close(fd);
            errno = error;
            return -1;
        }
        // The lock is on the file (its inode), which a rename by another
        // session takes the name away from.
        if (stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino)
            return fd;
        close(fd);
    }
}

// Writes the lines of `lines` to a new file beside `path` and renames it to
// `path`, so that the file is replaced whole or not at all. False, with
// errno set and no new file left, when it could not be written completely.
bool replace_file(const LineEditor &editor, History *lines, const std::string &path)
{
    std::string temporary = path + ".XXXXXX";
    int const fd = mkostemp(temporary.data(), O_CLOEXEC); // created 0600
    if (fd < 0)
        return false;
    FILE *out = fdopen(fd, "w");
    if (out == nullptr) {
        int const error = errno;
        close(fd);
        unlink(temporary.c_str());
        errno = error;
        return false;
    }
    HistEvent event;
    errno = 0;
    bool written = editor.history(lines, &event, H_SAVE_FP, out) >= 0 && fflush(out) == 0 &&
                   !ferror(out) && fsync(fd) == 0;
    int error = errno;
    if (fclose(out) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written && rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    if (written)
        error = errno;
    unlink(temporary.c_str());
    errno = error != 0 ? error : EIO;
    return false;
}

} // namespace

HistoryFile::HistoryFile(const LineEditor &editor, std::string path)
    : editor_(editor), path_(std::move(path))
{
}

HistoryFile::~HistoryFile()
{
    // The lines that could not be saved while the file was locked.
    try {
        if (!unsaved_.empty() && !save() && !reported_)
            report();
    } catch (const std::bad_alloc &) {
        // Ending without memory: the lines stay unsaved.
    }
}

std::vector<std::string> HistoryFile::load()
{
    std::vector<std::string> lines;
    if (path_.empty())
        return lines;
    int const fd = open_regular(path_, O_RDONLY);
    if (fd < 0)
        return lines;
    std::string const name = name_of(fd, path_);
    editor_.read_history(name.c_str());
    History *file = editor_.history_init();
    if (file != nullptr) {
        HistEvent event;
        editor_.history(file, &event, H_SETSIZE, kept_lines);
        if (editor_.history(file, &event, H_LOAD, name.c_str()) >= 0) {
            for (int got = editor_.history(file, &event, H_LAST); got >= 0;
                 got = editor_.history(file, &event, H_PREV)) {
                std::string text = event.str;
                if (!text.empty() && text.back() == '\n')
                    text.pop_back();
                lines.push_back(text);
            }
        }
        editor_.history_end(file);
    }
    close(fd);
    return lines;
}

void HistoryFile::report()
{
    fprintf(stderr, "kelp: cannot save the history in %s: %s\n", path_.c_str(), strerror(errno));
    reported_ = true;
}

void HistoryFile::add(const std::string &line)
{
    editor_.add_history(line.c_str());
    if (path_.empty())
        return;
    unsaved_.push_back(line);
    if (unsaved_.size() > static_cast<size_t>(kept_lines))
        unsaved_.erase(unsaved_.begin());
    if (save() || reported_)
        return;
    // Said once: the lines stay in this session, and the next saves (the
    // last one when the session ends) try again with every line not saved
    // yet.
    report();
}

bool HistoryFile::save()
{
    std::string const path = resolved(path_);
    int const lock = open_locked(path);
    if (lock < 0)
        return false;
    History *lines = editor_.history_init();
    if (lines == nullptr) {
        close(lock);
        errno = ENOMEM;
        return false;
    }
    // What the file holds now, other sessions' lines included (nothing for
    // a new, empty file), then this session's new ones, the newest kept.
    HistEvent event;
    editor_.history(lines, &event, H_SETSIZE, kept_lines);
    editor_.history(lines, &event, H_LOAD, name_of(lock, path).c_str());
    for (const std::string &line : unsaved_)
        editor_.history(lines, &event, H_ENTER, line.c_str());
    bool const saved = replace_file(editor_, lines, path);
    int const error = errno;
    editor_.history_end(lines);
    close(lock); // and with it the lock
    if (saved)
        unsaved_.clear();
    errno = error;
    return saved;
}

} // namespace kelp
