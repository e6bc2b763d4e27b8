// The list library against std::list: sorting a million elements of random,
// sorted, reversed and nearly sorted input, and push/pop/splice throughput.
//
//   build/bench/list_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// Compare the medians of a list_sort row with the std_list_sort row of the
// same input.
#include "list.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

// Number of keys in each sort input. The nearly sorted case draws a hundredth of this, 10,000
// positions.
constexpr size_t sort_size = 1'000'000;

// The link sits inside the record, so list operations allocate nothing; each benchmark's vector
// owns the nodes and must not be resized while they are linked.
struct node {
    int key;
    list_elem link;
};

// Strict order by key. The third argument is the context pointer given to list_sort, which is null
// here.
bool node_less(list_elem *a, list_elem *b, void *)
{
    return list_entry(a, node, link)->key < list_entry(b, node, link)->key;
}

enum class Input { random, sorted, reversed, nearly_sorted };

const char *name_of(Input input)
{
    switch (input) {
    case Input::random:
        return "random";
    case Input::sorted:
        return "sorted";
    case Input::reversed:
        return "reversed";
    case Input::nearly_sorted:
        return "nearly_sorted";
    }
    return "?";
}

// Both sort benchmarks call this separately, and the fixed seed gives them identical keys for the
// same input.
std::vector<int> make_keys(Input input)
{
    std::vector<int> keys(sort_size);
    // The keys start as 0 to sort_size - 1, so none is negative; bm_list_sort's final check relies
    // on that.
    std::iota(keys.begin(), keys.end(), 0);
    std::mt19937 rng(12345);
    switch (input) {
    case Input::random:
        std::shuffle(keys.begin(), keys.end(), rng);
        break;
    case Input::sorted:
        break;
    case Input::reversed:
        std::reverse(keys.begin(), keys.end());
        break;
    case Input::nearly_sorted: {
        // 1% of the elements trade places among themselves at random.
        std::vector<size_t> moved(sort_size / 100);
        std::uniform_int_distribution<size_t> pos(0, sort_size - 1);
        // Positions may repeat, and then the last write wins. With positions 5, 5, 9 and shuffled
        // values 9, 5, 5, key 5 ends up in both places and 9 is lost, so the result can hold
        // duplicates.
        for (auto &p : moved)
            p = pos(rng);
        std::vector<int> values;
        for (size_t p : moved)
            values.push_back(keys[p]);
        std::shuffle(values.begin(), values.end(), rng);
        for (size_t i = 0; i < moved.size(); ++i)
            keys[moved[i]] = values[i];
        break;
    }
    }
    return keys;
}

void check(benchmark::State &state, bool ok)
{
    if (!ok)
        state.SkipWithError("result is not sorted");
}

void bm_list_sort(benchmark::State &state, Input input)
{
    const std::vector<int> keys = make_keys(input);
    std::vector<node> nodes(sort_size);
    list l;
    // The list is rebuilt before every sort; otherwise each iteration after the first would be
    // timed on already sorted input.
    for (auto _ : state) {
        state.PauseTiming();
        // Records linked in memory order, as std::list's nodes come out of
        // a fresh allocation.
        list_init(&l);
        for (size_t i = 0; i < sort_size; ++i) {
            nodes[i].key = keys[i];
            list_push_back(&l, &nodes[i].link);
        }
        state.ResumeTiming();
        list_sort(&l, node_less, nullptr);
    }
    // Checks only the last iteration's result, outside the timing. Starting at -1 lets key 0 pass,
    // and >= admits the duplicates of nearly sorted input.
    int prev = -1;
    bool ok = true;
    for (list_elem *e = list_begin(&l); e != list_end(&l); e = list_next(e)) {
        ok = ok && list_entry(e, node, link)->key >= prev;
        prev = list_entry(e, node, link)->key;
    }
    check(state, ok);
    state.SetItemsProcessed(state.iterations() * sort_size);
    // The maximal runs of the input: the sort takes ceil(log2(runs)) passes.
    size_t runs = 1;
    // Counts descents in the original keys, since the list itself is sorted by now. For 0 1 5 2 3
    // the one descent gives 2 runs; reversed input gives 1,000,000, hence 20 passes.
    for (size_t i = 1; i < sort_size; ++i)
        runs += keys[i] < keys[i - 1];
    state.counters["runs"] = static_cast<double>(runs);
}

