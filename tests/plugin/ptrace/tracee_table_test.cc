// The table of traced tasks against a model (std::map), over random
// additions and removals, and its growth under many tasks.
#include "ptrace/tracee-table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "test-seed.h"

namespace {

using sandbox::Tracee;
using sandbox::TraceeTable;

// Every live entry of the table is in the model with the same thread group,
// and the other way round.
void expect_same(TraceeTable &table, const std::map<pid_t, pid_t> &model) {
    ASSERT_EQ(table.size(), model.size());
    size_t visited = 0;
    table.for_each([&](Tracee &t) {
        ++visited;
        auto it = model.find(t.pid);
        ASSERT_NE(it, model.end()) << "pid " << t.pid << " is not in the model";
        EXPECT_EQ(t.tgid, it->second) << "pid " << t.pid;
    });
    EXPECT_EQ(visited, model.size());
    for (const auto &[pid, tgid] : model) {
        Tracee *t = table.find(pid);
        ASSERT_NE(t, nullptr) << "pid " << pid << " lost";
        EXPECT_EQ(t->tgid, tgid);
    }
}

TEST(TraceeTable, BehavesLikeASetOverRandomOperations) {
    unsigned const seed = testing_support::test_seed("TRACEE_TABLE_SEED");
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Ids from a small range, so that the same ids come back after removal
    // (as recycled pids do) and tombstones pile up.
    for (pid_t range : {8, 300, 70000}) {
        TraceeTable table;
        std::map<pid_t, pid_t> model;
        std::uniform_int_distribution<pid_t> pid(1, range);
        for (int step = 0; step < 20000; ++step) {
            pid_t const p = pid(random);
            switch (random() % 5) {
            case 0:
            case 1: {
                Tracee *t = table.add(p);
                ASSERT_NE(t, nullptr);
                EXPECT_EQ(t->pid, p);
                auto [it, fresh] = model.emplace(p, p);
                // A new entry is its own group's leader, with no refused
                // call; an existing one keeps its state.
                EXPECT_EQ(t->tgid, it->second);
                if (fresh) {
                    EXPECT_FALSE(t->has_refused);
                }
                if (random() % 3 == 0) {
                    // A thread of another group, whose leader may be listed.
                    pid_t const group = pid(random);
                    t->tgid = group;
                    it->second = group;
                }
                break;
            }
            case 2:
                table.remove(p);
                model.erase(p);
                break;
            case 3:
                // The end of group p: its leader and every thread of it.
                table.remove_group(p);
                for (auto it = model.begin(); it != model.end();)
                    it = it->second == p ? model.erase(it) : std::next(it);
                break;
            default:
                EXPECT_EQ(table.find(p) != nullptr, model.count(p) == 1) << "pid " << p;
                break;
            }
            if (step % 997 == 0) {
                expect_same(table, model);
                if (HasFatalFailure())
                    return;
            }
        }
        expect_same(table, model);
    }
}

TEST(TraceeTable, RejectsIdsThatNoTaskHas) {
    TraceeTable table;
    EXPECT_EQ(table.add(0), nullptr);
    EXPECT_EQ(table.add(-1), nullptr);
    EXPECT_EQ(table.find(0), nullptr);
    EXPECT_EQ(table.find(-1), nullptr);
    EXPECT_EQ(table.size(), 0u);
    table.remove(-1); // nothing to remove: no effect
    EXPECT_EQ(table.size(), 0u);
}

TEST(TraceeTable, GrowsToTensOfThousandsOfTasks) {
    TraceeTable table;
    for (pid_t p = 1; p <= 50000; ++p)
        ASSERT_NE(table.add(p), nullptr) << p;
    EXPECT_EQ(table.size(), 50000u);
    for (pid_t p = 1; p <= 50000; p += 2)
        table.remove(p);
    EXPECT_EQ(table.size(), 25000u);
    for (pid_t p = 1; p <= 50000; ++p)
        EXPECT_EQ(table.find(p) != nullptr, p % 2 == 0) << p;
}

} // namespace
