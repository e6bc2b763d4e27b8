// The kernel-side filter: its program run by a small classic-BPF
// interpreter and compared with the policy's own verdict for every number of
// both ABIs, and installed in real child processes.
#include "rules/seccomp-filter.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "policy-of.h"
#include "seccomp-stops.h"
#include "test-seed.h"

namespace {

using sandbox::Action;
using sandbox::filtered_range;
using sandbox::Policy;
using sandbox::SeccompFilter;
using sandbox::SyscallCall;
using testing_support::PolicyOf;
using testing_support::SeccompStops;
using testing_support::trace_seccomp_stops;

std::unique_ptr<SeccompFilter> build(const Policy &policy) {
    auto filter = std::make_unique<SeccompFilter>();
    sandbox::build_seccomp_filter(policy, *filter);
    return filter;
}

// Classic BPF loads 32 bits at a time while an argument has 64, so the accepted offsets are those
// of the low halves on a little-endian machine: 16, 24, 32, 40, 48 and 56. A load at 20, the high
// half of the first argument, is not accepted.
bool is_argument_load(uint32_t k) {
    for (int i = 0; i < 6; ++i)
        if (k == offsetof(seccomp_data, args) + 8 * i)
            return true;
    return false;
}

// Checks the program's shape the way the kernel's checker would: every jump
// lands inside the program, and the last instruction is a return, so no path
// runs off the end. Only the instructions the interpreter knows are allowed.
void check_shape(const SeccompFilter &filter) {
    // An empty program would make the last check of this function index code[-1]. The ASSERT
    // macros leave only this function, so a caller has to look at HasFatalFailure() before it runs
    // the program.
    ASSERT_GT(filter.length, 0);
    ASSERT_LE(filter.length, sandbox::max_filter_length);
    for (unsigned pc = 0; pc < filter.length; ++pc) {
        const sock_filter &insn = filter.code[pc];
        switch (insn.code) {
        case BPF_LD | BPF_W | BPF_ABS:
            ASSERT_TRUE(insn.k == offsetof(seccomp_data, nr) ||
                        insn.k == offsetof(seccomp_data, arch) || is_argument_load(insn.k))
                << "load at " << pc;
            // A load goes on to the next instruction, so it cannot be the last one; the same holds
            // for the AND below.
            ASSERT_LT(pc + 1, filter.length) << "load at the end";
            break;
        case BPF_ALU | BPF_AND | BPF_K:
            ASSERT_LT(pc + 1, filter.length) << "and at the end";
            break;
        case BPF_RET | BPF_K:
            // The whole return value is compared, data bits included: an errno sits in the low 16
            // bits of SECCOMP_RET_ERRNO, and TRACE must carry no data. An action or errno newly
            // used by the filter has to be added here.
            ASSERT_TRUE(insn.k == SECCOMP_RET_ALLOW || insn.k == SECCOMP_RET_TRACE ||
                        insn.k == (SECCOMP_RET_ERRNO | ENOSYS) ||
                        insn.k == (SECCOMP_RET_ERRNO | EPERM))
                << "return value at " << pc;
            break;
        case BPF_JMP | BPF_JA:
            // The sum is made in 64 bits because k has 32: at pc 10, a k of 0xfffffff8 would wrap
            // to 3 and pass for a target inside the program.
            ASSERT_LT(pc + 1 + uint64_t{insn.k}, filter.length) << "long jump at " << pc;
            break;
        case BPF_JMP | BPF_JEQ | BPF_K:
        case BPF_JMP | BPF_JGE | BPF_K:
        case BPF_JMP | BPF_JSET | BPF_K:
            // Both offsets are 8-bit and count from the next instruction, so a conditional jump
            // reaches at most 255 instructions past it, and farther targets need the long jump
            // above. Offsets are never negative here, so control moves only forward and the
            // interpreter's loop ends.
            ASSERT_LT(pc + 1 + insn.jt, filter.length) << "jump at " << pc;
            ASSERT_LT(pc + 1 + insn.jf, filter.length) << "jump at " << pc;
            break;
        default:
            FAIL() << "unexpected instruction " << insn.code << " at " << pc;
        }
    }
    EXPECT_EQ(filter.code[filter.length - 1].code, BPF_RET | BPF_K);
}

// The action is the filter's complete return value, with an errno in its low bits, so that it can
// be compared directly with what expected_action gives.
struct Outcome {
    uint32_t action;
    unsigned steps; // instructions executed
};

// Executes the program as the kernel would for one call, with a single accumulator. The program
// must have passed check_shape first: the offset of a load is used here without a check of its
// own.
Outcome run_filter(const SeccompFilter &filter, const SyscallCall &call) {
    seccomp_data data{};
    // The kernel hands a filter a 32-bit number, so the upper half of call.nr is dropped;
    // expected_action cuts it the same way. 0xffffffff is stored as -1 and loaded again as
    // 0xffffffff.
    data.nr = static_cast<int>(call.nr);
    data.arch = call.arch;
    for (int i = 0; i < 6; ++i)
        data.args[i] = call.args[i];
    uint32_t a = 0;
    unsigned pc = 0;
    // Counting starts at 1 so that the return instruction is included: a load followed by a return
    // costs 2.
    for (unsigned steps = 1; pc < filter.length; ++steps) {
        const sock_filter &insn = filter.code[pc];
        switch (insn.code) {
        case BPF_LD | BPF_W | BPF_ABS: {
            uint32_t word;
            // Copies four bytes from a byte offset, so an argument of 1 << 32 loads as 0 and takes
            // the same path as a plain 0.
            memcpy(&word, reinterpret_cast<const char *>(&data) + insn.k, sizeof word);
            a = word;
            ++pc;
            break;
        }
        case BPF_ALU | BPF_AND | BPF_K:
            a &= insn.k;
            ++pc;
            break;
        case BPF_RET | BPF_K:
            return {insn.k, steps};
        case BPF_JMP | BPF_JA:
            pc += 1 + insn.k;
            break;
        case BPF_JMP | BPF_JEQ | BPF_K:
            pc += 1 + (a == insn.k ? insn.jt : insn.jf);
            break;
        case BPF_JMP | BPF_JGE | BPF_K:
            // The comparison is unsigned, as in the kernel: 0x80000000 counts as above 1024 and
            // not as a negative number.
            pc += 1 + (a >= insn.k ? insn.jt : insn.jf);
            break;
        case BPF_JMP | BPF_JSET | BPF_K:
            pc += 1 + ((a & insn.k) != 0 ? insn.jt : insn.jf);
            break;
        default:
            ADD_FAILURE() << "unexpected instruction at " << pc;
            // 0xdead equals no value that expected_action returns, so the caller's comparison
            // fails too.
            return {0xdead, steps};
        }
    }
    ADD_FAILURE() << "ran off the end";
    return {0xdead, 0};
}

// What the filter must answer: the policy's verdict where the filter
// decides, TRACE (the tracer decides) elsewhere.
uint32_t expected_action(const Policy &policy, const SeccompFilter &filter, const SyscallCall &c) {
    // The range test comes before the policy is asked: x86-64 numbers from filtered_range up go to
    // the tracer whatever the policy would say. An i386 number has no such test, so the edge
    // numbers of that ABI are held to the policy's verdict.
    uint32_t const nr = static_cast<uint32_t>(c.nr);
    if (c.arch == AUDIT_ARCH_X86_64 && nr >= static_cast<uint32_t>(filtered_range))
        return SECCOMP_RET_TRACE;
    // When the filter has no i386 section, every i386 call has to reach the tracer, even one that
    // the policy allows or refuses.
    if (c.arch == AUDIT_ARCH_I386 && !filter.decides_i386)
        return SECCOMP_RET_TRACE;
    if (c.arch != AUDIT_ARCH_X86_64 && c.arch != AUDIT_ARCH_I386)
        return SECCOMP_RET_TRACE;
    // The policy is the reference: kill and confine both become TRACE, since the program cannot
    // carry out either by itself, and a refusal becomes its errno. A refusal with ENOSYS, for
    // example, is expected as SECCOMP_RET_ERRNO | ENOSYS.
    sandbox::Verdict const v = policy.judge(c);
    switch (v.action) {
    case Action::kill:
    case Action::confine: // the supervisor knows the program's tree
        return SECCOMP_RET_TRACE;
    case Action::refuse:
        return SECCOMP_RET_ERRNO | static_cast<uint32_t>(v.error);
    default:
        return SECCOMP_RET_ALLOW;
    }
}

// The argument lists that change a verdict: clone's flags, seccomp's
// operation and flags, ioctl's request, the multiplexers' selectors, the
// target of the calls that may act on another task (0 and not, as either
// argument, and both halves of a 64-bit register).
std::vector<std::array<uint64_t, 6>> argument_variants() {
    // Arguments left out of a row are zero. Several rows set bits above the low 32 to check that
    // they do not matter: TIOCSTI | (1 << 32) must be judged as TIOCSTI. The row (1 << 16) | 21 is
    // for ipc, which carries a version in the upper 16 bits of its selector: 65557 masked with
    // 0xffff is 21.
    std::vector<std::array<uint64_t, 6>> v = {
        {},
        {CLONE_UNTRACED | SIGCHLD},
        {CLONE_VM | CLONE_THREAD | CLONE_UNTRACED | (uint64_t{1} << 40)},
        {CLONE_VM | CLONE_THREAD | CLONE_SETTLS},
        {SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER},
        {SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC | SECCOMP_FILTER_FLAG_NEW_LISTENER},
        {SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC},
        {SECCOMP_SET_MODE_STRICT, SECCOMP_FILTER_FLAG_NEW_LISTENER},
        {0, TIOCSTI},
        {0, TIOCLINUX},
        {0, TIOCSETD},
        {0, TIOCSPGRP},
        {0, TIOCGPGRP},
        {0, TIOCNOTTY},
        {7, 7},
        {0, 7},
        {(uint64_t{1} << 32), uint64_t{1} << 32},
        {0, TCGETS},
        {(uint64_t{1} << 32) | 1, TIOCSTI | (uint64_t{1} << 32)},
        {(1 << 16) | 21},
        {uint64_t{1} << 32},
        {0, uint64_t{1} << 32},
        {1, 1},
        {2, 0xffffffff},
        {3, 7},
        {0xffffffff},
    };
    // Covers both multiplexers with a margin at each end: socketcall's selectors run from 1 to 20
    // and ipc's from 1 to 24 with gaps, so 0, 25 and the gaps try selectors that stand for no
    // call.
    for (uint64_t selector = 0; selector <= 25; ++selector)
        v.push_back({selector});
    return v;
}

// The numbers whose verdict depends on the arguments, in both ABIs.
const uint32_t special_x86_64[] = {16, 56, 109, 112, 317, 435, 141, 142, 144, 203, 251, 302, 314};
// The same calls by their i386 numbers (ioctl is 54 for 16, clone 120 for 56, prlimit64 340 for
// 302), and also socketcall (102) and ipc (117), which x86-64 does not have. A call whose verdict
// comes to depend on its arguments belongs in both lists, because the sweep over all numbers
// passes zeros only.
const uint32_t special_i386[] = {54, 57, 66, 102, 117, 120, 354, 435, 97, 154, 156, 241, 289, 340, 351};

// Runs the filter of `policy` over every number of both ABIs and the edge
// numbers, and the special numbers with every argument variant; returns the
// most instructions an x86-64 call costs.
unsigned check_against_policy(const Policy &policy, const std::string &what) {
    SCOPED_TRACE(what);
    // The filter is built from the same policy object that expected_action asks later, so the
    // policy must have its final settings before this function is called.
    auto filter = build(policy);
    check_shape(*filter);
    if (testing::Test::HasFatalFailure())
        return 0;
    // Returned as 0 when the shape or the sweep fails, which would satisfy an upper bound; the
    // failure itself is already recorded by then.
    unsigned worst = 0;
    // Runs one call through the interpreter and compares it with the policy. The result lets the
    // sweeps stop at the first mismatch, so that a broken filter does not print thousands of
    // lines; the argument variants ignore it and report each mismatch.
    auto check = [&](const SyscallCall &c) {
        Outcome const got = run_filter(*filter, c);
        uint32_t const want = expected_action(policy, *filter, c);
        if (got.action != want) {
            ADD_FAILURE() << "arch " << std::hex << c.arch << std::dec << " number " << c.nr
                          << " arg0 " << c.args[0] << " arg1 " << c.args[1] << ": got "
                          << std::hex << got.action << ", want " << want;
            return false;
        }
        if (c.arch == AUDIT_ARCH_X86_64)
            worst = std::max(worst, got.steps);
        return true;
    };
    // 1024 is the first number past the range. 0x40000000 is the bit that marks x32 calls, tried
    // alone, beside its neighbours, and with 231 and 512. 0x7fffffff and 0x80000000 lie on both
    // sides of the sign change, and the last two are -2 and -1 as 32-bit numbers.
    const uint64_t edges[] = {1024,       1025,       0x3fffffff,       0x40000000,
                              0x40000001, 0x40000000 | 231, 0x40000000 | 512, 0x7fffffff,
                              0x80000000, 0xfffffffe, 0xffffffff};
    for (uint32_t arch : {uint32_t{AUDIT_ARCH_X86_64}, uint32_t{AUDIT_ARCH_I386}}) {
        for (uint64_t nr = 0; nr < filtered_range; ++nr)
            if (!check({arch, nr, {}}))
                return 0;
        for (uint64_t nr : edges)
            if (!check({arch, nr, {}}))
                return 0;
    }
    // These calls count towards the worst case as well, which matters because the longest leaves
    // are those that test arguments, and a zero argument may leave such a leaf early.
    for (const auto &args : argument_variants()) {
        for (uint32_t nr : special_x86_64)
            check({AUDIT_ARCH_X86_64, nr, {args[0], args[1], args[2], args[3], args[4], args[5]}});
        for (uint32_t nr : special_i386)
            check({AUDIT_ARCH_I386, nr, {args[0], args[1], args[2], args[3], args[4], args[5]}});
    }
    // Another architecture always goes to the tracer, whatever its number.
    for (uint64_t nr : {0u, 1u, 59u, 0xffffffffu})
        for (uint32_t arch : {uint32_t{AUDIT_ARCH_AARCH64}, 0u})
            EXPECT_EQ(run_filter(*filter, {arch, nr, {}}).action, SECCOMP_RET_TRACE);
    return worst;
}

// Takes the front of a shuffled list of the whole range, so the numbers are distinct and in random
// order. The size must not exceed filtered_range, as resize would then fill up with zeros.
std::vector<int32_t> random_numbers(std::mt19937 &random, int size) {
    std::vector<int32_t> all(filtered_range);
    for (int32_t i = 0; i < filtered_range; ++i)
        all[i] = i;
    std::shuffle(all.begin(), all.end(), random);
    all.resize(size);
    return all;
}

// Worst-case instructions per x86-64 call: the header (two loads, two
// checks), at each level of the balanced search one comparison and at most
// one long jump, and the longest leaf (ioctl's requests, in the background:
// a load, five comparisons and a return; setpriority's and ioprio_set's
// reload the kind for their second rule, seven on the longest path;
// seccomp's take five). A linear chain over 300 numbers would need
// hundreds.
constexpr unsigned search_bound = 4 + 2 * 11 + 7;

TEST(SyscallSetTest, AddContainsAndBounds) {
    sandbox::SyscallSet set;
    EXPECT_TRUE(set.empty());
    // 0 and 1023 are the ends of the range, and 63 and 64 are neighbours on both sides of a
    // multiple of 64. 0x40000001 is 1 modulo 1024, so a set that kept only the low bits would then
    // contain 1, which is checked after the loop.
    struct Case {
        int32_t nr;
        bool added;
    } cases[] = {{0, true},     {63, true},  {64, true},     {1023, true},
                 {1024, false}, {-1, false}, {-1024, false}, {0x40000001, false}};
    for (const Case &c : cases) {
        EXPECT_EQ(set.add(c.nr), c.added) << c.nr;
        EXPECT_EQ(set.contains(c.nr), c.added) << c.nr;
    }
    EXPECT_FALSE(set.empty());
    EXPECT_FALSE(set.contains(1));
    EXPECT_FALSE(set.contains(62));
    EXPECT_FALSE(set.contains(65));
    EXPECT_TRUE(set.add(0)); // a duplicate changes nothing
}

TEST(SeccompFilterTest, MatchesThePolicyForEveryNumberOfBothAbis) {
    unsigned const seed = testing_support::test_seed("FILTER_TEST_SEED");
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    unsigned worst_small = 0, worst_large = 0;
    for (int size : {0, 1, 2, 3, 17, 300, 511, 1000, 1023, 1024})
        for (int round = 0; round < 8; ++round) {
            // A fresh policy each round, since refuse_terminal_control changes it. The sizes
            // include both extremes: 0 leaves the blacklist empty, and 1024 names every number.
            PolicyOf p(random_numbers(random, size));
            // Half of them for a command in the background, which may not
            // change the terminal's foreground group either.
            if (round % 2 == 1)
                p.policy.refuse_terminal_control();
            unsigned const worst = check_against_policy(p.policy, "random set of " + std::to_string(size));
            // Stops before the cost is compared, as a failed run may have returned a meaningless
            // 0.
            if (HasFailure())
                return;
            EXPECT_LE(worst, search_bound) << "set of " << size;
            // The two maxima show how the cost grows. The margin of 14 checked at the end leaves
            // room for seven more levels of search at two instructions each, a comparison and a
            // long jump; a chain of comparisons over 300 numbers would go far beyond it.
            if (size == 3)
                worst_small = std::max(worst_small, worst);
            if (size == 300)
                worst_large = std::max(worst_large, worst);
        }
    // 300 numbers cost only a handful more comparisons than 3.
    EXPECT_LE(worst_large, worst_small + 14);
}

// Regular patterns that random sets rarely give: strict alternation, where no two neighbouring
// numbers can share an interval, long runs with a single boundary, and lists that name the calls
// with rules of their own, so that the blacklist and those rules meet on one number.
TEST(SeccompFilterTest, ShapesOfBlacklists) {
    struct Case {
        const char *what;
        std::function<bool(int32_t)> in;
    } cases[] = {
        {"every number", [](int32_t) { return true; }},
        {"even numbers", [](int32_t n) { return n % 2 == 0; }},
        {"odd numbers", [](int32_t n) { return n % 2 == 1; }},
        {"runs of 5 every 7", [](int32_t n) { return n % 7 < 5; }},
        {"first half", [](int32_t n) { return n < 512; }},
        {"last number only", [](int32_t n) { return n == 1023; }},
        {"zero only", [](int32_t n) { return n == 0; }},
        {"both ends", [](int32_t n) { return n == 0 || n == 1023; }},
        {"long runs with gaps", [](int32_t n) { return (n / 100) % 2 == 1 || n == 777; }},
        {"the refused calls themselves", [](int32_t n) { return n == 16 || n == 56 || n == 317 || n == 435; }},
        {"socket calls", [](int32_t n) { return n >= 41 && n <= 55; }},
        {"the calls that may act on other tasks, and AIO's",
         [](int32_t n) { return n == 141 || n == 142 || n == 144 || n == 203 || n == 251 || n == 302 ||
                                n == 314 || n == 206 || n == 209; }},
        {"a call AIO does", [](int32_t n) { return n == 1; }},
        {"one socket call and one ipc call", [](int32_t n) { return n == 42 || n == 30; }},
        {"every ipc call", [](int32_t n) { return (n >= 29 && n <= 31) || (n >= 64 && n <= 71) || n == 220; }},
    };
    for (const Case &c : cases) {
        std::vector<int32_t> numbers;
        for (int32_t nr = 0; nr < filtered_range; ++nr)
            if (c.in(nr))
                numbers.push_back(nr);
        PolicyOf p(numbers);
        EXPECT_LE(check_against_policy(p.policy, c.what), search_bound) << c.what;
    }
}

TEST(PolicyTest, CallsThatMayActOnAnotherTaskAreConfinedUnlessTheyNameTheCaller) {
    using sandbox::TargetKind;
    // The id alone does not tell whether the caller is meant. For a process, 0 is the caller and
    // the call is allowed; for a group or a user, 0 is the caller's own, which may hold other
    // tasks, so the call is confined. The kinds are numbered 0, 1, 2 for setpriority but 1, 2, 3
    // for ioprio_set: a first argument of 1 means a group in one and a process in the other.
    struct Case {
        const char *what;
        uint32_t arch;
        uint64_t nr, a0, a1;
        Action action;
        TargetKind kind;
        int32_t id;
    } const cases[] = {
        {"prlimit64 of the caller", AUDIT_ARCH_X86_64, 302, 0, 7, Action::allow, TargetKind::none, 0},
        {"prlimit64 of a task", AUDIT_ARCH_X86_64, 302, 1234, 7, Action::confine, TargetKind::task, 1234},
        {"prlimit64, high half ignored", AUDIT_ARCH_X86_64, 302, uint64_t{1} << 32, 7, Action::allow,
         TargetKind::none, 0},
        {"i386 prlimit64 of a task", AUDIT_ARCH_I386, 340, 99, 7, Action::confine, TargetKind::task, 99},
        {"sched_setaffinity of a task", AUDIT_ARCH_X86_64, 203, 5, 8, Action::confine, TargetKind::task, 5},
        {"i386 sched_setaffinity", AUDIT_ARCH_I386, 241, 5, 8, Action::confine, TargetKind::task, 5},
        {"sched_setscheduler", AUDIT_ARCH_X86_64, 144, 6, 5, Action::confine, TargetKind::task, 6},
        {"sched_setparam", AUDIT_ARCH_X86_64, 142, 7, 0, Action::confine, TargetKind::task, 7},
        {"sched_setattr of the caller", AUDIT_ARCH_X86_64, 314, 0, 0, Action::allow, TargetKind::none, 0},
        {"sched_setattr", AUDIT_ARCH_X86_64, 314, 8, 0, Action::confine, TargetKind::task, 8},
        {"a negative pid", AUDIT_ARCH_X86_64, 302, 0xffffffff, 0, Action::confine, TargetKind::task, -1},
        {"setpriority of the caller", AUDIT_ARCH_X86_64, 141, 0, 0, Action::allow, TargetKind::none, 0},
        {"setpriority of a process", AUDIT_ARCH_X86_64, 141, 0, 42, Action::confine, TargetKind::task, 42},
        {"setpriority of the caller's group", AUDIT_ARCH_X86_64, 141, 1, 0, Action::confine,
         TargetKind::group, 0},
        {"setpriority of a group", AUDIT_ARCH_X86_64, 141, 1, 9, Action::confine, TargetKind::group, 9},
        {"setpriority of the caller's user", AUDIT_ARCH_X86_64, 141, 2, 0, Action::confine,
         TargetKind::user, 0},
        {"setpriority of no known kind", AUDIT_ARCH_X86_64, 141, 3, 0, Action::allow, TargetKind::none, 0},
        {"i386 setpriority of a group", AUDIT_ARCH_I386, 97, 1, 0, Action::confine, TargetKind::group, 0},
        {"ioprio_set of the caller", AUDIT_ARCH_X86_64, 251, 1, 0, Action::allow, TargetKind::none, 0},
        {"ioprio_set of a process", AUDIT_ARCH_X86_64, 251, 1, 3, Action::confine, TargetKind::task, 3},
        {"ioprio_set of a group", AUDIT_ARCH_X86_64, 251, 2, 0, Action::confine, TargetKind::group, 0},
        {"ioprio_set of a user", AUDIT_ARCH_X86_64, 251, 3, 1000, Action::confine, TargetKind::user, 1000},
        {"ioprio_set of no known kind", AUDIT_ARCH_X86_64, 251, 0, 0, Action::allow, TargetKind::none, 0},
        {"i386 ioprio_set of a user", AUDIT_ARCH_I386, 289, 3, 0, Action::confine, TargetKind::user, 0},
        {"getpriority is not judged", AUDIT_ARCH_X86_64, 140, 2, 0, Action::allow, TargetKind::none, 0},
    };
    // With nothing blacklisted, the verdict follows from the arguments alone. The second policy
    // names prlimit64 (302) and setpriority (141), to show that a blacklisted call kills even
    // where its target is the caller.
    PolicyOf none({});
    PolicyOf named({302, 141});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sandbox::Verdict const v = none.policy.judge(SyscallCall{c.arch, c.nr, {c.a0, c.a1}});
        EXPECT_EQ(v.action, c.action);
        // The target is checked for allowed calls too: they must report kind none and id 0. The id
        // is a signed 32-bit value, so 0xffffffff comes out as -1.
        EXPECT_EQ(v.target.kind, c.kind);
        EXPECT_EQ(v.target.id, c.id);
        // Blacklisted, the call kills whatever it acts on.
        sandbox::Verdict const w = named.policy.judge(SyscallCall{c.arch, c.nr, {c.a0, c.a1}});
        // Rows whose verdict carries neither number are not held to the second policy.
        if (v.number == 302 || v.number == 141) {
            EXPECT_EQ(w.action, Action::kill);
        }
    }
}

