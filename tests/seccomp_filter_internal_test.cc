// The kernel-side filter: its program checked by a small classic-BPF
// interpreter over every number, and installed in real child processes.
#include "seccomp-filter.h"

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
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using sandbox::filtered_range;
using sandbox::SeccompFilter;
using sandbox::SyscallSet;

// Tests the filter built from a syscall set in two ways, on paper and in the kernel. For the
// first, check_against_set builds the program, has check_shape confirm that it can be interpreted,
// then compares the verdicts of run_filter with what the set contains. For the second, forked
// children install the filter, because an installed filter cannot be removed from a process, and
// report through their exit status. Without a tracer a traced call fails with ENOSYS, which those
// children look for; the last test attaches a tracer and records the numbers it is shown.
std::unique_ptr<SeccompFilter> build(const SyscallSet &set) {
    auto filter = std::make_unique<SeccompFilter>();
    sandbox::build_seccomp_filter(set, *filter);
    return filter;
}

// Checks the program's shape the way the kernel's checker would: every jump
// lands inside the program, and the last instruction is a return, so no path
// runs off the end. Only the instructions the interpreter knows are allowed.
void check_shape(const SeccompFilter &filter) {
    // A failed ASSERT leaves only this function, so the caller has to ask for fatal failures
    // before it runs the filter.
    ASSERT_GT(filter.length, 0);
    ASSERT_LE(filter.length, sandbox::max_filter_length);
    for (unsigned pc = 0; pc < filter.length; ++pc) {
        const sock_filter &insn = filter.code[pc];
        switch (insn.code) {
        case BPF_LD | BPF_W | BPF_ABS:
            // Loads are 32 bits wide; on little-endian x86-64 the offset of args[0] gives its low
            // half, where the clone flags tested here lie.
            ASSERT_TRUE(insn.k == offsetof(seccomp_data, nr) ||
                        insn.k == offsetof(seccomp_data, arch) ||
                        insn.k == offsetof(seccomp_data, args[0]))
                << "load at " << pc;
            // A load goes on to the next instruction, so one must exist.
            ASSERT_LT(pc + 1, filter.length) << "load at the end";
            break;
        case BPF_RET | BPF_K:
            ASSERT_TRUE(insn.k == SECCOMP_RET_ALLOW || insn.k == SECCOMP_RET_TRACE ||
                        insn.k == (SECCOMP_RET_ERRNO | ENOSYS) ||
                        insn.k == (SECCOMP_RET_ERRNO | EPERM))
                << "return value at " << pc;
            break;
        case BPF_JMP | BPF_JA:
            // Offsets count from the next instruction. The sum is taken in 64 bits because a huge
            // k would wrap in 32: pc 5 with k 0xfffffffa would give 0 and look like a valid
            // target.
            ASSERT_LT(pc + 1 + uint64_t{insn.k}, filter.length) << "long jump at " << pc;
            break;
        case BPF_JMP | BPF_JEQ | BPF_K:
        case BPF_JMP | BPF_JGE | BPF_K:
        case BPF_JMP | BPF_JGT | BPF_K:
        case BPF_JMP | BPF_JSET | BPF_K:
            // Both branches are checked, whether or not a call could ever take them.
            ASSERT_LT(pc + 1 + insn.jt, filter.length) << "jump at " << pc;
            ASSERT_LT(pc + 1 + insn.jf, filter.length) << "jump at " << pc;
            break;
        default:
            FAIL() << "unexpected instruction " << insn.code << " at " << pc;
        }
    }
    EXPECT_EQ(filter.code[filter.length - 1].code, BPF_RET | BPF_K);
}

// The outcome of one simulated call; action is the filter's raw return value, or 0xdead, which no
// test expects, when the interpretation failed.
struct Verdict {
    uint32_t action;
    unsigned steps; // instructions executed
};

