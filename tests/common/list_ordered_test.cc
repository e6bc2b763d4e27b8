// The ordered list operations: sort, ordered insertion, removal of
// duplicates, extremes. A recording comparison checks how often and with
// which arguments and aux pointer each operation asks for the order.
#include "list-assertions.h"
#include "list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

struct item {
    int key;
    char tag; // tells equal keys apart
    list_elem link;
};

item *item_of(list_elem *e) { return list_entry(e, item, link); }

// What the comparison saw. `aux` of every call must be `expected_aux`.
struct Recorder {
    void *expected_aux = nullptr;
    long calls = 0;
    long wrong_aux = 0;
    long sentinels = 0; // arguments that were a list's head or tail
    std::vector<std::pair<std::string, std::string>> log; // (a, b) as "2a"
    bool logging = false;
};

Recorder rec;

std::string name_of(list_elem *e)
{
    return std::to_string(item_of(e)->key) + item_of(e)->tag;
}

bool by_key(list_elem *a, list_elem *b, void *aux)
{
    ++rec.calls;
    if (aux != rec.expected_aux)
        ++rec.wrong_aux;
    // A sentinel has exactly one null link (an element not yet linked, as in
    // list_insert_ordered, has two).
    if ((a->prev == nullptr) != (a->next == nullptr) || (b->prev == nullptr) != (b->next == nullptr))
        ++rec.sentinels;
    if (rec.logging)
        rec.log.emplace_back(name_of(a), name_of(b));
    return item_of(a)->key < item_of(b)->key;
}

class Ordered : public ::testing::Test {
protected:
    static constexpr int pool_size = 64;

    void SetUp() override
    {
        rec = Recorder{};
        rec.expected_aux = &aux_token;
        list_init(&l);
        list_init(&dups);
    }

    // Items for keys like {2, 1, 2, 1}; each key's occurrences are tagged
    // a, b, c... in input order.
    void fill(list *target, const std::vector<int> &keys)
    {
        char next_tag[256] = {};
        for (int k : keys) {
            item &it = pool[used++];
            it.key = k;
            it.tag = static_cast<char>('a' + next_tag[k]++);
            list_push_back(target, &it.link);
        }
    }

    // The list as "1a 1b 2a", after checking both directions agree.
    static std::string names(list *target)
    {
        std::string fwd, bwd;
        for (list_elem *e = list_begin(target); e != list_end(target); e = list_next(e)) {
            EXPECT_EQ(e->next->prev, e);
            // Appended piece by piece: `" " + name_of(e)` (a prepend to a
            // temporary) draws GCC 12's false -Wrestrict at -O3.
            if (!fwd.empty())
                fwd += ' ';
            fwd += name_of(e);
        }
        for (list_elem *e = list_rbegin(target); e != list_rend(target); e = list_prev(e))
            bwd = name_of(e) + (bwd.empty() ? "" : " ") + bwd;
        EXPECT_EQ(fwd, bwd);
        return fwd;
    }

    // Calls and aux, checked after each operation.
    void expect_clean_calls()
    {
        EXPECT_EQ(rec.wrong_aux, 0) << "aux not handed through to every call";
        EXPECT_EQ(rec.sentinels, 0) << "a sentinel was handed to less";
    }

    using Log = std::vector<std::pair<std::string, std::string>>;

    int aux_token = 0;
    list l{}, dups{};
    item pool[pool_size]{};
    int used = 0;
};

// --- list_sort ----------------------------------------------------------

struct SortCase {
    const char *name;
    std::vector<int> keys;
    const char *sorted;
    long less_calls; // -1: not fixed
};

void PrintTo(const SortCase &c, std::ostream *os) { *os << c.name; }

class Sort : public Ordered, public ::testing::WithParamInterface<SortCase> {};