TEST(PolicyTest, AioIsRefusedWhereTheBlacklistNamesACallItsCommandsDo) {
    // The two verdicts are separate because the blacklist may name either call itself, and a kill
    // then wins over the refusal. {206, 1} kills io_setup by its own number, while io_submit is
    // refused on account of write; {209} alone leaves io_setup allowed.
    struct Case {
        std::vector<int32_t> blacklist;
        Action setup, submit;
    } const cases[] = {
        {{}, Action::allow, Action::allow},
        {{87, 263}, Action::allow, Action::allow},    // unlink, unlinkat: no command does them
        {{1}, Action::refuse, Action::refuse},        // write: PWRITE
        {{18}, Action::refuse, Action::refuse},       // pwrite64
        {{296}, Action::refuse, Action::refuse},      // pwritev: PWRITEV
        {{0}, Action::refuse, Action::refuse},        // read: PREAD
        {{327}, Action::refuse, Action::refuse},      // preadv2: PREADV
        {{75}, Action::refuse, Action::refuse},       // fdatasync: FDSYNC
        {{271}, Action::refuse, Action::refuse},      // ppoll: POLL
        {{209}, Action::allow, Action::kill},         // io_submit itself
        {{206, 1}, Action::kill, Action::refuse},     // io_setup itself, and write
    };
    for (const Case &c : cases) {
        PolicyOf p(c.blacklist);
        SCOPED_TRACE(testing::PrintToString(c.blacklist));
        for (uint32_t arch : {uint32_t{AUDIT_ARCH_X86_64}, uint32_t{AUDIT_ARCH_I386}}) {
            // One blacklist of x86-64 numbers governs both ABIs, so io_setup (206, or 245 on i386)
            // and io_submit (209, or 248) must get the same verdicts in each.
            uint64_t const setup = arch == AUDIT_ARCH_I386 ? 245 : 206;
            uint64_t const submit = arch == AUDIT_ARCH_I386 ? 248 : 209;
            sandbox::Verdict const s = p.policy.judge(SyscallCall{arch, setup, {}});
            sandbox::Verdict const u = p.policy.judge(SyscallCall{arch, submit, {}});
            EXPECT_EQ(s.action, c.setup) << arch;
            EXPECT_EQ(u.action, c.submit) << arch;
            if (s.action == Action::refuse) {
                EXPECT_EQ(s.error, EPERM);
            }
            if (u.action == Action::refuse) {
                EXPECT_EQ(u.error, EPERM);
            }
            // The ways out of a context are never refused.
            EXPECT_EQ(p.policy.judge(SyscallCall{arch, arch == AUDIT_ARCH_I386 ? 246u : 207u, {}}).action,
                      Action::allow);
        }
    }
}

