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

// The history file, opened (created empty if need be, for the user alone)
// and locked: one session at a time reads it and replaces it. A session
// that locked a file that another one has replaced meanwhile locks the new
// one. -1, with errno set, when it cannot be had.
int open_locked(const std::string &path)
{
    for (;;) {
        int const fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return -1;
        int locked;
        while ((locked = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        struct stat held, named;
        if (locked != 0 || fstat(fd, &held) != 0) {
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

void HistoryFile::load()
{
    if (!path_.empty())
        editor_.read_history(path_.c_str());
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
    // Said once: the lines stay in this session, and the next saves try
    // again with every line not saved yet.
    fprintf(stderr, "kelp: cannot save the history in %s: %s\n", path_.c_str(), strerror(errno));
    reported_ = true;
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
    editor_.history(lines, &event, H_LOAD, path.c_str());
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