TEST_P(Sort, SortsStablyWithTheExpectedComparisons)
{
    const SortCase &c = GetParam();
    fill(&l, c.keys);
    list_sort(&l, by_key, &aux_token);
    EXPECT_EQ(names(&l), c.sorted);
    EXPECT_EQ(list_size(&l), c.keys.size());
    if (c.less_calls >= 0) {
        EXPECT_EQ(rec.calls, c.less_calls);
    }
    expect_clean_calls();
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Sort,
    ::testing::Values(
        SortCase{"Empty", {}, "", 0},
        SortCase{"OneElement", {7}, "7a", 0},
        // Sorted: one pass of n - 1 calls, then n - 1 for the final check.
        SortCase{"SortedTwo", {1, 2}, "1a 2a", 2},
        SortCase{"SortedSix", {1, 2, 3, 4, 5, 6}, "1a 2a 3a 4a 5a 6a", 10},
        SortCase{"SortedWithTies", {1, 1, 2, 2, 2}, "1a 1b 2a 2b 2c", 8},
        SortCase{"AllEqual", {4, 4, 4, 4}, "4a 4b 4c 4d", 6},
        // Three passes over five one-element runs: 6 + 8 + 8 calls, then 4
        // for the final check.
        SortCase{"Descending", {5, 4, 3, 2, 1}, "1a 2a 3a 4a 5a", 26},
        SortCase{"Stability", {2, 1, 2, 1}, "1a 1b 2a 2b", -1},
        SortCase{"TwoRuns", {1, 3, 5, 2, 4, 6}, "1a 2a 3a 4a 5a 6a", -1},
        SortCase{"TwoReversed", {2, 1}, "1a 2a", -1},
        SortCase{"TiesAcrossRuns", {3, 1, 3, 2, 1, 3, 2}, "1a 1b 2a 2b 3a 3b 3c", -1}),
    [](const auto &info) { return std::string(info.param.name); });

// Random inputs of many lengths, with many ties, against std::stable_sort.
TEST_F(Ordered, SortMatchesStableSortOnRandomInput)
{
    std::mt19937 rng(20240611);
    std::vector<item> records(300);
    for (int round = 0; round < 200; ++round) {
        const int n = static_cast<int>(rng() % records.size());
        const int range = 1 + static_cast<int>(rng() % 20);
        list_init(&l);
        std::vector<item *> model;
        for (int i = 0; i < n; ++i) {
            records[i].key = static_cast<int>(rng() % range);
            records[i].tag = 'a';
            list_push_back(&l, &records[i].link);
            model.push_back(&records[i]);
        }
        rec.calls = 0;
        list_sort(&l, by_key, &aux_token);
        std::stable_sort(model.begin(), model.end(),
                         [](const item *x, const item *y) { return x->key < y->key; });
        std::vector<item *> got;
        for (list_elem *e = list_begin(&l); e != list_end(&l); e = list_next(e))
            got.push_back(item_of(e));
        ASSERT_EQ(got, model) << "round " << round << ", " << n << " elements";
        ASSERT_EQ(list_size(&l), static_cast<size_t>(n));
        // A natural merge sort stays within n log n comparisons (plus the
        // sortedness checks, a few walks per pass).
        if (n > 1) {
            EXPECT_LE(rec.calls, 4L * n * (1 + static_cast<long>(std::log2(n))));
        }
    }
    expect_clean_calls();
}

// --- list_insert_ordered -------------------------------------------------

TEST_F(Ordered, InsertOrderedGoesBehindEqualElements)
{
    fill(&l, {1, 2, 3});
    item extra{2, 'x', {nullptr, nullptr}};
    rec.logging = true;
    list_insert_ordered(&l, &extra.link, by_key, &aux_token);
    EXPECT_EQ(names(&l), "1a 2a 2x 3a");
    EXPECT_EQ(rec.log, (Log{{"2x", "1a"}, {"2x", "2a"}, {"2x", "3a"}}));
    expect_clean_calls();
}

TEST_F(Ordered, InsertOrderedInUnsortedListStopsAtFirstGreater)
{
    fill(&l, {3, 1, 2});
    item extra{2, 'x', {nullptr, nullptr}};
    rec.logging = true;
    list_insert_ordered(&l, &extra.link, by_key, &aux_token);
    EXPECT_EQ(names(&l), "2x 3a 1a 2a");
    EXPECT_EQ(rec.log, (Log{{"2x", "3a"}}));
}

