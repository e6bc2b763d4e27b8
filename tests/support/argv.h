// Argument vectors for the C interfaces that take one (a command's argv,
// getopt, execvp), over words that the test keeps.
#ifndef TEST_SUPPORT_ARGV_H
#define TEST_SUPPORT_ARGV_H

#include <string>
#include <vector>

namespace testing_support {

// The words as a NULL-terminated argv that points into them: the words must
// outlive it, unchanged in size. The callee may write into the words, as
// the blacklist's strtok_r does to a -C value, and reorder the pointers, as
// getopt does.
std::vector<char *> argv_of(std::vector<std::string> &words);

// The same for execvp, which changes neither.
std::vector<char *> exec_argv(const std::vector<std::string> &words);

} // namespace testing_support

#endif