// Interprets the program for one call, with a as the accumulator. It relies on check_shape having
// passed: jumps then go only forward and stay inside, so pc grows at every step and the loop ends.
Verdict run_filter(const SeccompFilter &filter, uint32_t arch, uint32_t nr,
                   uint64_t arg0 = 0) {
    seccomp_data data{};
    // The field is a signed int; the load casts it back, so that numbers such as 0xffffffff
    // compare as large unsigned values, as they do in the kernel.
    data.nr = static_cast<int>(nr);
    data.arch = arch;
    data.args[0] = arg0;
    uint32_t a = 0;
    unsigned pc = 0;
    // Counts from 1 so that the final return is included in the cost.
    for (unsigned steps = 1; pc < filter.length; ++steps) {
        const sock_filter &insn = filter.code[pc];
        switch (insn.code) {
        case BPF_LD | BPF_W | BPF_ABS:
            // check_shape admits three offsets, so what is neither nr nor arch must be args[0],
            // cut to its low 32 bits.
            a = insn.k == offsetof(seccomp_data, nr)     ? static_cast<uint32_t>(data.nr)
                : insn.k == offsetof(seccomp_data, arch) ? data.arch
                                                         : static_cast<uint32_t>(data.args[0]);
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
            pc += 1 + (a >= insn.k ? insn.jt : insn.jf);
            break;
        case BPF_JMP | BPF_JGT | BPF_K:
            pc += 1 + (a > insn.k ? insn.jt : insn.jf);
            break;
        case BPF_JMP | BPF_JSET | BPF_K:
            pc += 1 + ((a & insn.k) != 0 ? insn.jt : insn.jf);
            break;
        default:
            ADD_FAILURE() << "unexpected instruction at " << pc;
            return {0xdead, steps};
        }
    }
    ADD_FAILURE() << "ran off the end";
    return {0xdead, 0};
}

// Runs the filter of `set` over every number of the range and the edge
// numbers, for both architectures; returns the most instructions any call
// costs.
unsigned check_against_set(const SyscallSet &set, const std::string &what) {
    SCOPED_TRACE(what);
    auto filter = build(set);
    check_shape(*filter);
    // Interpreting a misshapen program would only add misleading failures.
    if (testing::Test::HasFatalFailure())
        return 0;
    unsigned worst = 0;
    for (uint32_t nr = 0; nr < filtered_range; ++nr) {
        // The first argument is 0 here, so clone carries no CLONE_UNTRACED and counts as an
        // ordinary call; its flags are tested after the loop.
        Verdict v = run_filter(*filter, AUDIT_ARCH_X86_64, nr);
        // The set is asked first: a blacklisted clone3 must reach the tracer, and only one that is
        // not blacklisted gets ENOSYS.
        uint32_t expected = set.contains(static_cast<int32_t>(nr)) ? SECCOMP_RET_TRACE
                            : nr == SYS_clone3 ? SECCOMP_RET_ERRNO | ENOSYS
                                               : SECCOMP_RET_ALLOW;
        if (v.action != expected) {
            // Stops at the first wrong number, since one bad branch could otherwise produce
            // hundreds of failures.
            ADD_FAILURE() << "number " << nr << ": got " << v.action;
            return 0;
        }
        worst = std::max(worst, v.steps);
    }
    // clone: refused with CLONE_UNTRACED among its flags, unless blacklisted.
    EXPECT_EQ(run_filter(*filter, AUDIT_ARCH_X86_64, SYS_clone, CLONE_UNTRACED | SIGCHLD).action,
              set.contains(SYS_clone) ? SECCOMP_RET_TRACE : SECCOMP_RET_ERRNO | EPERM);
    // The flags of a thread, without CLONE_UNTRACED: these must not be refused, or programs could
    // not start threads.
    EXPECT_EQ(run_filter(*filter, AUDIT_ARCH_X86_64, SYS_clone, CLONE_VM | CLONE_THREAD).action,
              set.contains(SYS_clone) ? SECCOMP_RET_TRACE : SECCOMP_RET_ALLOW);
    // Numbers outside the range go to the tracer even though no set can hold them. 1024 is the
    // first one past the end, 0x40000000 is the x32 bit, and those from 0x80000000 up are negative
    // as an int, so a signed comparison would take them for small.
    const uint32_t edges[] = {1024,        1025,        0x3fffffff, 0x40000000, 0x40000001,
                              0x40000000 | 231, 0x40000000 | 512, 0x7fffffff, 0x80000000,
                              0xfffffffe, 0xffffffff};
    for (uint32_t nr : edges)
        EXPECT_EQ(run_filter(*filter, AUDIT_ARCH_X86_64, nr).action, SECCOMP_RET_TRACE)
            << "number " << nr;
    // Another architecture always goes to the tracer, whatever its number.
    for (uint32_t nr : {0u, 1u, 4u, 59u, 1023u, 0xffffffffu})
        for (uint32_t arch : {uint32_t{AUDIT_ARCH_I386}, uint32_t{AUDIT_ARCH_AARCH64}, 0u})
            EXPECT_EQ(run_filter(*filter, arch, nr).action, SECCOMP_RET_TRACE)
                << "arch " << arch << " number " << nr;
    return worst;
}

