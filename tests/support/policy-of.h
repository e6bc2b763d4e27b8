// A policy built from a list of numbers, as the sandbox command builds it
// from its blacklist, for tests of the plug-in's internal pieces.
#ifndef TEST_SUPPORT_POLICY_OF_H
#define TEST_SUPPORT_POLICY_OF_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "command/blacklist.h"
#include "rules/policy.h"

namespace testing_support {

class __attribute__((visibility("hidden"))) PolicyOf {
public:
    explicit PolicyOf(const std::vector<int32_t> &numbers)
    {
        for (int32_t number : numbers)
            EXPECT_TRUE(blacklist_.add(number));
        EXPECT_TRUE(policy.build(blacklist_));
    }
    PolicyOf(const PolicyOf &) = delete;
    PolicyOf &operator=(const PolicyOf &) = delete;

    sandbox::Policy policy;

private:
    sandbox::Blacklist blacklist_;
};

} // namespace testing_support

#endif
