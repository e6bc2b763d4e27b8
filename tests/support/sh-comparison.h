// Running the same commands through sh and through kelp, each in a fresh
// directory of its own, to compare what they did.
#ifndef TEST_SUPPORT_SH_COMPARISON_H
#define TEST_SUPPORT_SH_COMPARISON_H

#include <map>
#include <string>
#include <vector>

#include "process.h"

namespace testing_support {

// What a command did: its output, its status and the files it left.
struct Outcome {
    RunResult run;
    std::map<std::string, std::string> files;
};

// The text with each `@` (where a command starts) replaced by `runner`.
std::string with_runner(const std::string &text, const std::string &runner);

// Runs argv in a fresh directory holding the file `in` ("one\ntwo\nthree\n"),
// with `input` on its standard input.
Outcome run_in_fresh_directory(const std::vector<std::string> &argv, const std::string &input = "");

// The files an outcome left, one "NAME: [CONTENT]" line each, by name.
std::string files_of(const Outcome &outcome);

} // namespace testing_support

#endif