// Shuffles all numbers and takes the first size of them, so the set has exactly that many members
// without duplicates. size must not exceed filtered_range; 1024 gives the full set.
SyscallSet random_set(std::mt19937 &random, int size) {
    SyscallSet set;
    std::vector<int32_t> all(filtered_range);
    for (int32_t i = 0; i < filtered_range; ++i)
        all[i] = i;
    std::shuffle(all.begin(), all.end(), random);
    for (int i = 0; i < size; ++i)
        set.add(all[i]);
    return set;
}

// Worst-case instructions per call: the header (two loads, two checks), at
// each level of the balanced search one comparison and at most one long
// jump, and the return. A linear chain over 300 numbers would need hundreds.
constexpr unsigned search_bound = 4 + 2 * 11 + 1;

TEST(SyscallSetTest, AddContainsAndBounds) {
    SyscallSet set;
    EXPECT_TRUE(set.empty());
    // Both ends of the range, the two sides of a multiple of 64, and numbers that must be refused
    // rather than wrapped into the range.
    struct Case {
        int32_t nr;
        bool added;
    } cases[] = {{0, true},     {63, true},    {64, true},  {1023, true},
                 {1024, false}, {-1, false},   {-1024, false}, {0x40000001, false}};
    for (const Case &c : cases) {
        EXPECT_EQ(set.add(c.nr), c.added) << c.nr;
        EXPECT_EQ(set.contains(c.nr), c.added) << c.nr;
    }
    EXPECT_FALSE(set.empty());
    // 0x40000001 was refused above; had its high bits been dropped, 1 would now be in the set.
    EXPECT_FALSE(set.contains(1));
    EXPECT_FALSE(set.contains(62));
    EXPECT_FALSE(set.contains(65));
    EXPECT_TRUE(set.add(0)); // a duplicate changes nothing
    // A set with nothing but the last number shows that empty looks at the whole range.
    SyscallSet only_high;
    only_high.add(1023);
    EXPECT_FALSE(only_high.empty());
}

TEST(SeccompFilterTest, MatchesTheSetForEveryNumber) {
    // A fixed seed, so that a failure repeats; FILTER_TEST_SEED tries others.
    const char *seed_text = getenv("FILTER_TEST_SEED");
    const unsigned seed = seed_text ? static_cast<unsigned>(strtoul(seed_text, nullptr, 10)) : 20261220u;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // The margin of 14 used at the end fits this count, leaving clone and clone3 aside: 3
    // scattered numbers cut the range into up to 7 intervals, 3 levels of halving, and 300 into up
    // to 601, 10 levels. Seven more levels at two instructions each make 14.
    unsigned worst_small = 0, worst_large = 0;
    for (int size : {0, 1, 2, 3, 17, 300, 511, 1000, 1023, 1024})
        for (int round = 0; round < 20; ++round) {
            unsigned worst = check_against_set(random_set(random, size),
                                               "random set of " + std::to_string(size));
            // A failed check returns 0 or a meaningless count, so stop before it is compared with
            // the bound.
            if (HasFailure())
                return;
            EXPECT_LE(worst, search_bound) << "set of " << size;
            if (size == 3)
                worst_small = std::max(worst_small, worst);
            if (size == 300)
                worst_large = std::max(worst_large, worst);
        }
    // 300 numbers cost only a handful more comparisons than 3.
    EXPECT_LE(worst_large, worst_small + 14);
}

