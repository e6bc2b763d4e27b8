/*
 * Starts programs on pipes or on a pseudo-terminal, collects their output while the test waits,
 * and reads process facts from /proc. Both classes fork in the constructor, append what they read
 * to a growing buffer and move consumed_ through it, so a later wait finds only newer text. Waits
 * measure their limits on the steady clock. A child's pid is held until its status has been
 * collected; while it is held, the destructor kills and collects the child.
 */
#include "session.h"

#include "argv.h"
#include "process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadline_after(double seconds)
{
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(seconds));
}

int ms_left(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// The fields of /proc/PID/stat after the command name, or empty.
std::string stat_fields(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!stat || !std::getline(stat, line))
        return "";
    // The name may itself hold spaces and parentheses, so the last ')' ends it: "12 (a) b) S 1"
    // gives "S 1".
    size_t close = line.rfind(')');
    if (close == std::string::npos || line.size() < close + 3)
        return "";
    return line.substr(close + 2);
}

int decode(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The exit status of pid (or 128 + signal), once collected; `meanwhile`
// runs between looks, to read output and to wait a little. -1 when it has
// not ended within `seconds`.
int exit_status_within(pid_t pid, double seconds, const std::function<void()> &meanwhile)
{
    auto deadline = deadline_after(seconds);
    for (;;) {
        int status = 0;
        // Looked at before the deadline, so a child that has already ended is collected even when
        // seconds is 0.
        if (waitpid(pid, &status, WNOHANG) == pid)
            return decode(status);
        if (ms_left(deadline) == 0)
            return -1;
        meanwhile();
    }
}

} // namespace

void attach_to_terminal(int slave)
{
    // Must come first: TIOCSCTTY needs a session leader that has no controlling terminal yet.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
}

bool wait_for_text(const std::string &output, size_t &consumed, const std::string &text,
                   double seconds, const std::function<bool(int ms)> &read_more)
{
    auto deadline = deadline_after(seconds);
    for (;;) {
        // The search restarts at consumed, not at the newest bytes, so text split over two reads
        // is still found.
        size_t found = output.find(text, consumed);
        if (found != std::string::npos) {
            consumed = found + text.size();
            return true;
        }
        int left = ms_left(deadline);
        if (left == 0 || !read_more(left))
            return false;
    }
}

