// Running a piece of a test in a forked child, with its output captured.
#ifndef TEST_SUPPORT_CHILD_H
#define TEST_SUPPORT_CHILD_H

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

struct ChildResult {
    int status = -1; // raw wait status
    std::string out;
    std::string err;
};

// What is left to read from f, up to its end.
std::string read_rest(FILE *f);
// Everything written to f, read from its start; f is closed.
std::string slurp(FILE *f);

// Runs body in a forked child with stdout and stderr going to files; a body
// that returns ends the child with status 0.
ChildResult in_child(const std::function<void()> &body);

// Whether a wait status says the process exited with this code.
bool exited_with(int status, int code);
// Whether a wait status says the process was ended by this signal.
bool killed_by(int status, int signo);

// The lines of text, without their newlines.
std::vector<std::string> lines(const std::string &text);

} // namespace testing_support

#endif
