// Randomized model test: the same random operations on two lists and on two
// std::lists of record ids; after every step the lists must read the same as
// the models in both directions and report the same size.
#include "list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One pool entry. Its id equals its index in the pool, so a model can hold plain ints and still
// reach the record, and list_entry gets back from the embedded link to the record around it.
struct record {
    int id;
    int key;
    list_elem link;
};

// Strict order on key alone, so records with equal keys are less in neither direction. aux is
// written through as a long counter, so a caller has to pass the address of one.
bool by_key(list_elem *a, list_elem *b, void *aux)
{
    ++*static_cast<long *>(aux);
    return list_entry(a, record, link)->key < list_entry(b, record, link)->key;
}

constexpr int pool_size = 48;
constexpr int key_range = 8; // small, for plenty of ties and duplicates

// Keeps two lists and two models in step. Each id is in exactly one place between steps: free_,
// models_[0] or models_[1]. An operation that moves an element in a list has to move its id in the
// same way, or a later step would link a record that is still in use.
class Model {
public:
    explicit Model(uint32_t seed) : rng_(seed)
    {
        for (int i = 0; i < pool_size; ++i) {
            pool_[i].id = i;
            pool_[i].key = 0;
            free_.push_back(i);
        }
        list_init(&lists_[0]);
        list_init(&lists_[1]);
    }