bool wait_until(const std::function<bool()> &done, double seconds)
{
    auto deadline = deadline_after(seconds);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

char process_state(pid_t pid)
{
    std::string fields = stat_fields(pid);
    return fields.empty() ? 0 : fields[0];
}

bool is_stopped(pid_t pid)
{
    char const state = process_state(pid);
    return state == 'T' || state == 't';
}

bool is_dead(pid_t pid)
{
    char state = process_state(pid);
    return state == 0 || state == 'Z' || state == 'X';
}

bool dies_within(pid_t pid, double seconds)
{
    return wait_until([pid] { return is_dead(pid); }, seconds);
}

namespace {

// A field of /proc/PID/status, the words after its name; empty if gone.
std::vector<long> status_numbers(pid_t pid, const std::string &field)
{
    std::istringstream text(read_file("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    std::vector<long> numbers;
    while (std::getline(text, line)) {
        if (line.rfind(field + ":", 0) != 0)
            continue;
        std::istringstream words(line.substr(field.size() + 1));
        long n;
        while (words >> n)
            numbers.push_back(n);
    }
    return numbers;
}

bool descends_from(pid_t pid, pid_t ancestor)
{
    // Climbs by parent pid until the ancestor is met or pid 1 is reached; the bound of 64 steps
    // ends the walk even if pids are reused meanwhile. The starting pid itself is not compared.
    for (int depth = 0; pid > 1 && depth < 64; ++depth) {
        std::vector<long> const parent = status_numbers(pid, "PPid");
        if (parent.empty())
            return false;
        pid = static_cast<pid_t>(parent[0]);
        if (pid == ancestor)
            return true;
    }
    return false;
}

// The process group of a process, from /proc/PID/stat; -1 if gone.
pid_t process_group(pid_t pid)
{
    std::vector<long> const fields = stat_numbers(pid);
    return fields.size() >= 2 ? static_cast<pid_t>(fields[1]) : -1;
}

} // namespace

std::vector<long> stat_numbers(pid_t pid)
{
    std::string const text = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::vector<long> fields;
    size_t const close = text.rfind(')');
    if (close == std::string::npos || text.size() < close + 4)
        return fields;
    std::istringstream rest(text.substr(close + 4)); // past ") S "
    // For "7 (sh) S 1 7 7 34816 7" the list is 1, 7, 7, 34816, 7: the state letter is skipped, so
    // field 4 lands at index 0.
    for (long value; rest >> value;)
        fields.push_back(value);
    return fields;
}

bool in_terminal_foreground(pid_t pid)
{
    std::vector<long> const fields = stat_numbers(pid);
    return fields.size() >= 5 && fields[4] == fields[1];
}

pid_t host_pid(pid_t reported, pid_t ancestor)
{
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return -1;
    pid_t found = -1;
    while (dirent *e = readdir(proc)) {
        char *end = nullptr;
        long const pid = strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0)
            continue;
        std::vector<long> const ids = status_numbers(static_cast<pid_t>(pid), "NSpid");
        // NSpid runs from the outer namespace to the innermost: "4120 2" is pid 4120 here and 2 to
        // itself, so the last number is compared. Different namespaces can each have a 2, hence
        // the tie to ancestor.
        if (!ids.empty() && ids.back() == reported && !is_dead(static_cast<pid_t>(pid)) &&
            (descends_from(static_cast<pid_t>(pid), ancestor) ||
             process_group(static_cast<pid_t>(pid)) == ancestor)) {
            found = static_cast<pid_t>(pid);
            break;
        }
    }
    closedir(proc);
    return found;
}

long cpu_ticks(pid_t pid)
{
    std::string fields = stat_fields(pid);
    if (fields.empty())
        return -1;
    // After the name: state is field 3; utime and stime are fields 14, 15.
    long utime = 0, stime = 0;
    char state;
    // The ten skipped fields are 4 to 13. Skipped ones are not counted, so a full match returns 3.
    int n = sscanf(fields.c_str(), "%c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &state,
                   &utime, &stime);
    return n == 3 ? utime + stime : -1;
}

// ---------------------------------------------------------------------------

Session::Session(const std::vector<std::string> &argv, int input)
{
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<char *> args = exec_argv(argv);
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0)
        exec_in_own_group(args, input >= 0 ? input : open("/dev/null", O_RDONLY), out[1], err[1]);
    // Set here as well as in the child, so the group exists whichever runs first and the
    // destructor can signal it. If the child has already executed, this call fails, but the group
    // is then in place.
    setpgid(pid_, pid_);
    // While the parent held the write ends, the pipes would never report their end.
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
}

Session::~Session()
{
    if (pid_ > 0) {
        // The negative pid reaches the whole group, including children the program left running in
        // it.
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0)
        close(out_fd_);
    if (err_fd_ >= 0)
        close(err_fd_);
}

int Session::read_some(int timeout_ms)
{
    pollfd fds[2];
    int n = 0;
    if (out_fd_ >= 0)
        fds[n++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0)
        fds[n++] = {err_fd_, POLLIN, 0};
    if (n == 0)
        return -1;
    if (poll(fds, n, timeout_ms) <= 0)
        return 0;
    for (int i = 0; i < n; ++i) {
        if (fds[i].revents == 0)
            continue;
        char buf[4096];
        ssize_t r = read(fds[i].fd, buf, sizeof buf);
        bool const is_out = fds[i].fd == out_fd_;
        if (r > 0) {
            (is_out ? out_ : err_).append(buf, static_cast<size_t>(r));
        } else if (r == 0 || errno != EINTR) {
            close(fds[i].fd);
            (is_out ? out_fd_ : err_fd_) = -1;
        }
    }
    return 1;
}

bool Session::wait_for_out(const std::string &text, double seconds)
{
    // A quiet interval (0) keeps the wait going; it gives up early only once both pipes are
    // closed, not when standard output alone is.
    return wait_for_text(out_, consumed_, text, seconds,
                         [this](int ms) { return read_some(ms) >= 0; });
}

void Session::drain()
{
    while (read_some(0) > 0) {
    }
}

int Session::exit_status(double seconds)
{
    int const status = exit_status_within(pid_, seconds, [this] {
        // With both pipes closed read_some returns at once, so the sleep keeps the loop from
        // spinning.
        if (read_some(10) < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    if (status != -1) {
        // Collected, so the number may be reused: the destructor must not signal it.
        pid_ = -1;
        drain();
    }
    return status;
}

// ---------------------------------------------------------------------------

std::vector<std::string> under_shell(const std::vector<std::string> &argv,
                                     const std::string &home)
{
    // The second "sh" becomes $0, so "$@" is exactly argv. The program runs as a child, not by
    // exec, so that its status can be printed.
    std::vector<std::string> full = {"env", "HOME=" + home, "sh", "-c",
                                     "ulimit -c 0; \"$@\"; echo \"kelp ended: $?\"", "sh"};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

Terminal::Terminal(const std::vector<std::string> &argv, const std::string &home)
{
    std::string const home_dir = home.empty() ? own_home_.path() : home;
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    // The child keeps the slave only as descriptors 0, 1 and 2, since dup2 copies do not inherit
    // the flag; a master left open in it would hold off the hang-up.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    std::vector<char *> args = exec_argv(argv);
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        attach_to_terminal(slave_);
        setenv("TERM", "dumb", 1);
        setenv("HOME", home_dir.c_str(), 1);
        execvp(args[0], args.data());
        _exit(127);
    }
    // drain() reads until nothing is left, which ends only on a non-blocking descriptor.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

Terminal::~Terminal()
{
    if (pid_ > 0) {
        kill(-pid_, SIGKILL);
        // Covers a child that has not reached setsid yet, when no group of that number exists.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0)
        close(master_);
    // slave_ stays open until here, so the program's end alone does not make reads on the master
    // fail.
    close(slave_);
}

void Terminal::hang_up()
{
    drain();
    close(master_);
    master_ = -1;
}

void Terminal::drain()
{
    if (master_ < 0)
        return;
    char buf[4096];
    ssize_t n;
    while ((n = read(master_, buf, sizeof buf)) > 0)
        output_.append(buf, static_cast<size_t>(n));
}

bool Terminal::wait_for(const std::string &text, double seconds)
{
    return wait_for_text(output_, consumed_, text, seconds, [this](int ms) {
        pollfd p = {master_, POLLIN, 0};
        // A timeout answers true: wait_for_text checks the deadline itself.
        if (poll(&p, 1, ms) <= 0)
            return true;
        char buf[4096];
        ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0)
            output_.append(buf, static_cast<size_t>(n));
        // EAGAIN and EINTR only mean that nothing came this time; another error ends the wait.
        return n >= 0 || errno == EAGAIN || errno == EINTR;
    });
}

bool Terminal::send_until(const std::string &keys, const std::string &text, int tries,
                          double seconds)
{
    for (int i = 0; i < tries; ++i) {
        send(keys);
        if (wait_for(text, seconds))
            return true;
    }
    return false;
}

std::string Terminal::line_after(const std::string &prefix, double seconds)
{
    if (!wait_for(prefix, seconds))
        return "?";
    size_t const start = consumed_;
    if (!wait_for("\r\n", seconds))
        return "?";
    // consumed_ is past the CR LF, so 2 is taken off: with "pid 42\r\n" and prefix "pid ", start
    // is 4, consumed_ is 8, and "42" is returned.
    return output_.substr(start, consumed_ - 2 - start);
}

void Terminal::read_for(double seconds)
{
    auto deadline = deadline_after(seconds);
    while (int left = ms_left(deadline)) {
        pollfd p = {master_, POLLIN, 0};
        if (poll(&p, 1, left) > 0)
            drain();
    }
}

void Terminal::send(const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        // The non-blocking master may take part of the text or none; the loop goes on from the
        // first unwritten byte.
        ssize_t n = write(master_, text.data() + done, text.size() - done);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            throw std::runtime_error("write to the terminal failed");
        if (n > 0)
            done += static_cast<size_t>(n);
    }
}

int Terminal::exit_status(double seconds)
{
    int const status = exit_status_within(pid_, seconds, [this] {
        // Reading meanwhile keeps a program from blocking on a full terminal and so never ending.
        drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    if (status != -1) {
        pid_ = -1;
        drain();
    }
    return status;
}

pid_t kelp_under(const Terminal &terminal)
{
    std::string const children = "/proc/" + std::to_string(terminal.pid()) + "/task/" +
                                 std::to_string(terminal.pid()) + "/children";
    pid_t kelp = -1;
    wait_until([&] {
        std::string const text = read_file(children);
        // The file lists pids separated by spaces and stol stops after the first: "812 813 " gives
        // 812. An empty text means no child so far, and the wait goes on.
        kelp = text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
        return kelp > 0;
    }, 10);
    return kelp;
}

} // namespace testing_support
