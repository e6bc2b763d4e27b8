// A policy built from a list of numbers, as the sandbox command builds it
// from its blacklist, for tests of the plug-in's internal pieces.
#ifndef TEST_SUPPORT_POLICY_OF_H
#define TEST_SUPPORT_POLICY_OF_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "blacklist.h"
#include "policy.h"

namespace testing_support {

class __attribute__((visibility("hidden"))) PolicyOf {
public:
    explicit PolicyOf(const std::vector<int32_t> &numbers) : entries_(numbers.size())
    {
        list_init(&list_);
        for (size_t i = 0; i < numbers.size(); ++i) {
            entries_[i].syscall_nr = numbers[i];
            list_push_back(&list_, &entries_[i].elem);
        }
        EXPECT_TRUE(policy.build(list_));
    }
    PolicyOf(const PolicyOf &) = delete;
    PolicyOf &operator=(const PolicyOf &) = delete;

    sandbox::Policy policy;

private:
    struct list list_;
    std::vector<blacklist_entry> entries_;
};

} // namespace testing_support

#endif
