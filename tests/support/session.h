// Programs that the test talks to while they run: kelp with its output on
// pipes, or on a pseudo-terminal; and what /proc tells about a process.
#ifndef TEST_SUPPORT_SESSION_H
#define TEST_SUPPORT_SESSION_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "process.h"

namespace testing_support {

// Waits until `text` has appeared in `output` after its first `consumed`
// bytes, and moves `consumed` past it. While it has not, read_more(ms)
// reads what comes within ms milliseconds onto `output`, answering false
// when nothing more will come. False then, or when `seconds` have passed.
bool wait_for_text(const std::string &output, size_t &consumed, const std::string &text,
                   double seconds, const std::function<bool(int ms)> &read_more);

// Waits until `done` answers true, checking every few milliseconds; false
// when `seconds` have passed first.
bool wait_until(const std::function<bool()> &done, double seconds);

// Whether pid is gone (or only a zombie that nobody has collected yet).
bool is_dead(pid_t pid);
bool dies_within(pid_t pid, double seconds);
// Whether pid is stopped, by a signal or by its tracer.
bool is_stopped(pid_t pid);
// The state letter of /proc/PID/stat ('R', 'S', 'T', 't', 'Z'...), or 0.
char process_state(pid_t pid);
// The numeric fields of /proc/PID/stat from the parent's pid on (field 4):
// [1] is the process group, [4] the foreground process group of its
// terminal; empty when the process is gone.
std::vector<long> stat_numbers(pid_t pid);
// Whether pid's process group is its terminal's foreground one.
bool in_terminal_foreground(pid_t pid);
// User plus system time of the process so far, in clock ticks; -1 if gone.
long cpu_ticks(pid_t pid);
// The pid, as this test sees it, of the live descendant of `ancestor` (or
// member of the process group it leads, which outlives it) that calls
// itself `reported` in its own pid namespace (a program supervised without
// ptrace lives in one); `reported` itself when that is the pid here. -1
// when no such process lives.
pid_t host_pid(pid_t reported, pid_t ancestor);

// A program started in a process group of its own, with standard input
// from /dev/null (or from `input`, which the caller keeps and closes) and
// its standard output and error on two pipes. The destructor kills the
// group.
class Session {
public:
    explicit Session(const std::vector<std::string> &argv, int input = -1);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Reads until `text` has appeared in standard output after what earlier
    // waits consumed; false after the time limit or the end of the output.
    bool wait_for_out(const std::string &text, double seconds = 10);
    // The exit status (or 128 + signal), reading all output meanwhile; -1
    // when it has not ended in time.
    int exit_status(double seconds = 20);
    // Reads what is there without waiting.
    void drain();

    pid_t pid() const { return pid_; }
    const std::string &out() const { return out_; }
    const std::string &err() const { return err_; }

private:
    // -1: both pipes closed; 0: nothing came in time; 1: read.
    int read_some(int timeout_ms);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
    size_t consumed_ = 0;
};

// The child's side of a program on a pseudo-terminal: a new session whose
// controlling terminal is `slave`, which becomes descriptors 0, 1 and 2.
void attach_to_terminal(int slave);

// The command line of a shell that runs argv with `home` as its HOME and
// then prints "kelp ended: STATUS" (with no core files): for a Terminal
// whose session leader is a shell, as a user's is. Started by the session
// leader, the program is not in an orphaned process group, where the
// kernel would drop the stop keys.
std::vector<std::string> under_shell(const std::vector<std::string> &argv,
                                     const std::string &home);

// A program on the slave side of a new pseudo-terminal, which is the
// controlling terminal of its new session, as an interactive shell's. Its
// HOME is `home`, by default a fresh directory of its own, so that a kelp
// at the prompt keeps its history there and never in the user's. The
// destructor kills it.
class Terminal {
public:
    explicit Terminal(const std::vector<std::string> &argv, const std::string &home = "");
    ~Terminal();
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    // Reads until `text` has appeared after what earlier waits consumed;
    // false after the time limit or the end of the output.
    bool wait_for(const std::string &text, double seconds = 10);
    // The rest of the line that starts with `prefix` (up to its CR LF),
    // after what earlier waits consumed; "?" when it does not come in time.
    std::string line_after(const std::string &prefix, double seconds = 10);
    // Reads everything that comes for that long.
    void read_for(double seconds);
    // Types text.
    void send(const std::string &text);
    // Types keys, and again while `text` has not come within `seconds`, up
    // to `tries` times: for a key whose effect a racing event may undo (a
    // Ctrl-Z typed between fg's hand-over of the terminal and its SIGCONT).
    bool send_until(const std::string &keys, const std::string &text, int tries, double seconds);
    // The exit status (or 128 + signal), reading all output meanwhile; -1
    // when it has not ended in time.
    int exit_status(double seconds = 10);
    // Reads what is there without waiting.
    void drain();
    // Closes the master side, as a terminal emulator that is closed does:
    // the terminal hangs up. Nothing can be read or typed afterwards.
    void hang_up();

    pid_t pid() const { return pid_; }
    // A descriptor of the slave side, for terminal operations of the test.
    int slave() const { return slave_; }
    const std::string &output() const { return output_; }

private:
    TempDir own_home_;
    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
    std::string output_;
    size_t consumed_ = 0;
};

// The program under the shell that leads the terminal's session (its only
// child; kelp, in the tests), once it runs; -1 if it does not come.
pid_t kelp_under(const Terminal &terminal);

} // namespace testing_support

#endif