    // One random operation; returns its description.
    std::string step()
    {
        const int which = pick(2);
        list *l = &lists_[which];
        std::list<int> &m = models_[which];
        std::ostringstream what;
        // Values 0 and 1 share the push case and 11 lands in default, so a push is drawn twice as
        // often as any other operation.
        switch (pick(12)) {
        case 0:
        case 1: { // push front / back
            if (free_.empty())
                return "skip";
            const int id = take_free();
            if (pick(2)) {
                list_push_front(l, &pool_[id].link);
                m.push_front(id);
                what << "push_front " << id;
            } else {
                list_push_back(l, &pool_[id].link);
                m.push_back(id);
                what << "push_back " << id;
            }
            break;
        }
        case 2: { // insert before any position, the end included
            if (free_.empty())
                return "skip";
            const int id = take_free();
            const int pos = pick(static_cast<int>(m.size()) + 1);
            list_insert(elem_at(l, pos), &pool_[id].link);
            m.insert(std::next(m.begin(), pos), id);
            what << "insert " << id << " at " << pos;
            break;
        }
        case 3: { // remove, or pop at either end
            if (m.empty())
                return "skip";
            const int mode = pick(3);
            int id;
            if (mode == 0) {
                // The id is read from the list and compared with the model before the model drops
                // its own end. EXPECT_EQ does not return, so a mismatch is only recorded here and
                // the test body stops after the step.
                id = entry(list_pop_front(l))->id;
                EXPECT_EQ(id, m.front());
                m.pop_front();
            } else if (mode == 1) {
                id = entry(list_pop_back(l))->id;
                EXPECT_EQ(id, m.back());
                m.pop_back();
            } else {
                const int pos = pick(static_cast<int>(m.size()));
                list_elem *e = elem_at(l, pos);
                // The returned element has to be the successor of the removed one.
                // std::list::erase gives the same position in the model, with its end mapped to
                // list_end.
                list_elem *after = list_remove(e);
                auto it = m.erase(std::next(m.begin(), pos));
                EXPECT_EQ(after, it == m.end() ? list_end(l) : &pool_[*it].link);
                id = entry(e)->id;
            }
            free_.push_back(id);
            what << "remove mode " << mode << " id " << id;
            break;
        }
        case 4: { // splice a range within one list, before outside it
            const int n = static_cast<int>(m.size());
            const int first = pick(n + 1);
            const int last = first + pick(n - first + 1);
            int before;
            // An empty range may go before any position. For a non-empty one the target must lie
            // outside [first, last), as std::list::splice requires.
            if (first == last) {
                before = pick(n + 1);
            } else {
                // [0, first) or [last, n]
                const int choices = first + (n - last + 1);
                // Maps one draw onto the two allowed stretches. With n = 5, first = 1, last = 3
                // there are 1 + 3 = 4 choices: c = 0 gives position 0, and c = 1, 2, 3 give 3, 4,
                // 5.
                const int c = pick(choices);
                before = c < first ? c : last + (c - first);
            }
            // All three positions are resolved before the splice, because relinking changes which
            // element a position refers to.
            list_elem *b = elem_at(l, before), *f = elem_at(l, first), *e = elem_at(l, last);
            list_splice(b, f, e);
            m.splice(std::next(m.begin(), before), m, std::next(m.begin(), first),
                     std::next(m.begin(), last));
            what << "splice [" << first << "," << last << ") before " << before;
            break;
        }
        case 5: { // splice a range into the other list
            const int other = 1 - which;
            std::list<int> &om = models_[other];
            const int n = static_cast<int>(om.size());
            // If the other list is empty, both draws give 0 and the range is list_end to list_end,
            // so the empty splice is exercised too.
            const int first = pick(n + 1);
            const int last = first + pick(n - first + 1);
            const int before = pick(static_cast<int>(m.size()) + 1);
            list_splice(elem_at(l, before), elem_at(&lists_[other], first),
                        elem_at(&lists_[other], last));
            m.splice(std::next(m.begin(), before), om, std::next(om.begin(), first),
                     std::next(om.begin(), last));
            what << "splice other [" << first << "," << last << ") before " << before;
            break;
        }
        case 6:
            list_reverse(l);
            m.reverse();
            what << "reverse";
            break;
        case 7:
            list_sort(l, by_key, &calls_);
            // std::list::sort is stable and the models compare ids, so list_sort must also keep
            // equal keys in their earlier order to match.
            m.sort([this](int x, int y) { return pool_[x].key < pool_[y].key; });
            what << "sort";
            break;
        case 8: { // insert_ordered, into a sorted or an unsorted list
            if (free_.empty())
                return "skip";
            const int id = take_free();
            list_insert_ordered(l, &pool_[id].link, by_key, &calls_);
            // A linear search for the first strictly greater key, since the list may be unsorted.
            // A new key 2 put into keys 2 5 2 lands before the 5, behind the equal element in
            // front of it.
            auto it = std::find_if(m.begin(), m.end(),
                                   [&](int x) { return pool_[id].key < pool_[x].key; });
            m.insert(it, id);
            what << "insert_ordered " << id << " key " << pool_[id].key;
            break;
        }
        case 9: { // unique, its duplicates to the other list or dropped
            const bool keep = pick(2);
            list *dups = keep ? &lists_[1 - which] : nullptr;
            list_unique(l, dups, by_key, &calls_);
            std::list<int> kept;
            for (int id : m) {
                // Compares with the last kept element only, so keys 3 3 1 3 become 3 1 3.
                // Collected duplicates go to the back of the other model in the order they are
                // met.
                if (!kept.empty() && pool_[kept.back()].key == pool_[id].key) {
                    if (keep)
                        models_[1 - which].push_back(id);
                    else
                        free_.push_back(id);
                } else {
                    kept.push_back(id);
                }
            }
            m = kept;
            what << "unique " << (keep ? "collecting" : "dropping");
            break;
        }
        case 10: { // extremes
            list_elem *mx = list_max(l, by_key, &calls_);
            list_elem *mn = list_min(l, by_key, &calls_);
            auto key_less = [this](int x, int y) { return pool_[x].key < pool_[y].key; };
            // The empty case is split off because the std algorithms would return end(), which
            // must not be dereferenced.
            if (m.empty()) {
                EXPECT_EQ(mx, list_end(l));
                EXPECT_EQ(mn, list_end(l));
            } else {
                // std::max_element gives the first of equal greatest as well.
                EXPECT_EQ(entry(mx)->id, *std::max_element(m.begin(), m.end(), key_less));
                EXPECT_EQ(entry(mn)->id, *std::min_element(m.begin(), m.end(), key_less));
            }
            what << "max/min";
            break;
        }
        default: { // re-key some element, to unsort the list
            if (m.empty())
                return "skip";
            const int id = *std::next(m.begin(), pick(static_cast<int>(m.size())));
            // The element stays where it is. Models hold only ids and look keys up in pool_, so
            // both sides see the new key at once.
            pool_[id].key = pick(key_range);
            what << "rekey " << id;
            break;
        }
        }
        return what.str();
    }

