/*
 * Answers questions about a task from the text of its status file in /proc. A query reads that
 * text afresh into a buffer on its own stack, then finds fields by name and parses counts as
 * decimal and signal masks as hexadecimal. No state is kept between calls, so an answer holds for
 * the moment of reading only. The namespace check reads a link instead, and tells whether a task
 * id means the same task in /proc as it does to the caller.
 */
#include "task-status.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sandbox {

namespace {

// The text of /proc/TID/status (or /proc/thread-self/status with tid 0),
// null-terminated; false when it cannot be read.
bool read_status(pid_t tid, char *text, size_t size)
{
    char path[48];
    if (tid == 0)
        snprintf(path, sizeof path, "/proc/thread-self/status");
    else
        snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(tid));
    int const fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t length = 0;
    ssize_t n;
    // One byte stays free for the terminating null. A failed read ends the loop as the end of the
    // file does, and the text read so far is used.
    while (length + 1 < size && (n = read(fd, text + length, size - 1 - length)) > 0)
        length += static_cast<size_t>(n);
    close(fd);
    text[length] = '\0';
    return length > 0;
}

// The text after "NAME:" at the start of a line, or null.
const char *field(const char *text, const char *name)
{
    size_t const name_length = strlen(name);
    for (const char *line = text; line != nullptr && *line != '\0';) {
        // The colon must follow at once, or "Seccomp" would also match the line
        // "Seccomp_filters:".
        if (strncmp(line, name, name_length) == 0 && line[name_length] == ':')
            return line + name_length + 1;
        line = strchr(line, '\n');
        if (line != nullptr)
            ++line;
    }
    return nullptr;
}

long number_field(const char *text, const char *name, long missing)
{
    const char *value = field(text, name);
    return value != nullptr ? strtol(value, nullptr, 10) : missing;
}

uint64_t mask_field(const char *text, const char *name)
{
    const char *value = field(text, name);
    return value != nullptr ? strtoull(value, nullptr, 16) : 0;
}

uint64_t bit(int signal)
{
    // Signal 1 is bit 0, as in the kernel's masks: SIGKILL, 9, gives 0x100.
    return 1ULL << (signal - 1);
}

// The signals whose default action is to ignore the signal or to stop.
uint64_t harmless_by_default()
{
    return bit(SIGCHLD) | bit(SIGCONT) | bit(SIGURG) | bit(SIGWINCH) | bit(SIGSTOP) |
           bit(SIGTSTP) | bit(SIGTTIN) | bit(SIGTTOU);
}

constexpr size_t status_room = 4096;

} // namespace

bool proc_is_own_namespace()
{
    char link[64];
    ssize_t const n = readlink("/proc/thread-self", link, sizeof link - 1);
    if (n <= 0)
        return false;
    // readlink does not terminate what it writes.
    link[n] = '\0';
    char expected[64];
    snprintf(expected, sizeof expected, "%d/task/%d", static_cast<int>(getpid()),
             static_cast<int>(gettid()));
    return strcmp(link, expected) == 0;
}

SeccompState seccomp_state(pid_t tid)
{
    char text[status_room];
    SeccompState state;
    if (!read_status(tid, text, sizeof text))
        return state;
    state.mode = static_cast<int>(number_field(text, "Seccomp", -1));
    state.filters = static_cast<int>(number_field(text, "Seccomp_filters", -1));
    return state;
}

bool has_more_filters(const SeccompState &task, const SeccompState &before)
{
    if (task.filters >= 0 && before.filters >= 0)
        return task.filters > before.filters;
    // Without the count, only a task in filter mode forked from one that had
    // none tells for certain.
    return before.mode == 0 && task.mode == 2;
}

bool ends_on_pending_signal(pid_t tid)
{
    char text[status_room];
    // A status that cannot be read counts as a task that is gone.
    if (!read_status(tid, text, sizeof text))
        return true;
    const char *state = field(text, "State");
    if (state != nullptr) {
        state += strspn(state, " \t");
        if (*state == 'Z' || *state == 'X')
            return true;
    }
    uint64_t const pending = mask_field(text, "SigPnd") | mask_field(text, "ShdPnd");
    // A pending SIGTERM (0x4000) counts as deadly unless one of these masks holds 0x4000 too. A
    // mask missing from the text reads as 0 and spares nothing.
    uint64_t const spared = mask_field(text, "SigBlk") | mask_field(text, "SigIgn") |
                            mask_field(text, "SigCgt") | harmless_by_default();
    return (pending & bit(SIGKILL)) != 0 || (pending & ~spared) != 0;
}

} // namespace sandbox
