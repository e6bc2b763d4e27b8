#include "keys.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>
#include <deque>
#include <string>

#include "terminal.h"

namespace kelp {

namespace {

constexpr unsigned char escape = 0x1b;

int control(char letter)
{
    return letter & 0x1f;
}

// How long the bytes after an escape take to come when a key sent them all
// at once (a terminal writes a key's sequence in one go): after that long
// the escape was a key of its own.
constexpr int sequence_ms = 50;

// Bytes read but not turned into keys yet.
std::deque<unsigned char> read_ahead;

enum : int { no_byte = -4 };

// The next byte: from what was read ahead, else from fd, waiting at most
// timeout_ms (-1: as long as it takes): a byte, no_byte when none came in
// time, key_end or key_interrupted; or key_resized, but only from a wait
// for a new key (resize_fd not -1), never within one.
int next_byte(int fd, int interrupt_fd, int resize_fd, int timeout_ms)
{
    if (!read_ahead.empty()) {
        unsigned char const byte = read_ahead.front();
        read_ahead.pop_front();
        return byte;
    }
    for (;;) {
        pollfd fds[3] = {{fd, POLLIN, 0}, {interrupt_fd, POLLIN, 0}, {resize_fd, POLLIN, 0}};
        int const ready = poll(fds, 3, timeout_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return key_end;
        if (ready == 0)
            return no_byte;
        // A SIGINT that came while poll looked at the descriptors has its
        // handler run as poll returns, too late for revents: asked again.
        pollfd interrupt = {interrupt_fd, POLLIN, 0};
        if (fds[1].revents != 0 || poll(&interrupt, 1, 0) > 0)
            return key_interrupted;
        if (fds[2].revents != 0) {
            char drained[64];
            while (read(resize_fd, drained, sizeof drained) > 0) {
            }
            return key_resized;
        }
        // What is typed is the shell's to read only in the foreground.
        reclaim_terminal();
        unsigned char byte;
        ssize_t const n = read(fd, &byte, 1);
        if (n == 1)
            return byte;
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        return key_end;
    }
}

// The control key a cursor key's sequence (what follows its escape) stands
// for, or 0.
int cursor_key(const std::string &sequence)
{
    struct Sequence {
        const char *text;
        char key;
    };
    // CSI and SS3 forms: xterm's, in its normal and its application mode.
    static const Sequence sequences[] = {
        {"[A", 'P'}, {"OA", 'P'}, {"[B", 'N'}, {"OB", 'N'}, {"[C", 'F'},  {"OC", 'F'},
        {"[D", 'B'}, {"OD", 'B'}, {"[H", 'A'}, {"OH", 'A'}, {"[1~", 'A'}, {"[7~", 'A'},
        {"[F", 'E'}, {"OF", 'E'}, {"[4~", 'E'}, {"[8~", 'E'},
    };
    for (const Sequence &s : sequences) {
        if (sequence == s.text)
            return control(s.key);
    }
    return 0;
}

} // namespace

int read_key(int fd, int interrupt_fd, int resize_fd)
{
    // Within a key (the rest of a sequence, of a character), a change of
    // size waits for the next key.
    auto next = [&](int timeout_ms) { return next_byte(fd, interrupt_fd, -1, timeout_ms); };
    int const byte = next_byte(fd, interrupt_fd, resize_fd, -1);
    if (byte < 0)
        return byte;
    if (byte == escape) {
        // A sequence is its introducer ([ or O), parameters and
        // intermediates, and a final byte from @ to ~.
        std::string sequence;
        for (;;) {
            int const more = next(sequence_ms);
            if (more == key_interrupted || more == key_end)
                return more;
            if (more == no_byte)
                break;
            sequence += static_cast<char>(more);
            bool const introducer = sequence.size() == 1 && (more == '[' || more == 'O');
            if (sequence.size() == 1 && !introducer)
                break; // Meta and a key: the editor's to read as such
            if (!introducer && more >= '@' && more <= '~')
                break;
            if (sequence.size() >= 16)
                break;
        }
        if (int const key = cursor_key(sequence))
            return key;
        read_ahead.insert(read_ahead.begin(), sequence.begin(), sequence.end());
        return escape;
    }
    if (byte < 0x80)
        return byte;
    // A multibyte character: its bytes come together, as a key's do.
    char bytes[MB_LEN_MAX];
    size_t length = 0;
    bytes[length++] = static_cast<char>(byte);
    for (;;) {
        wchar_t character;
        std::mbstate_t state{};
        size_t const got = std::mbrtowc(&character, bytes, length, &state);
        if (got == static_cast<size_t>(-2) && length < sizeof bytes) {
            int const more = next(sequence_ms);
            if (more == key_interrupted || more == key_end)
                return more;
            if (more != no_byte) {
                bytes[length++] = static_cast<char>(more);
                continue;
            }
        }
        if (got != static_cast<size_t>(-1) && got != static_cast<size_t>(-2))
            return static_cast<int>(character);
        // Not a character of the locale: dropped, and what followed its
        // first byte read again.
        read_ahead.insert(read_ahead.begin(), bytes + 1, bytes + length);
        return read_key(fd, interrupt_fd, resize_fd);
    }
}

void drop_read_ahead()
{
    read_ahead.clear();
}

} // namespace kelp