    // Both lists against their models, in both directions.
    void check()
    {
        for (int w = 0; w < 2; ++w) {
            list *l = &lists_[w];
            std::vector<int> fwd, bwd;
            // The two lists share pool_size records, so a sound walk collects at most 48 ids.
            // Reaching 49 ends the loop and marks a cycle.
            for (list_elem *e = list_begin(l); e != list_end(l) && fwd.size() <= pool_size;
                 e = list_next(e))
                fwd.push_back(entry(e)->id);
            for (list_elem *e = list_rbegin(l); e != list_rend(l) && bwd.size() <= pool_size;
                 e = list_prev(e))
                bwd.push_back(entry(e)->id);
            const std::vector<int> want(models_[w].begin(), models_[w].end());
            if (fwd.size() > pool_size || bwd.size() > pool_size) {
                ADD_FAILURE() << "list " << w << " has a cycle";
                return; // list_size would not end
            }
            EXPECT_EQ(fwd, want) << "list " << w << " forward";
            EXPECT_EQ(bwd, std::vector<int>(want.rbegin(), want.rend())) << "list " << w << " backward";
            EXPECT_EQ(list_size(l), want.size()) << "list " << w;
            EXPECT_EQ(list_empty(l), want.empty()) << "list " << w;
        }
    }

    long calls() const { return calls_; }

private:
    // Gives 0 to n - 1, or 0 without using a draw if n is not positive. Plain modulo on mt19937
    // output keeps the sequence for a seed the same across standard libraries, which the std
    // distributions do not promise.
    int pick(int n) { return n <= 0 ? 0 : static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

    // Needs a non-empty free_, which callers check first. The id leaves free_ here, so the caller
    // must link the record and add the id to a model.
    int take_free()
    {
        const int i = pick(static_cast<int>(free_.size()));
        const int id = free_[i];
        free_.erase(free_.begin() + i);
        pool_[id].key = pick(key_range);
        // Stale links from an earlier life must not matter.
        pool_[id].link.prev = pool_[id].link.next = &pool_[pick(pool_size)].link;
        return id;
    }

    static record *entry(list_elem *e) { return list_entry(e, record, link); }

    // The element at a position, list_end for the position past the last.
    static list_elem *elem_at(list *l, int pos)
    {
        // pos must be between 0 and the list's size. In a list of two, pos 2 steps twice and ends
        // on list_end.
        list_elem *e = list_begin(l);
        while (pos-- > 0)
            e = list_next(e);
        return e;
    }

    std::mt19937 rng_;
    // Links point into this array, so a copied Model would have links leading back to the
    // original's records.
    record pool_[pool_size];
    std::vector<int> free_;
    list lists_[2];
    std::list<int> models_[2];
    long calls_ = 0;
};

class RandomOperations : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RandomOperations, AgreeWithStdList)
{
    const uint32_t seed = GetParam();
    Model model(seed);
    constexpr int steps = 10000;
    std::string last = "(none)";
    for (int i = 0; i < steps; ++i) {
        const std::string what = model.step();
        // Set before check() so that its failures carry the seed, the step and the two latest
        // operations, enough to replay the run.
        SCOPED_TRACE("seed " + std::to_string(seed) + ", step " + std::to_string(i) + ": " +
                     what + " (before it: " + last + ")");
        model.check();
        // Also catches failures recorded inside step(). Going on after a divergence would only
        // pile up follow-on errors.
        if (::testing::Test::HasFailure())
            FAIL() << "stopped at the first divergence";
        last = what;
    }
    // Shows that the comparison really ran and that aux reached it as the counter.
    EXPECT_GT(model.calls(), 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomOperations, ::testing::Values(1u, 20240611u, 4242u),
                         [](const auto &info) { return "Seed" + std::to_string(info.param); });

} // namespace