TEST(SeccompFilterTest, TheI386SectionIsKeptWhereverItFits) {
    // A blacklist of ordinary size keeps i386 calls in the kernel; the
    // longest possible one still makes a program that the kernel takes.
    PolicyOf ordinary({1, 2, 59, 322, 41, 42, 87, 263});
    EXPECT_TRUE(build(ordinary.policy)->decides_i386);
    std::vector<int32_t> even;
    for (int32_t nr = 0; nr < filtered_range; nr += 2)
        even.push_back(nr);
    // 512 numbers with a gap after each: no two neighbours share a verdict from the blacklist, so
    // nothing can be merged into a range. This gives more intervals than a list of all 1024
    // numbers, which is a single run.
    PolicyOf longest(even);
    auto filter = build(longest.policy);
    EXPECT_LE(filter->length, sandbox::max_filter_length);
    // A lower bound, to show that the case really strains the limit: the program takes more than
    // two instructions for each number of the range.
    EXPECT_GT(filter->length, 2048);
}

// --- The filter in the kernel ---------------------------------------------

// Runs `body` in a forked child; its result becomes the exit status, which
// is returned (or -signal when the child was killed).
int in_child(const std::function<int()> &body) {
    // Writes out pending stdio output before the fork; otherwise the child would hold a copy of it
    // and could print it a second time.
    fflush(nullptr);
    pid_t pid = fork();
    // _exit keeps the child from running the test program's exit handlers or returning into the
    // test runner. An exit status keeps 8 bits, so the codes of a body must stay below 256. The
    // child is needed because an installed filter cannot be removed from a process again.
    if (pid == 0)
        _exit(body());
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// The call is made while the argument is evaluated, so errno is still that of the call when it is
// compared here.
bool fails_with(long result, int error) { return result == -1 && errno == error; }

// A call through the 32-bit entry from this 64-bit process.
long int80(long nr, long a = 0, long b = 0, long c = 0) {
    // This entry takes i386 numbers and reads the arguments from the 32-bit registers ebx, ecx and
    // edx, so a 64-bit pointer passed here loses its upper half.
    long result;
    asm volatile("int $0x80" : "=a"(result) : "a"(nr), "b"(a), "c"(b), "d"(c)
                 : "r8", "r9", "r10", "r11", "memory");
    // The kernel returns errors as -4095 to -1. They are turned into -1 and errno, as syscall()
    // does, so that fails_with serves both entries: -38 becomes -1 with errno ENOSYS.
    if (result < 0 && result > -4096) {
        errno = static_cast<int>(-result);
        return -1;
    }
    return result;
}

// Reports a failed check of a child on standard error, as its exit status.
int child_failure(int code, const char *what) {
    // The distinct code of each check becomes the child's exit status, so the parent's failed
    // comparison with 0 also tells which step went wrong.
    fprintf(stderr, "child: %s\n", what);
    return code;
}

TEST(SeccompKernelTest, TheKernelDecidesBothAbisWithoutATracer) {
    int result = in_child([] {
        PolicyOf p({SYS_getppid, 600, 1023});
        auto filter = build(p.policy);
        if (!sandbox::install_seccomp_filter(*filter))
            return child_failure(10, "install failed");
        // Calls sent to a tracer fail with ENOSYS where there is none.
        if (!fails_with(syscall(SYS_getppid), ENOSYS))
            return child_failure(11, "getppid was not stopped");
        if (syscall(SYS_getpid) != getpid() || syscall(SYS_gettid) <= 0)
            return child_failure(12, "getpid or gettid did not run");
        // The second number is getpid with the x32 bit: on a kernel with that ABI it would run
        // getpid under a number the blacklist does not list, so it has to go to the tracer.
        if (!fails_with(syscall(1024 + SYS_getpid), ENOSYS) ||
            !fails_with(syscall(0x40000000 | SYS_getpid), ENOSYS))
            return child_failure(13, "a number above the range ran");
        // i386 getppid (64) is getppid; i386 getpid (20) runs in the kernel.
        if (!fails_with(int80(64), ENOSYS))
            return child_failure(14, "i386 getppid was not stopped");
        if (int80(20) != getpid())
            return child_failure(15, "i386 getpid did not run");
        // The refusals, in both ABIs.
        if (!fails_with(syscall(SYS_clone, CLONE_UNTRACED | SIGCHLD, 0, 0, 0, 0), EPERM) ||
            !fails_with(int80(120, CLONE_UNTRACED | SIGCHLD), EPERM))
            return child_failure(16, "untraced clone not refused");
        // clone3 has its flags in memory, which a BPF program cannot read, so it is refused
        // whatever its arguments. ENOSYS makes a C library fall back to clone, whose flags are in
        // a register. A kernel that has clone3 would answer EINVAL to the size of 0, so the two
        // errors can be told apart.
        if (!fails_with(syscall(SYS_clone3, nullptr, 0), ENOSYS) || !fails_with(int80(435), ENOSYS))
            return child_failure(17, "clone3 not refused");
        char c = 'x';
        // The filter answers before the kernel looks at the descriptor, so descriptor 0 need not
        // be a terminal; without the filter, a file or pipe there would give ENOTTY.
        if (!fails_with(ioctl(0, TIOCSTI, &c), EPERM) || !fails_with(int80(54, 0, TIOCSTI, 0), EPERM) ||
            !fails_with(ioctl(0, TIOCLINUX, &c), EPERM) ||
            !fails_with(ioctl(0, TIOCSETD, &c), EPERM) ||
            !fails_with(int80(54, 0, TIOCSETD, 0), EPERM))
            return child_failure(18, "TIOCSTI, TIOCLINUX or TIOCSETD not refused");
        // A program of one instruction that allows everything. Adding it does not loosen the first
        // filter: the kernel runs all installed filters and takes the strictest answer.
        sock_filter allow[] = {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
        sock_fprog program{1, allow};
        // The pointer is cut to 32 bits in the i386 call, which does not matter here: the refusal
        // comes before the kernel would read the program.
        if (!fails_with(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program), EPERM) ||
            !fails_with(int80(354, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER,
                              reinterpret_cast<long>(&program)),
                        EPERM))
            return child_failure(19, "a listener was created");
        // An ordinary filter of the program's own is no listener.
        if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
            return child_failure(20, "an ordinary filter was refused");
        // Installing a filter needs either CAP_SYS_ADMIN or no_new_privs. Once set, the flag
        // cannot be cleared, and setuid programs started later gain no privileges, so root must be
        // able to install without it. Other users need the flag, hence the test of the user id.
        if (geteuid() == 0 && prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 0)
            return child_failure(21, "no_new_privs set although root");
        return 0;
    });
    EXPECT_EQ(result, 0);
}

TEST(SeccompKernelTest, TheLongestFilterIsAcceptedAndDecides) {
    // Every even number: 1024 intervals, the longest program there is.
    int result = in_child([] {
        std::vector<int32_t> even;
        for (int32_t nr = 0; nr < filtered_range; nr += 2)
            even.push_back(nr);
        PolicyOf p(even);
        auto filter = build(p.policy);
        if (!sandbox::install_seccomp_filter(*filter))
            return child_failure(21, "install failed");
        // The checks below depend on parity: getppid (110) is in the even list and getpid (39) is
        // not.
        static_assert(SYS_getppid % 2 == 0 && SYS_getpid % 2 == 1);
        if (!fails_with(syscall(SYS_getppid), ENOSYS))
            return child_failure(22, "getppid was not stopped");
        if (syscall(SYS_getpid) <= 0)
            return child_failure(23, "getpid did not run");
        return 0;
    });
    EXPECT_EQ(result, 0);
}

TEST(SeccompKernelTest, WithoutCapSysAdminSetsNoNewPrivs) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop CAP_SYS_ADMIN";
    int result = in_child([] {
        // Version 3 of the interface describes 64 capabilities in two 32-bit elements, so data
        // must have two entries. The pid of 0 means the calling process.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        if (syscall(SYS_capget, &header, data) != 0)
            return child_failure(30, "capget");
        // CAP_SYS_ADMIN is 21, thus bit 21 of element 0. Clearing the effective set is enough,
        // since that is the set the kernel checks when a filter is installed.
        data[CAP_SYS_ADMIN / 32].effective &= ~(1u << (CAP_SYS_ADMIN % 32));
        if (syscall(SYS_capset, &header, data) != 0)
            return child_failure(31, "capset");
        // The flag is inherited across fork, so it is read first; otherwise the check after the
        // installation could pass without the installation having set it.
        if (prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 0)
            return child_failure(32, "no_new_privs set before");
        PolicyOf p({SYS_getppid});
        if (!sandbox::install_seccomp_filter(*build(p.policy)))
            return child_failure(33, "install failed");
        if (prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 1)
            return child_failure(34, "no_new_privs not set");
        if (!fails_with(syscall(SYS_getppid), ENOSYS))
            return child_failure(35, "getppid was not stopped");
        return 0;
    });
    EXPECT_EQ(result, 0);
}

