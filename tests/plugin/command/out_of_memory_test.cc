// A blacklist entry that cannot be allocated: the command reports it and
// starts nothing, since a sandbox must never run with less of a blacklist
// than was asked for.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "argv.h"
#include "command/blacklist.h"
#include "child.h"
#include "command/command.h"
#include "command/options.h"
#include "process.h"

#ifndef SANDBOX_SANITIZED // the sanitizers own malloc

extern "C" void *__libc_malloc(size_t size);

namespace {
// Allocations of an entry's size still allowed; -1: all of them.
std::atomic<int> entries_left{-1};
} // namespace

extern "C" void *malloc(size_t size)
{
    if (size == sizeof(blacklist_entry) && entries_left >= 0) {
        if (entries_left == 0) {
            errno = ENOMEM;
            return nullptr;
        }
        --entries_left;
    }
    return __libc_malloc(size);
}

namespace {

using testing_support::argv_of;

TEST(OutOfMemory, ParsingStopsAtTheEntryThatCouldNotBeHad)
{
    struct {
        std::vector<std::string> words;
        int allowed;
    } const cases[] = {
        {{"sandbox", "-C", "1,2,3", "-C", "4", "prog"}, 1},
        // Inside a group (@ipc has 18 calls), after some of its entries.
        {{"sandbox", "-C", "1,@ipc,2", "-C", "4", "prog"}, 6},
    };
    for (const auto &c : cases) {
        std::vector<std::string> words = c.words;
        auto argv = argv_of(words);
        sandbox::Blacklist blacklist;
        sandbox::Options options;
        testing::internal::CaptureStderr();
        entries_left = c.allowed;
        sandbox::parse_options(static_cast<int>(words.size()), argv.data(), blacklist, options);
        entries_left = -1;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "sandbox: no memory for the blacklist: Cannot allocate memory\n");
        EXPECT_FALSE(options.complete);
        EXPECT_EQ(list_size(&blacklist.entries()), static_cast<size_t>(c.allowed));
        blacklist.release();
        EXPECT_TRUE(list_empty(&blacklist.entries()));
    }
}

TEST(OutOfMemory, NothingIsStarted)
{
    auto r = testing_support::in_child([] {
        std::vector<std::string> words = {"sandbox", "-C", "reboot,swapon",
                                          testing_support::program("actions"), "write", "ran"};
        auto argv = argv_of(words);
        entries_left = 1;
        sandbox::run_sandbox_command(static_cast<int>(words.size()), argv.data());
    });
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "sandbox: no memory for the blacklist: Cannot allocate memory\n");
}

} // namespace

#endif