TEST_F(Ordered, InsertOrderedAtTheEndsAndIntoEmpty)
{
    item first{5, 'x', {nullptr, nullptr}};
    list_insert_ordered(&l, &first.link, by_key, &aux_token);
    EXPECT_EQ(rec.calls, 0);
    EXPECT_EQ(names(&l), "5x");
    item big{9, 'y', {nullptr, nullptr}}, small{1, 'z', {nullptr, nullptr}};
    list_insert_ordered(&l, &big.link, by_key, &aux_token);
    list_insert_ordered(&l, &small.link, by_key, &aux_token);
    EXPECT_EQ(names(&l), "1z 5x 9y");
    expect_clean_calls();
}

// --- list_unique ---------------------------------------------------------

struct UniqueCase {
    const char *name;
    std::vector<int> keys;
    const char *kept;
    const char *removed;
};

void PrintTo(const UniqueCase &c, std::ostream *os) { *os << c.name; }

class Unique : public Ordered, public ::testing::WithParamInterface<UniqueCase> {};

TEST_P(Unique, KeepsTheFirstOfEachGroupAndCollectsTheRest)
{
    const UniqueCase &c = GetParam();
    fill(&l, c.keys);
    list_unique(&l, &dups, by_key, &aux_token);
    EXPECT_EQ(names(&l), c.kept);
    EXPECT_EQ(names(&dups), c.removed);
    expect_clean_calls();
}