TEST(SeccompFilterTest, RangesAndAlternatingNumbers) {
    // Patterns that random sets hardly produce: long runs, strict alternation and single numbers
    // at the ends. The predicate says which numbers are in the set.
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
    };
    for (const Case &c : cases) {
        SyscallSet set;
        for (int32_t nr = 0; nr < filtered_range; ++nr)
            if (c.in(nr))
                set.add(nr);
        // A failed check returns 0, which satisfies this bound, but it has already recorded its
        // own failure.
        EXPECT_LE(check_against_set(set, c.what), search_bound) << c.what;
    }
}

// --- The filter in the kernel ---------------------------------------------

// Runs `body` in a forked child; its result becomes the exit status, which
// is returned (or -signal when the child was killed).
int in_child(const std::function<int()> &body) {
    // Empties the stdio buffers first, so that the child does not start with a copy of the
    // parent's pending output.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    // An exit status keeps 8 bits, so bodies must return 0 to 255; signals come back negative,
    // SIGKILL as -9, and cannot be confused with them.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

bool fails_with_enosys(long nr) {
    // Cleared so that an ENOSYS left by an earlier call cannot count as this one's.
    errno = 0;
    return syscall(nr) == -1 && errno == ENOSYS;
}

// Reports a failed check of a child on standard error, as its exit status.
int child_failure(int code, const char *what) {
    // A gtest failure recorded in the child would be lost with its memory, so each check has a
    // code of its own that the parent sees in the result.
    fprintf(stderr, "child: %s\n", what);
    return code;
}

TEST(SeccompKernelTest, BlockedCallsFailWithoutTracerOthersRun) {
    int result = in_child([] {
        SyscallSet set;
        set.add(SYS_getppid);
        set.add(600);
        set.add(1023);
        auto filter = build(set);
        if (!sandbox::install_seccomp_filter(*filter))
            return child_failure(10, "install failed");
        // getppid has no way to fail by itself, so ENOSYS can only come from the filter.
        if (!fails_with_enosys(SYS_getppid))
            return child_failure(11, "getppid was not stopped");
        if (syscall(SYS_getpid) != getpid() || syscall(SYS_getpid) <= 0)
            return child_failure(12, "getpid did not run");
        if (syscall(SYS_gettid) <= 0)
            return child_failure(13, "gettid did not run");
        if (!fails_with_enosys(1024 + SYS_getpid))
            return child_failure(14, "a number above the range ran");
        // The x32 form of an allowed call: with the high bit set it must not pass as plain getpid.
        if (!fails_with_enosys(0x40000000 | SYS_getpid))
            return child_failure(15, "an x32 number ran");
        // With CAP_SYS_ADMIN the kernel accepts a filter without no_new_privs, and setting it
        // would keep the program from gaining privileges through set-user-ID files.
        int no_new_privs = prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0);
        if (geteuid() == 0 && no_new_privs != 0)
            return child_failure(16, "no_new_privs set although root");
        return 0;
    });
    EXPECT_EQ(result, 0);
}