void bm_std_list_sort(benchmark::State &state, Input input)
{
    const std::vector<int> keys = make_keys(input);
    std::list<int> l;
    for (auto _ : state) {
        state.PauseTiming();
        // Freeing the old nodes and allocating new ones both happen while the clock is paused, so
        // only the sort is timed.
        l.clear();
        l.insert(l.end(), keys.begin(), keys.end());
        state.ResumeTiming();
        l.sort();
    }
    check(state, std::is_sorted(l.begin(), l.end()));
    state.SetItemsProcessed(state.iterations() * sort_size);
}

constexpr int queue_length = 1024;

// A queue of constant length: push at the back, pop at the front.
void bm_list_push_pop(benchmark::State &state)
{
    // One node more than the queue holds, so that there is always an unlinked one to push.
    std::vector<node> nodes(queue_length + 1);
    list l;
    list_init(&l);
    for (int i = 0; i < queue_length; ++i)
        list_push_back(&l, &nodes[i].link);
    list_elem *spare = &nodes[queue_length].link;
    for (auto _ : state) {
        list_push_back(&l, spare);
        // The node popped here is the next one pushed, so the nodes circulate and the length
        // returns to queue_length after each iteration.
        spare = list_pop_front(&l);
        benchmark::DoNotOptimize(spare);
    }
    state.SetItemsProcessed(state.iterations() * 2);
}

// Unlike the intrusive version, each push allocates a node and each pop frees one, and that cost
// is part of the measurement.
void bm_std_list_push_pop(benchmark::State &state)
{
    std::list<int> l(queue_length, 0);
    int v = 0;
    for (auto _ : state) {
        l.push_back(v);
        v = l.front();
        l.pop_front();
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations() * 2);
}

// A range of state.range(0) elements moved from one list to the other and
// back: the same few link writes for any length.
void bm_list_splice(benchmark::State &state)
{
    const auto n = static_cast<size_t>(state.range(0));
    std::vector<node> nodes(n + 1);
    list a, b;
    list_init(&a);
    list_init(&b);
    for (size_t i = 0; i < n; ++i)
        list_push_back(&a, &nodes[i].link);
    list_push_back(&b, &nodes[n].link);
    for (auto _ : state) {
        // The range end is exclusive. With a = 0 1 and b = x, this makes b = 0 1 x and empties a;
        // the next call moves everything before x back, restoring both lists for the next
        // iteration.
        list_splice(list_begin(&b), list_begin(&a), list_end(&a));
        list_splice(list_end(&a), list_begin(&b), list_back(&b));
        benchmark::ClobberMemory();
    }
    if (list_size(&a) != n || list_size(&b) != 1)
        state.SkipWithError("splice lost elements");
    // An item is one splice, not one element moved, so rates can be compared across lengths.
    state.SetItemsProcessed(state.iterations() * 2);
}

// std::list must count what moves between lists, so its range splice across
// lists walks the range.
void bm_std_list_splice(benchmark::State &state)
{
    const auto n = static_cast<size_t>(state.range(0));
    std::list<int> a(n, 0), b(1, 0);
    for (auto _ : state) {
        b.splice(b.begin(), a, a.begin(), a.end());
        // Stops short of b's own last element, which therefore stays behind as in bm_list_splice.
        a.splice(a.end(), b, b.begin(), std::prev(b.end()));
        benchmark::ClobberMemory();
    }
    if (a.size() != n || b.size() != 1)
        state.SkipWithError("splice lost elements");
    state.SetItemsProcessed(state.iterations() * 2);
}

} // namespace

int main(int argc, char **argv)
{
    for (Input input : {Input::random, Input::sorted, Input::reversed, Input::nearly_sorted}) {
        const std::string suffix = std::string("/") + name_of(input);
        benchmark::RegisterBenchmark(("list_sort" + suffix).c_str(), bm_list_sort, input)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("std_list_sort" + suffix).c_str(), bm_std_list_sort, input)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("list_push_pop", bm_list_push_pop);
    benchmark::RegisterBenchmark("std_list_push_pop", bm_std_list_push_pop);
    benchmark::RegisterBenchmark("list_splice", bm_list_splice)->Arg(1)->Arg(1000)->Arg(100000);
    benchmark::RegisterBenchmark("std_list_splice", bm_std_list_splice)
        ->Arg(1)
        ->Arg(1000)
        ->Arg(100000);

    // Initialize removes the flags it recognizes from argv, so whatever is left is reported as an
    // error before anything runs.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
