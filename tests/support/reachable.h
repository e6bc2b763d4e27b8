// Copies of the shell, the plug-in and test programs in a directory that
// every user can reach, for tests that run them as an unprivileged user: the
// build tree may lie where only root can reach it (a fresh clone in a
// private temporary directory, for one).
#ifndef TEST_SUPPORT_REACHABLE_H
#define TEST_SUPPORT_REACHABLE_H

#include <string>
#include <vector>

#include "process.h"

namespace testing_support {

class ReachableCopies {
public:
    // kelp, sandbox.so and the named programs of tests/programs.
    explicit ReachableCopies(const std::vector<std::string> &programs = {});

    std::string kelp() const { return dir_.file("kelp"); }
    std::string plugin() const { return dir_.file("sandbox.so"); }
    std::string program(const std::string &name) const { return dir_.file(name); }

private:
    TempDir dir_;
};

} // namespace testing_support

#endif
