// Running a program to its end with its output captured, for tests.
#ifndef TEST_SUPPORT_PROCESS_H
#define TEST_SUPPORT_PROCESS_H

#include <string>
#include <vector>

namespace testing_support {

struct RunResult {
    int exit_status = -1;   // exit code, or -1 when ended by a signal
    int term_signal = 0;    // the signal that ended it, or 0
    bool timed_out = false; // killed by run() after the time limit
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string input;            // written to its standard input, then closed
    double timeout_seconds = 60;  // after this the process group is killed
    std::vector<std::string> env; // extra NAME=value entries
};

// The child's side of starting a program: a process group of its own,
// descriptors 0, 1 and 2 from in, out and err, then args[0] (searched in
// PATH) executed. When it cannot be, the child says so on its new standard
// error and ends with 127.
[[noreturn]] void exec_in_own_group(const std::vector<char *> &args, int in, int out, int err);

// Runs argv[0] (searched in PATH) with the given arguments.
RunResult run(const std::vector<std::string> &argv, const RunOptions &options = {});

// Runs the kelp host with the sandbox plug-in: `kelp -c line`.
RunResult run_kelp(const std::string &line, const RunOptions &options = {});

// Path of a program built from tests/programs.
std::string program(const std::string &name);

// The banner line the plug-in prints at start.
inline constexpr const char *banner = "Plugin 'sandbox' initialized...\n";

// A fresh private directory under /tmp, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

bool file_exists(const std::string &path);
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &content);

} // namespace testing_support

#endif