TEST_P(Unique, WithoutDuplicatesListOnlyUnlinks)
{
    const UniqueCase &c = GetParam();
    fill(&l, c.keys);
    list_unique(&l, nullptr, by_key, &aux_token);
    EXPECT_EQ(names(&l), c.kept);
    EXPECT_TRUE(list_empty(&dups));
    expect_clean_calls();
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Unique,
    ::testing::Values(
        UniqueCase{"Empty", {}, "", ""},
        UniqueCase{"One", {1}, "1a", ""},
        UniqueCase{"NoDuplicates", {1, 2, 3}, "1a 2a 3a", ""},
        UniqueCase{"OnlyNeighboursInUnsorted", {1, 1, 2, 1, 1}, "1a 2a 1c", "1b 1d"},
        UniqueCase{"Sorted", {1, 1, 1, 2, 2, 3}, "1a 2a 3a", "1b 1c 2b"},
        UniqueCase{"AllEqual", {4, 4, 4}, "4a", "4b 4c"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Ordered, UniqueAsksBothWaysOnlyWhenTheFirstAnswerIsFalse)
{
    fill(&l, {1, 1, 2});
    rec.logging = true;
    list_unique(&l, &dups, by_key, &aux_token);
    EXPECT_EQ(rec.log, (Log{{"1a", "1b"}, {"1b", "1a"}, {"1a", "2a"}}));
    // Descending neighbours differ through the second question.
    list_init(&l);
    list_init(&dups);
    fill(&l, {3, 2});
    rec.log.clear();
    list_unique(&l, &dups, by_key, &aux_token);
    EXPECT_EQ(rec.log, (Log{{"3a", "2a"}, {"2a", "3a"}}));
    EXPECT_EQ(names(&l), "3a 2a");
}

TEST_F(Ordered, UniqueAfterSortKeepsTheFirstComer)
{
    fill(&l, {2, 1, 2, 3, 1});
    list_sort(&l, by_key, &aux_token);
    list_unique(&l, &dups, by_key, &aux_token);
    EXPECT_EQ(names(&l), "1a 2a 3a");
    EXPECT_EQ(names(&dups), "1b 2b");
    expect_clean_calls();
}

// --- list_max, list_min --------------------------------------------------

TEST_F(Ordered, MaxAndMinReturnTheFirstOfEqualExtremes)
{
    fill(&l, {1, 3, 2, 3});
    rec.logging = true;
    EXPECT_EQ(name_of(list_max(&l, by_key, &aux_token)), "3a");
    EXPECT_EQ(rec.log, (Log{{"1a", "3a"}, {"3a", "2a"}, {"3a", "3b"}}));

    list_init(&l);
    fill(&l, {2, 1, 3, 1});
    rec.log.clear();
    EXPECT_EQ(name_of(list_min(&l, by_key, &aux_token)), "1a");
    EXPECT_EQ(rec.log, (Log{{"1a", "2a"}, {"3a", "1a"}, {"1b", "1a"}}));
    expect_clean_calls();
}

TEST_F(Ordered, MaxAndMinOfEmptyAndSingleListsAskNothing)
{
    EXPECT_EQ(list_max(&l, by_key, &aux_token), list_end(&l));
    EXPECT_EQ(list_min(&l, by_key, &aux_token), list_end(&l));
    fill(&l, {4});
    EXPECT_EQ(list_max(&l, by_key, &aux_token), list_begin(&l));
    EXPECT_EQ(list_min(&l, by_key, &aux_token), list_begin(&l));
    list_unique(&l, &dups, by_key, &aux_token);
    list_sort(&l, by_key, &aux_token);
    EXPECT_EQ(rec.calls, 0);
    EXPECT_EQ(names(&l), "4a");
}

TEST_F(Ordered, NullAuxIsHandedThroughToo)
{
    fill(&l, {3, 1, 2});
    rec.expected_aux = nullptr;
    list_sort(&l, by_key, nullptr);
    list_max(&l, by_key, nullptr);
    EXPECT_GT(rec.calls, 0);
    expect_clean_calls();
}

// --- Assertions -----------------------------------------------------------

using testing_support::reported_by;

// Answers from a script, ignoring the elements: an inconsistent order.
bool scripted(list_elem *, list_elem *, void *aux)
{
    auto *answers = static_cast<std::vector<bool> *>(aux);
    bool answer = answers->front();
    answers->erase(answers->begin());
    return answer;
}

TEST_F(Ordered, NullArgumentsEndTheProcessNamingTheOperation)
{
    item extra{1, 'x', {nullptr, nullptr}};
    fill(&l, {2, 1});
    EXPECT_DEATH(list_sort(nullptr, by_key, nullptr), reported_by("list_sort", "list != nullptr"));
    EXPECT_DEATH(list_sort(&l, nullptr, nullptr), reported_by("list_sort", "less != nullptr"));
    EXPECT_DEATH(list_insert_ordered(nullptr, &extra.link, by_key, nullptr),
                 reported_by("list_insert_ordered", "list != nullptr"));
    EXPECT_DEATH(list_insert_ordered(&l, nullptr, by_key, nullptr),
                 reported_by("list_insert_ordered", "elem != nullptr"));
    EXPECT_DEATH(list_insert_ordered(&l, &extra.link, nullptr, nullptr),
                 reported_by("list_insert_ordered", "less != nullptr"));
    EXPECT_DEATH(list_unique(nullptr, &dups, by_key, nullptr),
                 reported_by("list_unique", "list != nullptr"));
    EXPECT_DEATH(list_unique(&l, &dups, nullptr, nullptr),
                 reported_by("list_unique", "less != nullptr"));
    // No assertion of their own: the null list is caught by list_begin.
    EXPECT_DEATH(list_max(nullptr, by_key, nullptr), reported_by("list_begin", "list != nullptr"));
    EXPECT_DEATH(list_min(nullptr, by_key, nullptr), reported_by("list_begin", "list != nullptr"));
}

TEST_F(Ordered, InconsistentOrderIsCaughtByTheMergeCheck)
{
    // Run search on 3 elements: "not less", then "less" ends the run [x, y];
    // the merge's own check of that run then hears "less" for the same pair.
    fill(&l, {1, 2, 3});
    std::vector<bool> answers{false, true, true};
    EXPECT_DEATH(list_sort(&l, scripted, &answers),
                 reported_by("inplace_merge", "is_sorted(a0, a1b0, less, aux)"));
}

TEST_F(Ordered, InconsistentOrderIsCaughtByTheFinalCheck)
{
    // Two elements found to be one run, then "less" in the final walk.
    fill(&l, {1, 2});
    std::vector<bool> answers{false, true};
    EXPECT_DEATH(list_sort(&l, scripted, &answers),
                 reported_by("list_sort", "is_sorted(list_begin(list), list_end(list), less, aux)"));
}

} // namespace
