// Calls inside the plug-in to its exported functions bind like calls into
// another library: a host that defines its own global `usage` (this test
// program, which exports its symbols) sees its own function called.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "argv.h"
#include "command/sandbox-module.h"

namespace {
std::vector<std::string> usage_calls;
}

extern "C" void usage(const char *command_word)
{
    usage_calls.emplace_back(command_word);
}

TEST(Interposition, HostsOwnUsageIsCalled)
{
    for (std::vector<std::string> words :
         {std::vector<std::string>{"sandbox"}, std::vector<std::string>{"sandbox", "-v"}}) {
        usage_calls.clear();
        std::vector<char *> argv = testing_support::argv_of(words);
        kelp_command command{argv.data()};
        testing::internal::CaptureStderr();
        EXPECT_TRUE(kelp_module.handle_command(&command));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the plug-in's own usage ran";
        EXPECT_EQ(usage_calls, std::vector<std::string>{"sandbox"}) << words.size();
    }
}
