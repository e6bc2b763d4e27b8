#include "input.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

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

} // namespace

bool run_standard_input(kelp_shell &shell)
{
    struct stat st;
    shell.commands_on_stdin = true;
    shell.commands_on_stream =
        fstat(STDIN_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
    std::string line;
    while (!shell.exit_requested) {
        Read const got = read_line(STDIN_FILENO, line);
        if (got == Read::end)
            return true;
        if (got == Read::error) {
            fprintf(stderr, "kelp: standard input: %s\n", strerror(errno));
            return false;
        }
        run_line(shell, line);
        if (got == Read::end)
            return true;
    }
    return true;
}

} // namespace kelp
