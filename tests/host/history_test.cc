// The history of the prompt in ~/.kelp_history: sessions at the same time
// keep each other's lines, and a file that cannot be written completely is
// left as it was, with one line that says so. Every kelp here runs at the
// prompt of a terminal, with a HOME of the test's own.
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <string>
#include <vector>

#include "child.h"
#include "process.h"
#include "session.h"

using testing_support::program;

using testing::ElementsAre;
using testing_support::lines;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::Terminal;
using testing_support::write_file;

namespace {

// The first line of the line editor's history files.
const std::string header = "_HiStOrY_V2_";

std::vector<std::string> kelp_at_the_prompt()
{
    return {KELP_BINARY, "-p", SANDBOX_SO};
}

// The lines of a history file, without its header; the editor writes each
// blank as \040, and the lines here have no other character it encodes.
std::vector<std::string> history_lines(const std::string &path)
{
    std::vector<std::string> result;
    for (const std::string &line : lines(read_file(path))) {
        if (line == header)
            continue;
        std::string decoded;
        for (size_t i = 0; i < line.size(); ++i) {
            bool const blank = line.compare(i, 4, "\\040") == 0;
            decoded += blank ? ' ' : line[i];
            if (blank)
                i += 3;
        }
        result.push_back(decoded);
    }
    return result;
}

// The names in a folder, but . and ..
std::vector<std::string> names_in(const std::string &folder)
{
    std::vector<std::string> names;
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    while (dirent *entry = readdir(dir)) {
        std::string const name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    return names;
}

// Types a command and waits for its output and the next prompt.
void type(Terminal &kelp, const std::string &command, const std::string &output)
{
    kelp.send(command + "\n");
    ASSERT_TRUE(kelp.wait_for(output + "\r\n")) << kelp.output();
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
}

TEST(History, SessionsAtTheSameTimeKeepEachOthersLines)
{
    TempDir home;
    std::string const file = home.file(".kelp_history");
    write_file(file, header + "\necho\\040from-before\n");

    Terminal first(kelp_at_the_prompt(), home.path());
    Terminal second(kelp_at_the_prompt(), home.path());
    ASSERT_TRUE(first.wait_for("kelp> ")) << first.output();
    ASSERT_TRUE(second.wait_for("kelp> ")) << second.output();
    type(first, "echo one-of-first", "one-of-first");
    type(second, "echo one-of-second", "one-of-second");
    type(first, "echo two-of-first", "two-of-first");
    // The first to end does not take the second's lines away, nor the
    // second, ending last, the first's.
    first.send("exit\n");
    ASSERT_EQ(first.exit_status(), 0) << first.output();
    second.send("exit 0\n");
    ASSERT_EQ(second.exit_status(), 0) << second.output();

    EXPECT_THAT(history_lines(file),
                ElementsAre("echo from-before", "echo one-of-first", "echo one-of-second",
                            "echo two-of-first", "exit", "exit 0"));
    EXPECT_EQ(read_file(file).rfind(header + "\n", 0), 0u) << "not the editor's format";
    EXPECT_THAT(names_in(home.path()), ElementsAre(".kelp_history")) << "a temporary file is left";

    // A new session has them all: Ctrl-P three times is the first's second
    // line.
    Terminal third(kelp_at_the_prompt(), home.path());
    ASSERT_TRUE(third.wait_for("kelp> ")) << third.output();
    third.send("\x10\x10\x10\n");
    ASSERT_TRUE(third.wait_for("two-of-first\r\n")) << third.output();
    third.send("exit\n");
    EXPECT_EQ(third.exit_status(), 0) << third.output();
}

// Two sessions typing at once save at the same moments: one at a time holds
// the file, and neither loses a line to the other's save.
TEST(History, SessionsSavingAtOnceLoseNoLine)
{
    TempDir home;
    std::string const file = home.file(".kelp_history");
    Terminal first(kelp_at_the_prompt(), home.path());
    Terminal second(kelp_at_the_prompt(), home.path());
    ASSERT_TRUE(first.wait_for("kelp> ")) << first.output();
    ASSERT_TRUE(second.wait_for("kelp> ")) << second.output();
    int const each = 40;
    std::string typed_first, typed_second;
    for (int i = 0; i < each; ++i) {
        typed_first += "echo first-" + std::to_string(i) + "\n";
        typed_second += "echo second-" + std::to_string(i) + "\n";
    }
    first.send(typed_first);
    second.send(typed_second);
    std::string const last = std::to_string(each - 1);
    ASSERT_TRUE(first.wait_for("\nfirst-" + last + "\r\n", 30)) << first.output();
    ASSERT_TRUE(second.wait_for("\nsecond-" + last + "\r\n", 30)) << second.output();

    // Each session's lines, in the order it typed them.
    std::vector<std::string> of_first, of_second;
    for (const std::string &line : history_lines(file))
        (line.rfind("echo first-", 0) == 0 ? of_first : of_second).push_back(line);
    std::vector<std::string> expected_first, expected_second;
    for (int i = 0; i < each; ++i) {
        expected_first.push_back("echo first-" + std::to_string(i));
        expected_second.push_back("echo second-" + std::to_string(i));
    }
    EXPECT_EQ(of_first, expected_first);
    EXPECT_EQ(of_second, expected_second);
    first.send("exit\n");
    second.send("exit\n");
    EXPECT_EQ(first.exit_status(), 0);
    EXPECT_EQ(second.exit_status(), 0);
}

TEST(History, ALinkedHistoryFileIsReplacedWhereItLives)
{
    TempDir home, elsewhere;
    std::string const target = elsewhere.file("history");
    write_file(target, header + "\necho\\040kept\n");
    ASSERT_EQ(symlink(target.c_str(), home.file(".kelp_history").c_str()), 0);

    Terminal kelp(kelp_at_the_prompt(), home.path());
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    type(kelp, "echo added", "added");
    kelp.send("exit\n");
    ASSERT_EQ(kelp.exit_status(), 0) << kelp.output();

    char link[4096] = {};
    ASSERT_GT(readlink(home.file(".kelp_history").c_str(), link, sizeof link - 1), 0)
        << "the link was replaced by a file";
    EXPECT_EQ(std::string(link), target);
    EXPECT_THAT(history_lines(target), ElementsAre("echo kept", "echo added", "exit"));
}

// A program left running in the background under the sandbox holds the
// history file's lock: each line typed meanwhile costs a short wait, kelp
// says once that it cannot save, and the lines not saved reach the file at
// the next save after the lock is let go, or when kelp ends.
TEST(History, ALockHeldByAnotherProcessCostsAShortWaitAndNoLine)
{
    TempDir home;
    std::string const file = home.file(".kelp_history");
    Terminal kelp(kelp_at_the_prompt(), home.path());
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    std::vector<std::string> typed;
    // Holds the lock until `release` exists; the line that starts it is
    // saved before.
    auto hold = [&](const std::string &release) {
        std::string const line =
            "sandbox " + program("hold_lock") + " " + file + " " + release + " &";
        kelp.send(line + "\n");
        typed.push_back(line);
        ASSERT_TRUE(kelp.wait_for("locked\r\n")) << kelp.output();
    };
    // Each line comes back well before a save would have given up waiting
    // for a lock that is never let go.
    auto type_during = [&](const std::string &word) {
        kelp.send("echo " + word + "\n");
        typed.push_back("echo " + word);
        ASSERT_TRUE(kelp.wait_for(word + "\r\n", 5)) << kelp.output();
        ASSERT_TRUE(kelp.wait_for("kelp> ", 5)) << kelp.output();
    };

    hold(home.file("first-release"));
    type_during("during-1");
    type_during("during-2");
    std::vector<std::string> const saved_before(typed.begin(), typed.begin() + 1);
    EXPECT_EQ(history_lines(file), saved_before);
    write_file(home.file("first-release"), "");
    kelp.send("wait\n");
    typed.push_back("wait");
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    type_during("after");
    EXPECT_EQ(history_lines(file), typed) << "not saved at the next save";

    hold(home.file("second-release"));
    type_during("at-the-end");
    write_file(home.file("second-release"), "");
    ASSERT_TRUE(testing_support::wait_until([&] {
        int const fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        bool const free = flock(fd, LOCK_EX | LOCK_NB) == 0;
        close(fd);
        return free;
    }, 10)) << "the lock was not let go";
    kelp.send("\x04"); // the end of the input: no line typed after the lock
    EXPECT_EQ(kelp.exit_status(), 0) << kelp.output();
    EXPECT_EQ(history_lines(file), typed) << "not saved at the end";

    std::string const report =
        "kelp: cannot save the history in " + file + ": " + strerror(EWOULDBLOCK) + "\r\n";
    size_t const at = kelp.output().find(report);
    ASSERT_NE(at, std::string::npos) << kelp.output();
    EXPECT_EQ(kelp.output().find(report, at + 1), std::string::npos) << "said more than once";
}

// A FIFO put in place of the history file (by a program of the user's)
// holds neither the start nor the prompt: kelp says it cannot save there.
TEST(History, AFifoInPlaceOfTheFileDoesNotHoldThePrompt)
{
    TempDir home;
    std::string const file = home.file(".kelp_history");
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    Terminal kelp(kelp_at_the_prompt(), home.path());
    ASSERT_TRUE(kelp.wait_for("kelp> ", 5)) << kelp.output();
    type(kelp, "echo typed", "typed");
    EXPECT_THAT(kelp.output(), testing::HasSubstr("kelp: cannot save the history in " + file +
                                                  ": " + strerror(EINVAL) + "\r\n"));
    kelp.send("exit 3\n");
    EXPECT_EQ(kelp.exit_status(), 3) << kelp.output();
}

// A full disk and a file-size limit: the file that was there stays byte for
// byte, kelp says once that it could not save, and goes on.
struct FullCase {
    const char *name;
    // Prepares HOME (which holds the old file) and answers the command line
    // that runs kelp there; empty to skip, with `why`.
    std::function<std::vector<std::string>(const TempDir &home, std::string &why)> prepare;
    const char *error; // the system's text in kelp's line
};

void PrintTo(const FullCase &c, std::ostream *os)
{
    *os << c.name;
}

class HistoryCannotBeSaved : public testing::TestWithParam<FullCase> {};

// An old history of 4090 bytes: a new line takes any new file past 4096.
std::string old_history()
{
    std::string text = header + "\n";
    for (int i = 0; text.size() < 4000; ++i)
        text += "echo\\040old-line-" + std::to_string(i) + "-" + std::string(60, 'x') + "\n";
    text += "echo\\040" + std::string(4090 - text.size() - 9, 'y') + "\n";
    return text;
}

TEST_P(HistoryCannotBeSaved, TheOldFileStaysWholeAndKelpSaysSoOnce)
{
    TempDir home;
    // A file system mounted there for the case goes before the folder.
    struct Unmount {
        const TempDir &home;
        ~Unmount() { umount2(home.path().c_str(), MNT_DETACH); }
    } const unmount{home};
    std::string const file = home.file(".kelp_history");
    std::string why;
    std::vector<std::string> const argv = GetParam().prepare(home, why);
    if (argv.empty())
        GTEST_SKIP() << why;
    std::string const before = read_file(file);
    ASSERT_EQ(before.size(), 4090u);

    Terminal kelp(argv, home.path());
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    type(kelp, "echo first", "first");
    type(kelp, "echo second", "second");
    kelp.send("exit 3\n");
    EXPECT_EQ(kelp.exit_status(), 3) << kelp.output();

    std::string const report = "kelp: cannot save the history in " + file + ": " +
                               GetParam().error + "\r\n";
    size_t const at = kelp.output().find(report);
    ASSERT_NE(at, std::string::npos) << kelp.output();
    EXPECT_EQ(kelp.output().find(report, at + 1), std::string::npos) << "said more than once";
    EXPECT_EQ(read_file(file), before);
    EXPECT_THAT(names_in(home.path()), testing::Contains(".kelp_history"));
    for (const std::string &name : names_in(home.path()))
        EXPECT_EQ(name.rfind(".kelp_history.", 0), std::string::npos) << "left behind: " << name;
}

std::vector<std::string> under_a_file_size_limit(const TempDir &home, std::string &)
{
    write_file(home.file(".kelp_history"), old_history());
    // 8 blocks of 512 bytes; with SIGXFSZ ignored, a write past the limit
    // fails with EFBIG instead of ending kelp. The shell stays the session's
    // leader.
    return {"sh", "-c", "ulimit -f 8 && trap '' XFSZ && \"$0\" -p \"$1\"", KELP_BINARY, SANDBOX_SO};
}

// HOME on a small file system of its own, filled up after the old file (a
// new file cannot get its first page): in
// a mount namespace of this test's process (which runs this test alone), so
// that the test sees what kelp sees.
std::vector<std::string> on_a_full_file_system(const TempDir &home, std::string &why)
{
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", home.path().c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
        why = std::string("cannot mount a file system here: ") + strerror(errno);
        return {};
    }
    write_file(home.file(".kelp_history"), old_history());
    int const fd = open(home.file("filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    char block[4096] = {};
    while (write(fd, block, sizeof block) > 0) {
    }
    int const error = errno;
    close(fd);
    if (error != ENOSPC) {
        why = std::string("the small file system did not fill up: ") + strerror(error);
        return {};
    }
    return kelp_at_the_prompt();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryCannotBeSaved,
    testing::Values(FullCase{"file_size_limit", under_a_file_size_limit, "File too large"},
                    FullCase{"full_file_system", on_a_full_file_system,
                             "No space left on device"}),
    [](const testing::TestParamInfo<FullCase> &info) { return std::string(info.param.name); });

} // namespace
