// scripts/run-tests.sh, which `make test` runs: quiet builds, a few lines of
// progress, a failing test's output as soon as it ends, and the summaries of
// every build at the end, the last build's counting line last. cmake and
// ctest are stand-ins on PATH that print what a build folder's files say.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child.h"
#include "process.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing_support::lines;
using testing_support::run;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

const std::string script = std::string(SOURCE_DIR) + "/scripts/run-tests.sh";

// `cmake --build DIR ...` prints DIR/build-output and ends with the status
// in DIR/build-status; ctest, in the build folder, prints ctest-output and
// ends with ctest-status.
void write_stand_ins(const TempDir &dir)
{
    write_file(dir.file("cmake"),
               "#!/bin/sh\ncat \"$2/build-output\"\nexit \"$(cat \"$2/build-status\")\"\n");
    write_file(dir.file("ctest"), "#!/bin/sh\ncat ctest-output\nexit \"$(cat ctest-status)\"\n");
    run({"chmod", "+x", dir.file("cmake"), dir.file("ctest")});
}

// A build folder whose build gives `build_status` and whose 30 tests pass
// but for `failing` (with two lines of output), test 9 skipped.
std::string build_folder(const TempDir &dir, const std::string &name, int build_status,
                         int failing = 0)
{
    std::string const folder = dir.file(name);
    run({"mkdir", folder});
    write_file(folder + "/build-output",
               "gmake[3]: Entering directory '" + folder + "'\nerror: the build of " + name + "\n");
    write_file(folder + "/build-status", std::to_string(build_status) + "\n");
    std::string out = "Test project " + folder + "\n";
    for (int i = 1; i <= 30; ++i) {
        std::string const n = std::to_string(i);
        out += "      Start " + n + ": T.t" + n + "\n";
        if (i == failing)
            out += n + "/30 Test #" + n + ": T.t" + n + " ....***Failed    0.10 sec\n" +
                   "output of the failing test\nExpected: x\n";
        else if (i == 9)
            out += n + "/30 Test #" + n + ": T.t" + n + " ....***Skipped   0.00 sec\n";
        else
            out += n + "/30 Test #" + n + ": T.t" + n + " ....   Passed    0.10 sec\n";
    }
    out += failing != 0 ? "\n97% tests passed, 1 tests failed out of 30\n"
                        : "\n100% tests passed, 0 tests failed out of 30\n";
    out += "\nTotal Test time (real) =   3.00 sec\n\nThe following tests did not run:\n"
           "\t  9 - T.t9 (Skipped)\n";
    if (failing != 0)
        out += "\nThe following tests FAILED:\n\t  " + std::to_string(failing) + " - T.t" +
               std::to_string(failing) + " (Failed)\nErrors while running CTest\n";
    write_file(folder + "/ctest-output", out);
    write_file(folder + "/ctest-status", failing != 0 ? "8\n" : "0\n");
    return folder;
}

RunResult run_tests(const TempDir &dir, const std::vector<std::string> &builds)
{
    std::vector<std::string> argv = {"env", "PATH=" + dir.path() + ":/usr/bin:/bin", "bash",
                                     script, "4"};
    argv.insert(argv.end(), builds.begin(), builds.end());
    return run(argv);
}

// The last n lines of the output.
std::vector<std::string> last_lines(const std::string &out, size_t n)
{
    std::vector<std::string> all = lines(out);
    return {all.end() - static_cast<long>(std::min(n, all.size())), all.end()};
}

TEST(TestRunner, PassingBuildsEndWithTheNormalBuildsSummary)
{
    TempDir dir;
    write_stand_ins(dir);
    std::string const asan = build_folder(dir, "asan", 0);
    std::string const normal = build_folder(dir, "normal", 0);
    RunResult r = run_tests(dir, {"sanitized build=" + asan, "normal build=" + normal});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, Not(HasSubstr("Entering directory"))) << "the build's output shown";
    EXPECT_THAT(r.out, Not(HasSubstr("Start ")));
    // Progress at every tenth, no line per test.
    EXPECT_LT(lines(r.out).size(), 40u) << r.out;
    EXPECT_THAT(r.out, HasSubstr("sanitized build: 30/30 tests run, 0 failed\n"));
    EXPECT_THAT(r.out, HasSubstr("== sanitized build\nThe following tests did not run:\n"
                                 "\t  9 - T.t9 (Skipped)\n"
                                 "100% tests passed, 0 tests failed out of 30\n"));
    EXPECT_THAT(last_lines(r.out, 2), ElementsAre("100% tests passed, 0 tests failed out of 30",
                                                  "Total Test time (real) =   3.00 sec"));
    EXPECT_LT(r.out.find("== sanitized build"), r.out.find("== normal build"));
}

TEST(TestRunner, AFailingTestIsShownAtOnceAndInTheSummary)
{
    TempDir dir;
    write_stand_ins(dir);
    std::string const asan = build_folder(dir, "asan", 0, 7);
    std::string const normal = build_folder(dir, "normal", 0);
    RunResult r = run_tests(dir, {"sanitized build=" + asan, "normal build=" + normal});
    EXPECT_EQ(r.exit_status, 1) << r.out << r.err;
    // The failing test's output right after its line, before the progress
    // goes on and before the second build.
    size_t const failed = r.out.find("7/30 Test #7: T.t7 ....***Failed    0.10 sec\n"
                                     "output of the failing test\nExpected: x\n");
    ASSERT_NE(failed, std::string::npos) << r.out;
    EXPECT_LT(failed, r.out.find("sanitized build: 30/30 tests run, 1 failed"));
    EXPECT_THAT(r.out, HasSubstr("The following tests FAILED:\n\t  7 - T.t7 (Failed)\n"
                                 "97% tests passed, 1 tests failed out of 30\n"));
    // The second build ran all the same, and its summary is last.
    EXPECT_THAT(last_lines(r.out, 2), ElementsAre("100% tests passed, 0 tests failed out of 30",
                                                  "Total Test time (real) =   3.00 sec"));
}

TEST(TestRunner, AFailingBuildShowsItsOutput)
{
    TempDir dir;
    write_stand_ins(dir);
    std::string const asan = build_folder(dir, "asan", 2);
    std::string const normal = build_folder(dir, "normal", 0);
    RunResult r = run_tests(dir, {"sanitized build=" + asan, "normal build=" + normal});
    EXPECT_EQ(r.exit_status, 1) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("error: the build of asan\n"));
    EXPECT_THAT(r.out, HasSubstr("== sanitized build\nsanitized build: the build failed"));
    EXPECT_THAT(r.out, Not(HasSubstr("error: the build of normal")));
    EXPECT_THAT(last_lines(r.out, 2), ElementsAre("100% tests passed, 0 tests failed out of 30",
                                                  "Total Test time (real) =   3.00 sec"));
}

} // namespace