TEST(SeccompKernelTest, LargestFilterIsAcceptedAndDecides) {
    // Every even number: 1024 intervals, the longest program there is.
    int result = in_child([] {
        SyscallSet set;
        // Alternating members leave no two neighbours with the same verdict, so no interval can be
        // merged with the next.
        for (int32_t nr = 0; nr < filtered_range; nr += 2)
            set.add(nr);
        auto filter = build(set);
        // Guards the premise of the test: a shorter program would say little about whether the
        // kernel, which takes at most 4096 instructions, accepts the longest one.
        if (filter->length < 2048)
            return child_failure(20, "unexpectedly short program");
        if (!sandbox::install_seccomp_filter(*filter))
            return child_failure(21, "install failed");
        // The checks below need getppid inside the set of even numbers and getpid outside it; on
        // x86-64 they are 110 and 39.
        static_assert(SYS_getppid % 2 == 0 && SYS_getpid % 2 == 1);
        if (!fails_with_enosys(SYS_getppid))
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
        // Version 3 passes capabilities as two 32-bit halves, hence the array of two; pid 0 means
        // the calling process.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        if (syscall(SYS_capget, &header, data) != 0)
            return child_failure(30, "capget");
        // CAP_SYS_ADMIN is 21, so this clears bit 21 of the first half. Only the effective set
        // changes, which is the one the kernel checks.
        data[CAP_SYS_ADMIN / 32].effective &= ~(1u << (CAP_SYS_ADMIN % 32));
        if (syscall(SYS_capset, &header, data) != 0)
            return child_failure(31, "capset");
        // Rules out an inherited setting, which would make the later check pass without the
        // installer's doing.
        if (prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 0)
            return child_failure(32, "no_new_privs set before");
        SyscallSet set;
        set.add(SYS_getppid);
        // The temporary filter lives until the end of the full expression, so it is still there
        // during the call.
        if (!sandbox::install_seccomp_filter(*build(set)))
            return child_failure(33, "install failed");
        // Without the capability the kernel refuses a filter unless no_new_privs is set, so the
        // installer has to set it.
        if (prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 1)
            return child_failure(34, "no_new_privs not set");
        if (!fails_with_enosys(SYS_getppid))
            return child_failure(35, "getppid was not stopped");
        return 0;
    });
    EXPECT_EQ(result, 0);
}

TEST(SeccompKernelTest, TracerSeesExactlyTheFilteredCalls) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        SyscallSet set;
        set.add(SYS_getppid);
        auto filter = build(set);
        // Asked before the filter is in place, so that this call does not show up among the
        // recorded stops.
        long expected_parent = getppid();
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        // Waits here until the parent has set its options; a filtered call made before that would
        // fail with ENOSYS instead of stopping.
        raise(SIGSTOP);
        if (!sandbox::install_seccomp_filter(*filter))
            _exit(10);
        syscall(SYS_getpid);
        long parent = syscall(SYS_getppid); // runs once the tracer resumes it
        syscall(1024 + 5);
        syscall(0x40000000 | SYS_getpid);
        syscall(-1L);
        syscall(SYS_gettid);
        // The exit status shows that the stopped getppid really ran when resumed and returned the
        // true parent.
        _exit(parent == expected_parent ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    // PTRACE_O_TRACESECCOMP turns the filter's trace verdict into a stop; PTRACE_O_EXITKILL kills
    // the child if the test process ends first.
    ASSERT_EQ(ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                     PTRACE_O_TRACESECCOMP | PTRACE_O_EXITKILL),
              0);
    // Signal 0 discards the SIGSTOP, so the child goes on instead of stopping again.
    ASSERT_EQ(ptrace(PTRACE_CONT, pid, nullptr, nullptr), 0);
    std::vector<uint64_t> stopped_at;
    for (;;) {
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status) || WIFSIGNALED(status))
            break;
        ASSERT_TRUE(WIFSTOPPED(status));
        int signal = 0;
        // The event number sits above the stop signal: PTRACE_EVENT_SECCOMP is 7 and SIGTRAP 5, so
        // the shifted status is 0x705, while a plain SIGTRAP gives 5.
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_SECCOMP << 8))) {
            __ptrace_syscall_info info{};
            // Returns the number of bytes the kernel had to give, not 0, on success. The seccomp
            // member is valid only for the op checked next.
            ASSERT_GT(ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info), 0);
            ASSERT_EQ(info.op, PTRACE_SYSCALL_INFO_SECCOMP);
            EXPECT_EQ(info.arch, AUDIT_ARCH_X86_64);
            stopped_at.push_back(info.seccomp.nr);
        } else {
            // Any other stop is a signal on its way to the child, and is passed on when it
            // resumes.
            signal = WSTOPSIG(status);
        }
        ASSERT_EQ(ptrace(PTRACE_CONT, pid, nullptr, signal), 0);
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Order and count both matter: getpid, gettid and the exit must not appear. The number is
    // reported in 64 bits, so -1 arrives as all ones.
    std::vector<uint64_t> expected = {SYS_getppid, 1024 + 5, 0x40000000 | SYS_getpid,
                                      0xffffffffffffffff};
    EXPECT_EQ(stopped_at, expected);
}

} // namespace
