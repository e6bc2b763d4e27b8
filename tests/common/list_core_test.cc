// The list core through the plug-in's exported interface: traversal,
// insertion, removal, splicing, reversal, and the assertions that guard them.
#include "list-assertions.h"
#include "list.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "process.h"

namespace {

// Each item carries its list_elem inside itself, so the lists under test link storage that the
// tests own and allocate nothing per element. The tests name elements by key, turn a key into a
// link address to build or edit a list, and turn links back into keys to compare the order.
// Because the link is not the first member, converting it back needs a real offset subtraction.
struct item {
    int key;
    list_elem link;
};

// A list over a fixed pool of items whose keys are their indices.
class ListFixture : public ::testing::Test {
protected:
    // Keys double as array indices, so a test may use 0 to 15 and nothing beyond. The same number
    // bounds the walks in keys(): a sound list cannot hold more elements than the pool has.
    static constexpr int pool_size = 16;

    void SetUp() override
    {
        list_init(&a);
        list_init(&b);
        // Null links put each item in the never-linked state, and storing i as the key makes
        // items[k].key equal k, which elem() and key_of() rely on to be inverses.
        for (int i = 0; i < pool_size; ++i)
            items[i] = item{i, {nullptr, nullptr}};
    }

    // Appends the items with the given keys.
    void fill(list *l, const std::vector<int> &keys)
    {
        // A key must not be repeated here or already be in a list: an item has a single link, so a
        // second insertion would overwrite the first and corrupt the chain.
        for (int k : keys)
            list_push_back(l, &items[k].link);
    }

    list_elem *elem(int key) { return &items[key].link; }

    // Valid for links inside an item. The head and tail sentinels live in the list object itself,
    // so passing one would compute the address of an item that does not exist.
    static int key_of(list_elem *e) { return list_entry(e, item, link)->key; }

    // The keys walked forward, after checking that every link has its partner
    // and that the backward walk is the exact mirror of the forward one.
    static std::vector<int> keys(list *l)
    {
        std::vector<int> fwd, bwd;
        // These checks are EXPECT rather than ASSERT because ASSERT returns from the function
        // without a value, which googletest allows in void functions alone.
        EXPECT_EQ(l->head.prev, nullptr);
        EXPECT_EQ(l->tail.next, nullptr);
        for (list_elem *e = list_begin(l); e != list_end(l); e = list_next(e)) {
            // Checking both neighbours of each element also covers the sentinels: for the first
            // element e->prev is the head, for the last e->next is the tail.
            EXPECT_EQ(e->next->prev, e) << "broken prev link after key " << key_of(e);
            EXPECT_EQ(e->prev->next, e) << "broken next link before key " << key_of(e);
            fwd.push_back(key_of(e));
            // The seventeenth element can only be a repeat, so the walk stops there instead of
            // running forever.
            if (fwd.size() > size_t{pool_size})
                break; // a cycle
        }
        for (list_elem *e = list_rbegin(l); e != list_rend(l); e = list_prev(e)) {
            // Inserting at the front undoes the reversal of the backward walk: visiting 3, 2, 1
            // builds {1, 2, 3}, which can be compared with fwd directly.
            bwd.insert(bwd.begin(), key_of(e));
            if (bwd.size() > size_t{pool_size})
                break;
        }
        EXPECT_EQ(fwd, bwd) << "forward and backward walks disagree";
        if (fwd.size() > size_t{pool_size} || bwd.size() > size_t{pool_size}) {
            ADD_FAILURE() << "the list has a cycle";
            return fwd; // list_size would not end
        }
        // list_size and list_empty are checked against an independent count on each call, so the
        // tests that use keys() exercise them as well.
        EXPECT_EQ(list_size(l), fwd.size());
        EXPECT_EQ(list_empty(l), fwd.empty());
        return fwd;
    }

