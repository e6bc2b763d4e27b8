/*
 * Runs a program with its standard streams on pipes, gathers its output until both output pipes
 * close or the time is up, and records how it ended. run forks, exec_in_own_group turns the child
 * into the program, and the parent serves the pipes from one poll loop, so that a full pipe in one
 * direction cannot stall the other. The child leads a process group of its own, which lets a
 * timeout kill the descendants that stayed in it. Small helpers for paths and files follow.
 */
#include "process.h"

#include "argv.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

namespace {

void set_nonblocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

} // namespace

// For the child side of a fork; it does not return. dup2 leaves close-on-exec off on the copies,
// so descriptors 0 to 2 survive the exec while originals opened with O_CLOEXEC vanish. A failed
// exec is reported on the redirected stderr and ends with 127, the shell's status for a command
// not found.
void exec_in_own_group(const std::vector<char *> &args, int in, int out, int err)
{
    setpgid(0, 0);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execvp(args[0], args.data());
    fprintf(stderr, "exec %s: %s\n", args[0], strerror(errno));
    _exit(127);
}

RunResult run(const std::vector<std::string> &argv, const RunOptions &options)
{
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");

    std::vector<char *> args = exec_argv(argv);

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // putenv keeps the pointer rather than a copy; the strings in options last until the exec.
        for (const auto &e : options.env)
            putenv(const_cast<char *>(e.c_str()));
        exec_in_own_group(args, in_pipe[0], out_pipe[1], err_pipe[1]);
    }
    // The child makes the same call. Whichever runs first, the group exists before kill(-pid)
    // could need it.
    setpgid(pid, pid);
    // While the parent held a write end of an output pipe, reading it would never reach end of
    // file.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);

    RunResult result;
    size_t written = 0;
    int in_fd = in_pipe[1];
    // With no input, the program sees end of file on its first read.
    if (options.input.empty()) {
        close(in_fd);
        in_fd = -1;
    } else {
        set_nonblocking(in_fd);
    }
    set_nonblocking(out_pipe[0]);
    set_nonblocking(err_pipe[0]);
    int out_fd = out_pipe[0], err_fd = err_pipe[0];

    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration<double>(options.timeout_seconds);
    // The pipes decide, not the program's exit: a descendant that keeps one open holds the loop
    // until the deadline.
    while (out_fd >= 0 || err_fd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
        if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
        // Computed afresh each round, so the limit covers the whole run and not each wait. Less
        // than a millisecond counts as none.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            result.timed_out = true;
            kill(-pid, SIGKILL);
            break;
        }
        if (poll(fds, n, static_cast<int>(left)) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0)
                continue;
            int fd = fds[i].fd;
            if (fd == in_fd) {
                ssize_t w = write(in_fd, options.input.data() + written,
                                  options.input.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                // A short write resumes at written in a later round; closing after the last byte
                // gives the program its end of file.
                if (w < 0 || written == options.input.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buf[4096];
            ssize_t r = read(fd, buf, sizeof buf);
            // EAGAIN and EINTR leave the pipe for the next round. End of file or another error
            // closes it, and the -1 keeps it out of later polls.
            if (r > 0) {
                (fd == out_fd ? result.out : result.err).append(buf, static_cast<size_t>(r));
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                close(fd);
                (fd == out_fd ? out_fd : err_fd) = -1;
            }
        }
    }
    if (in_fd >= 0) close(in_fd);
    if (out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);

    int status = 0;
    // Retried after a signal, so that the child is reaped and status is filled in.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.term_signal = WTERMSIG(status);
    }
    return result;
}

RunResult run_kelp(const std::string &line, const RunOptions &options)
{
    return run({KELP_BINARY, "-p", SANDBOX_SO, "-c", line}, options);
}

std::string program(const std::string &name)
{
    return std::string(TEST_PROGRAMS_DIR) + "/" + name;
}

TempDir::TempDir()
{
    // A writable array, since mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/sandbox-test-XXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    std::string cmd = "rm -rf '" + path_ + "'";
    if (system(cmd.c_str()) != 0) {
        // Nothing more to do in a destructor; the directory stays behind.
    }
}

bool file_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A file that cannot be opened reads as an empty string; file_exists tells the two apart.
std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string &path, const std::string &content)
{
    std::ofstream out(path);
    out << content;
}

} // namespace testing_support