TEST(SeccompKernelTest, TracerSeesExactlyTheCallsThatKill) {
    PolicyOf p({SYS_getppid, SYS_write});
    auto filter = build(p.policy);
    SeccompStops stops;
    // The helper's own fatal failures would end only the helper, so the macro passes them on and
    // keeps the checks below from reading an incomplete list of stops.
    ASSERT_NO_FATAL_FAILURE(trace_seccomp_stops(
        [&] {
            // Read before the filter is in place: afterwards getppid itself stops, which would add
            // an entry to the list. The comparison at the end of the body shows that a stopped
            // call still gives its real result once resumed.
            long const expected_parent = getppid();
            if (!sandbox::install_seccomp_filter(*filter))
                return 10;
            syscall(SYS_getpid);
            long parent = syscall(SYS_getppid); // runs once the tracer resumes it
            syscall(1024 + 5);
            syscall(0x40000000 | SYS_getpid);
            syscall(-1L);
            syscall(SYS_gettid);
            int80(20); // i386 getpid: decided in the kernel
            int80(4);  // i386 write: stops
            syscall(SYS_clone3, nullptr, 0); // refused in the kernel
            // Acting on itself needs no supervisor; acting on another task
            // (itself by its id here) or on its group does.
            rlimit limit;
            syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &limit);
            // The filter can tell only 0 from other ids, so the process's own id counts as another
            // task and stops. With no new limit given, both calls just read the limit.
            syscall(SYS_prlimit64, getpid(), RLIMIT_NOFILE, nullptr, &limit);
            // getpriority (140) is not judged and leaves no entry, and its result only serves to
            // call setpriority with an ordinary value.
            syscall(SYS_setpriority, PRIO_PROCESS, 0, getpriority(PRIO_PROCESS, 0));
            syscall(SYS_ioprio_set, 1, 0, 7 << 13);  // IOPRIO_WHO_PROCESS; EINVAL
            syscall(SYS_ioprio_set, 2, 0, 7 << 13);  // IOPRIO_WHO_PGRP; EINVAL
            syscall(SYS_sched_setaffinity, 0, 0, nullptr);
            int80(241, getpid(), 0, 0); // i386 sched_setaffinity; EINVAL
            return parent == expected_parent ? 0 : 11;
        },
        stops));
    ASSERT_TRUE(WIFEXITED(stops.status));
    EXPECT_EQ(WEXITSTATUS(stops.status), 0);
    // Architecture and number are kept in the order of the stops, so the comparison also catches
    // an extra stop, a repeated one or one out of order.
    std::vector<std::pair<uint32_t, uint64_t>> stopped_at;
    for (const __ptrace_syscall_info &info : stops.calls)
        stopped_at.emplace_back(info.arch, info.seccomp.nr);
    // The i386 entries carry their own numbers, 4 and 241, not the x86-64 ones, and syscall(-1)
    // shows up as a 64-bit value. prlimit64 and ioprio_set are each called twice but listed once,
    // because the call that names the caller by 0 stays in the kernel.
    std::vector<std::pair<uint32_t, uint64_t>> expected = {
        {AUDIT_ARCH_X86_64, SYS_getppid},
        {AUDIT_ARCH_X86_64, 1024 + 5},
        {AUDIT_ARCH_X86_64, 0x40000000 | SYS_getpid},
        {AUDIT_ARCH_X86_64, 0xffffffffffffffff},
        {AUDIT_ARCH_I386, 4},
        {AUDIT_ARCH_X86_64, SYS_prlimit64},
        {AUDIT_ARCH_X86_64, SYS_ioprio_set},
        {AUDIT_ARCH_I386, 241},
    };
    EXPECT_EQ(stopped_at, expected);
}

} // namespace