    // SetUp must initialise both lists before use, since the zeroed sentinels do not yet point at
    // each other. The elements at the ends hold addresses of these sentinels, so a filled list
    // cannot be copied or moved.
    list a{}, b{};
    item items[pool_size]{};
};

using Keys = std::vector<int>;

TEST_F(ListFixture, NewListIsEmptyWithSentinelsFacingEachOther)
{
    EXPECT_TRUE(list_empty(&a));
    EXPECT_EQ(list_size(&a), 0u);
    EXPECT_EQ(list_begin(&a), list_end(&a));
    EXPECT_EQ(list_end(&a), &a.tail);
    EXPECT_EQ(list_rbegin(&a), list_rend(&a));
    EXPECT_EQ(list_rend(&a), &a.head);
    EXPECT_EQ(list_head(&a), list_rend(&a));
    EXPECT_EQ(list_tail(&a), list_end(&a));
    EXPECT_EQ(a.head.prev, nullptr);
    EXPECT_EQ(a.head.next, &a.tail);
    EXPECT_EQ(a.tail.prev, &a.head);
    EXPECT_EQ(a.tail.next, nullptr);
    // Walks that start on a sentinel.
    EXPECT_EQ(list_next(list_head(&a)), list_end(&a));
    EXPECT_EQ(list_prev(list_tail(&a)), list_rend(&a));
}

TEST_F(ListFixture, StepsReachTheSentinelsAtBothEnds)
{
    fill(&a, {1, 2, 3});
    EXPECT_EQ(list_next(list_head(&a)), elem(1));
    EXPECT_EQ(list_prev(list_tail(&a)), elem(3));
    EXPECT_EQ(list_next(elem(3)), list_end(&a));
    EXPECT_EQ(list_prev(elem(1)), list_rend(&a));
    EXPECT_EQ(list_front(&a), elem(1));
    EXPECT_EQ(list_back(&a), elem(3));
    EXPECT_EQ(list_begin(&a), elem(1));
    EXPECT_EQ(list_rbegin(&a), elem(3));
    EXPECT_EQ(keys(&a), (Keys{1, 2, 3}));
}

TEST_F(ListFixture, InsertLinksInFrontOfTheGivenElement)
{
    fill(&a, {1, 3});
    // The position comes first and the new element second: 2 goes in front of 3, giving 1, 2, 3.
    list_insert(elem(3), elem(2));
    EXPECT_EQ(keys(&a), (Keys{1, 2, 3}));
    list_insert(list_end(&a), elem(4)); // before the tail: appends
    list_insert(list_begin(&a), elem(0));
    EXPECT_EQ(keys(&a), (Keys{0, 1, 2, 3, 4}));
    list_push_front(&a, elem(5));
    list_push_back(&a, elem(6));
    EXPECT_EQ(keys(&a), (Keys{5, 0, 1, 2, 3, 4, 6}));
}

// An element's old links are overwritten without being read or followed:
// inserting an element that still names members of another list leaves that
// list alone.
TEST_F(ListFixture, InsertIgnoresTheElementsStaleLinks)
{
    fill(&b, {7, 8, 9});
    // Item 1 claims 7 and 9 as neighbours while 8 really sits between them. An insertion that
    // first unlinked the element would write into 7 and 9 and break b's chain, which the last
    // check would show.
    items[1].link = {elem(7), elem(9)};
    list_push_back(&a, elem(1));
    items[2].link = {&b.head, &b.tail};
    list_push_front(&a, elem(2));
    EXPECT_EQ(keys(&a), (Keys{2, 1}));
    EXPECT_EQ(keys(&b), (Keys{7, 8, 9}));
}

TEST_F(ListFixture, RemoveJoinsTheNeighboursAndKeepsTheRemovedLinks)
{
    fill(&a, {1, 2, 3});
    // The return value is the element that followed the removed one, so a loop can remove while
    // walking without reading the removed link.
    EXPECT_EQ(list_remove(elem(2)), elem(3));
    EXPECT_EQ(keys(&a), (Keys{1, 3}));
    EXPECT_EQ(items[2].link.prev, elem(1));
    EXPECT_EQ(items[2].link.next, elem(3));
    // With 2 gone, 3 is the last element, so its follower is the tail sentinel. The same then
    // holds for 1, which is alone.
    EXPECT_EQ(list_remove(elem(3)), list_end(&a));
    EXPECT_EQ(list_remove(elem(1)), list_end(&a));
    EXPECT_TRUE(list_empty(&a));
    EXPECT_EQ(keys(&a), Keys{});
    // The last one removed still names the sentinels.
    EXPECT_EQ(items[1].link.prev, &a.head);
    EXPECT_EQ(items[1].link.next, &a.tail);
}

TEST_F(ListFixture, PopsReturnWhatFrontAndBackShowed)
{
    fill(&a, {1, 2, 3, 4});
    list_elem *front = list_front(&a);
    EXPECT_EQ(list_pop_front(&a), front);
    EXPECT_EQ(keys(&a), (Keys{2, 3, 4}));
    list_elem *back = list_back(&a);
    EXPECT_EQ(list_pop_back(&a), back);
    EXPECT_EQ(keys(&a), (Keys{2, 3}));
    // Two elements remain, and taking one from each end checks that the list shrinks to empty
    // correctly from both sides.
    EXPECT_EQ(list_pop_back(&a), elem(3));
    EXPECT_EQ(list_pop_front(&a), elem(2));
    EXPECT_TRUE(list_empty(&a));
}

TEST_F(ListFixture, InitForgetsElementsWithoutTouchingThem)
{
    fill(&a, {1, 2});
    // A second list_init rewrites the sentinels alone. The items keep links into a list that no
    // longer contains them, so those links say nothing about membership.
    list_init(&a);
    EXPECT_EQ(keys(&a), Keys{});
    EXPECT_EQ(items[1].link.prev, &a.head);
    EXPECT_EQ(items[1].link.next, elem(2));
    EXPECT_EQ(items[2].link.next, &a.tail);
}

// Splices over a = 1..5 and b = 10, 11. Positions are keys; 0 stands for the
// end of the list named by `into_b` (before) or of a (last).
struct SpliceCase {
    const char *name;
    bool into_b;
    // The range is half-open: first moves, last does not. Zero can stand for the end because the
    // splice lists hold keys 1 to 5, 10 and 11, never 0.
    int before, first, last;
    Keys want_a, want_b;
};

// Googletest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it, a failure would print the parameter as raw bytes.
void PrintTo(const SpliceCase &c, std::ostream *os) { *os << c.name; }

class Splice : public ListFixture, public ::testing::WithParamInterface<SpliceCase> {};

TEST_P(Splice, MovesTheRangeInOrder)
{
    const SpliceCase &c = GetParam();
    fill(&a, {1, 2, 3, 4, 5});
    fill(&b, {10, 11});
    list *dest = c.into_b ? &b : &a;
    // The end used for before depends on the destination list, whereas last belongs to a in every
    // case, since the range is always taken from there.
    list_elem *before = c.before ? elem(c.before) : list_end(dest);
    list_elem *last = c.last ? elem(c.last) : list_end(&a);
    list_splice(before, elem(c.first), last);
    EXPECT_EQ(keys(&a), c.want_a);
    EXPECT_EQ(keys(&b), c.want_b);
}

// In MiddleToTheEnd, first 2 and last 4 select 2 and 3, which go before the tail: 1, 4, 5, 2, 3.
// TailRangeBackwards reaches the same order by moving 4 and 5 in front of 2. In BeforeEqualsLast
// the range 2, 3 already stands before 4, so nothing may change. The names become part of the test
// names and must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Ranges, Splice,
    ::testing::Values(
        SpliceCase{"EmptyRange", false, 1, 3, 3, {1, 2, 3, 4, 5}, {10, 11}},
        SpliceCase{"BeforeEqualsLast", false, 4, 2, 4, {1, 2, 3, 4, 5}, {10, 11}},
        SpliceCase{"OneElementToTheFront", false, 1, 4, 5, {4, 1, 2, 3, 5}, {10, 11}},
        SpliceCase{"MiddleToTheEnd", false, 0, 2, 4, {1, 4, 5, 2, 3}, {10, 11}},
        SpliceCase{"TailRangeBackwards", false, 2, 4, 0, {1, 4, 5, 2, 3}, {10, 11}},
        SpliceCase{"FrontRangeForwards", false, 5, 1, 3, {3, 4, 1, 2, 5}, {10, 11}},
        SpliceCase{"AcrossIntoTheMiddle", true, 11, 2, 4, {1, 4, 5}, {10, 2, 3, 11}},
        SpliceCase{"AcrossToTheFront", true, 10, 5, 0, {1, 2, 3, 4}, {5, 10, 11}},
        SpliceCase{"WholeListAppended", true, 0, 1, 0, {}, {10, 11, 1, 2, 3, 4, 5}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ListFixture, SpliceIntoAnEmptyListAndBack)
{
    fill(&a, {1, 2, 3});
    // In an empty list the tail is the one valid insertion point. Moving everything back
    // afterwards shows that the emptied source was left with its sentinels properly joined.
    list_splice(list_end(&b), list_begin(&a), list_end(&a));
    EXPECT_EQ(keys(&a), Keys{});
    EXPECT_EQ(keys(&b), (Keys{1, 2, 3}));
    list_splice(list_end(&a), list_begin(&b), list_end(&b));
    EXPECT_EQ(keys(&a), (Keys{1, 2, 3}));
    EXPECT_EQ(keys(&b), Keys{});
}

class Reverse : public ListFixture, public ::testing::WithParamInterface<int> {};

TEST_P(Reverse, TurnsTheOrderAndTwiceRestoresIt)
{
    Keys in;
    for (int k = 1; k <= GetParam(); ++k)
        in.push_back(k);
    fill(&a, in);
    list_reverse(&a);
    EXPECT_EQ(keys(&a), Keys(in.rbegin(), in.rend()));
    // Length 0 has no ends to compare, and list_front or list_back on an empty list would fail
    // their own assertion.
    if (!in.empty()) {
        EXPECT_EQ(list_front(&a), elem(in.back()));
        EXPECT_EQ(list_back(&a), elem(in.front()));
    }
    list_reverse(&a);
    EXPECT_EQ(keys(&a), in);
    // Still a working list afterwards.
    list_push_back(&a, elem(15));
    // Keys 14 and 15 are clear of the 1 to 5 used for the lengths. For length 2 the result is 14,
    // 1, 2, 15.
    list_push_front(&a, elem(14));
    in.push_back(15);
    in.insert(in.begin(), 14);
    EXPECT_EQ(keys(&a), in);
}

INSTANTIATE_TEST_SUITE_P(Lengths, Reverse, ::testing::Values(0, 1, 2, 3, 5),
                         [](const auto &info) { return "Length" + std::to_string(info.param); });

// The members of different sizes put both links at non-zero, unequal offsets: 8 and 32 on x86-64,
// where padding follows tag.
struct outer {
    double weight;
    list_elem first_link;
    char tag;
    list_elem second_link;
};

TEST(ListEntry, MatchesOffsetArithmeticForEveryMember)
{
    outer r{};
    outer *by_first = list_entry(&r.first_link, outer, first_link);
    outer *by_second = list_entry(&r.second_link, outer, second_link);
    EXPECT_EQ(by_first, &r);
    EXPECT_EQ(by_second, &r);
    EXPECT_EQ(reinterpret_cast<char *>(by_second),
              reinterpret_cast<char *>(&r.second_link) - offsetof(outer, second_link));
    // Guards the test itself: at offset 0 a list_entry that merely cast the pointer would pass
    // too.
    EXPECT_NE(offsetof(outer, second_link), 0u);
}

TEST(ListHeader, CompilesAndWorksAsC)
{
    // The check runs as a separate program, and its standard error is attached to the failure
    // message because its own output is not otherwise shown.
    auto result = testing_support::run({testing_support::program("list_header_c")});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
}

// --- Assertions -----------------------------------------------------------

using testing_support::reported_by;

// The function field names where the assertion fires, which may be a callee of the one the action
// calls: popping from an empty list is reported by list_front or list_back.
struct DeathCase {
    const char *name;
    std::function<void(list *, list_elem *)> action; // a list of items 1, 2, 3
    const char *function;
    const char *expression;
};

void PrintTo(const DeathCase &c, std::ostream *os) { *os << c.name; }

// Runs the case on a list of items 1, 2, 3 and an item that was never linked.
void run_case(const DeathCase &c)
{
    list l;
    // Zeroing leaves it[0] with null links, which makes it the never-linked element. Items 1 to 3
    // are linked below, so index and key agree.
    item it[4] = {};
    list_init(&l);
    for (int i = 1; i <= 3; ++i) {
        it[i].key = i;
        list_push_back(&l, &it[i].link);
    }
    c.action(&l, &it[0].link);
}

class CoreAssertion : public ::testing::TestWithParam<DeathCase> {};

TEST_P(CoreAssertion, EndsTheProcessNamingTheFunction)
{
    const DeathCase &c = GetParam();
    // The case runs in a child process, so its list and the abort never touch the test process.
    // The test fails if the action returns normally or if standard error does not match.
    EXPECT_DEATH(run_case(c), reported_by(c.function, c.expression));
}

// Counts from 1: at(l, 2) takes one step from the beginning. With three items, n may be 1 to 3 for
// an element; 4 gives the tail, and a larger n trips list_next.
list_elem *at(list *l, int n)
{
    list_elem *e = list_begin(l);
    while (n-- > 1)
        e = list_next(e);
    return e;
}

// The splice cases depend on the order of the checks. An empty range still has its position
// checked. With last on the head, stepping back from it fails in list_prev. With first 2 and last
// 1, that step lands on the head, so is_interior(last) fails although element 1 itself is
// interior. The OfEmpty cases call list_init again to drop the three items.
INSTANTIATE_TEST_SUITE_P(
    Preconditions, CoreAssertion,
    ::testing::Values(
        DeathCase{"InitNull", [](list *, list_elem *) { list_init(nullptr); },
                  "list_init", "list != nullptr"},
        DeathCase{"BeginNull", [](list *, list_elem *) { list_begin(nullptr); },
                  "list_begin", "list != nullptr"},
        DeathCase{"EndNull", [](list *, list_elem *) { list_end(nullptr); },
                  "list_end", "list != nullptr"},
        DeathCase{"RbeginNull", [](list *, list_elem *) { list_rbegin(nullptr); },
                  "list_rbegin", "list != nullptr"},
        DeathCase{"RendNull", [](list *, list_elem *) { list_rend(nullptr); },
                  "list_rend", "list != nullptr"},
        DeathCase{"HeadNull", [](list *, list_elem *) { list_head(nullptr); },
                  "list_head", "list != nullptr"},
        DeathCase{"TailNull", [](list *, list_elem *) { list_tail(nullptr); },
                  "list_tail", "list != nullptr"},
        DeathCase{"NextFromTail", [](list *l, list_elem *) { list_next(list_end(l)); },
                  "list_next", "is_head(elem) || is_interior(elem)"},
        DeathCase{"NextNull", [](list *, list_elem *) { list_next(nullptr); },
                  "list_next", "is_head(elem) || is_interior(elem)"},
        DeathCase{"NextNeverLinked", [](list *, list_elem *loose) { list_next(loose); },
                  "list_next", "is_head(elem) || is_interior(elem)"},
        DeathCase{"PrevFromHead", [](list *l, list_elem *) { list_prev(list_rend(l)); },
                  "list_prev", "is_interior(elem) || is_tail(elem)"},
        DeathCase{"PrevNeverLinked", [](list *, list_elem *loose) { list_prev(loose); },
                  "list_prev", "is_interior(elem) || is_tail(elem)"},
        DeathCase{"InsertBeforeHead",
                  [](list *l, list_elem *loose) { list_insert(list_head(l), loose); },
                  "list_insert", "is_interior(before) || is_tail(before)"},
        DeathCase{"InsertBeforeNull",
                  [](list *, list_elem *loose) { list_insert(nullptr, loose); },
                  "list_insert", "is_interior(before) || is_tail(before)"},
        DeathCase{"InsertNullElem", [](list *l, list_elem *) { list_insert(list_end(l), nullptr); },
                  "list_insert", "elem != nullptr"},
        DeathCase{"SpliceEmptyRangeBeforeHead",
                  [](list *l, list_elem *) { list_splice(list_head(l), at(l, 2), at(l, 2)); },
                  "list_splice", "is_interior(before) || is_tail(before)"},
        DeathCase{"SpliceEmptyRangeBeforeNull",
                  [](list *l, list_elem *) { list_splice(nullptr, at(l, 1), at(l, 1)); },
                  "list_splice", "is_interior(before) || is_tail(before)"},
        DeathCase{"SpliceLastIsHead",
                  [](list *l, list_elem *) { list_splice(list_end(l), at(l, 1), list_head(l)); },
                  "list_prev", "is_interior(elem) || is_tail(elem)"},
        DeathCase{"SpliceFirstIsHead",
                  [](list *l, list_elem *) { list_splice(list_end(l), list_head(l), at(l, 2)); },
                  "list_splice", "is_interior(first)"},
        DeathCase{"SpliceRangeEndsOnHead",
                  [](list *l, list_elem *) { list_splice(list_end(l), at(l, 2), at(l, 1)); },
                  "list_splice", "is_interior(last)"},
        DeathCase{"RemoveHead", [](list *l, list_elem *) { list_remove(list_head(l)); },
                  "list_remove", "is_interior(elem)"},
        DeathCase{"RemoveTail", [](list *l, list_elem *) { list_remove(list_tail(l)); },
                  "list_remove", "is_interior(elem)"},
        DeathCase{"RemoveNull", [](list *, list_elem *) { list_remove(nullptr); },
                  "list_remove", "is_interior(elem)"},
        DeathCase{"FrontOfEmpty", [](list *l, list_elem *) { list_init(l); list_front(l); },
                  "list_front", "!list_empty(list)"},
        DeathCase{"BackOfEmpty", [](list *l, list_elem *) { list_init(l); list_back(l); },
                  "list_back", "!list_empty(list)"},
        DeathCase{"PopFrontOfEmpty", [](list *l, list_elem *) { list_init(l); list_pop_front(l); },
                  "list_front", "!list_empty(list)"},
        DeathCase{"PopBackOfEmpty", [](list *l, list_elem *) { list_init(l); list_pop_back(l); },
                  "list_back", "!list_empty(list)"},
        DeathCase{"FrontNull", [](list *, list_elem *) { list_front(nullptr); },
                  "list_begin", "list != nullptr"},
        DeathCase{"PopBackNull", [](list *, list_elem *) { list_pop_back(nullptr); },
                  "list_begin", "list != nullptr"},
        DeathCase{"PushFrontNullList",
                  [](list *, list_elem *loose) { list_push_front(nullptr, loose); },
                  "list_begin", "list != nullptr"},
        DeathCase{"PushBackNullList",
                  [](list *, list_elem *loose) { list_push_back(nullptr, loose); },
                  "list_end", "list != nullptr"},
        DeathCase{"PushBackNullElem", [](list *l, list_elem *) { list_push_back(l, nullptr); },
                  "list_insert", "elem != nullptr"},
        DeathCase{"SizeNull", [](list *, list_elem *) { list_size(nullptr); },
                  "list_begin", "list != nullptr"},
        DeathCase{"EmptyNull", [](list *, list_elem *) { list_empty(nullptr); },
                  "list_begin", "list != nullptr"},
        DeathCase{"ReverseNull", [](list *, list_elem *) { list_reverse(nullptr); },
                  "list_begin", "list != nullptr"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
