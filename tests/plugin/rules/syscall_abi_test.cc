// Calls of the x32 and i386 ABIs matched by what they are, checked against
// the kernel's own numbering, and the registers of a stop read per ABI.
#include "rules/syscall-abi.h"

#include "policy-of.h"
#include "process.h"
#include "rules/seccomp-filter.h"
#include "seccomp-stops.h"

#include <gtest/gtest.h>
#include <libaudit.h>
#include <linux/audit.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

using sandbox::NativeCall;
using sandbox::SyscallCall;

constexpr uint32_t x86_64 = AUDIT_ARCH_X86_64;
constexpr uint32_t i386 = AUDIT_ARCH_I386;

struct Case {
    const char *what;
    uint32_t arch;
    uint64_t nr;
    uint64_t arg0;
    bool found;
    int32_t number;
};

const Case cases[] = {
    {"x86-64 write", x86_64, 1, 0, true, 1},
    {"x86-64 negative number", x86_64, static_cast<uint64_t>(-3), 0, true, -3},
    {"x86-64 low 32 bits only", x86_64, 4294967297, 0, true, 1},
    {"x86-64 number no call has", x86_64, 9999, 0, true, 9999},
    {"x32 write", x86_64, 0x40000001, 0, true, 1},
    {"x32 rt_sigaction", x86_64, 0x40000000 | 512, 0, true, SYS_rt_sigaction},
    {"x32 execve", x86_64, 0x40000000 | 520, 0, true, SYS_execve},
    {"x32 pwritev2, last own number", x86_64, 0x40000000 | 547, 0, true, SYS_pwritev2},
    {"x32 clone3", x86_64, 0x40000000 | 435, 0, true, 435},
    // Not x32 calls: the number stays as it was read.
    {"x32 bit with a 64-bit-only number", x86_64, 0x40000000 | 13, 0, true, 0x4000000d},
    {"x32 bit past the x32 table", x86_64, 0x40000000 | 548, 0, true, 0x40000224},
    {"x32 bit in a negative number", x86_64, 0xc0000001, 0, true, static_cast<int32_t>(0xc0000001)},
    {"i386 write", i386, 4, 0, true, 1},
    {"i386 exit", i386, 1, 0, true, SYS_exit},
    {"i386 execve", i386, 11, 0, true, 59},
    {"i386 _llseek", i386, 140, 0, true, 8},
    {"i386 mmap2", i386, 192, 0, true, 9},
    {"i386 old mmap", i386, 90, 0, true, 9},
    {"i386 fstat64", i386, 197, 0, true, SYS_fstat},
    {"i386 fstatat64", i386, 300, 0, true, SYS_newfstatat},
    {"i386 getuid32", i386, 199, 0, true, SYS_getuid},
    {"i386 sigaction", i386, 67, 0, true, SYS_rt_sigaction},
    {"i386 sigreturn", i386, 119, 0, true, SYS_rt_sigreturn},
    {"i386 waitpid", i386, 7, 0, true, SYS_wait4},
    {"i386 ugetrlimit", i386, 191, 0, true, SYS_getrlimit},
    {"i386 pwrite64", i386, 181, 0, true, SYS_pwrite64},
    {"i386 clock_gettime64", i386, 403, 0, true, SYS_clock_gettime},
    {"i386 futex_time64", i386, 422, 0, true, SYS_futex},
    {"i386 socket (direct)", i386, 359, 0, true, SYS_socket},
    {"i386 socketcall socket", i386, 102, 1, true, 41},
    {"i386 socketcall send", i386, 102, 9, true, 44},
    {"i386 socketcall recv", i386, 102, 10, true, SYS_recvfrom},
    {"i386 socketcall sendmmsg", i386, 102, 20, true, SYS_sendmmsg},
    {"i386 socketcall 0", i386, 102, 0, false, 0},
    {"i386 socketcall 21", i386, 102, 21, false, 0},
    {"i386 ipc semop", i386, 117, 1, true, 65},
    {"i386 ipc shmat with a version", i386, 117, (1 << 16) | 21, true, SYS_shmat},
    {"i386 ipc msgctl", i386, 117, 14, true, SYS_msgctl},
    {"i386 ipc unknown", i386, 117, 5, false, 0},
    {"i386 clone3", i386, 435, 0, true, 435},
    {"i386 io_uring_setup", i386, 425, 0, true, 425},
    {"i386 openat2", i386, 437, 0, true, 437},
    {"i386 fchmodat2, newer than the table", i386, 452, 0, true, 452},
    {"i386 vm86, no counterpart", i386, 166, 0, false, 0},
    {"i386 unknown number", i386, 9999, 0, false, 0},
    {"i386 negative number", i386, static_cast<uint64_t>(-1), 0, false, 0},
    {"another architecture", AUDIT_ARCH_AARCH64, 64, 0, false, 0},
};

TEST(SyscallAbiTest, TableOfCases) {
    for (const Case &c : cases) {
        SyscallCall const call{c.arch, c.nr, {c.arg0, 7, 0, 0, 0, 0}};
        NativeCall native{0x5a5a5a5a, {}};
        bool const found = sandbox::to_native(call, &native);
        EXPECT_EQ(found, c.found) << c.what;
        if (found && c.found) {
            EXPECT_EQ(native.number, c.number) << c.what;
            EXPECT_EQ(native.args[0], c.arg0) << c.what;
            EXPECT_EQ(native.args[1], 7u) << c.what;
        }
    }
}

// Every i386 call with a counterpart lands on a call that x86-64 has, and
// nearly all of them have one.
TEST(SyscallAbiTest, EveryI386CallMapsToAnExistingX86_64Call) {
    int mapped = 0;
    for (uint64_t nr = 0; nr < 451; ++nr) {
        NativeCall native{};
        if (!sandbox::to_native({i386, nr, {}}, &native))
            continue;
        ++mapped;
        EXPECT_NE(audit_syscall_to_name(native.number, MACH_86_64), nullptr)
            << "i386 " << nr << " gave " << native.number;
    }
    EXPECT_GT(mapped, 380);
}

// The kernel's own numbering, from the system's headers: name -> number.
std::map<std::string, uint64_t> kernel_numbers(const std::string &header) {
    std::ifstream in("/usr/include/x86_64-linux-gnu/asm/" + header);
    std::map<std::string, uint64_t> numbers;
    std::regex const plain(R"(^#define __NR_(\w+) (\d+)$)");
    std::regex const x32(R"(^#define __NR_(\w+) \(__X32_SYSCALL_BIT \+ (\d+)\)$)");
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_match(line, m, plain))
            numbers[m[1]] = std::stoull(m[2]);
        else if (std::regex_match(line, m, x32))
            numbers[m[1]] = 0x40000000 | std::stoull(m[2]);
    }
    return numbers;
}

// Every i386 and x32 call the kernel numbers means the x86-64 call of the
// same name, or, for the names x86-64 does not have, the call they were
// renamed to; a wrong entry in a hand-written table shows here.
TEST(SyscallAbiTest, TheTablesAgreeWithTheKernelsNumbering) {
    auto const native = kernel_numbers("unistd_64.h");
    auto const i386_calls = kernel_numbers("unistd_32.h");
    auto const x32_calls = kernel_numbers("unistd_x32.h");
    ASSERT_GT(native.size(), 300u);
    ASSERT_GT(i386_calls.size(), 380u);
    ASSERT_GT(x32_calls.size(), 300u);
    // i386 names x86-64 does not have, and the x86-64 name they mean; ""
    // where there is no counterpart.
    std::map<std::string, std::string> const renamed = {
        {"waitpid", "wait4"}, {"umount", "umount2"}, {"stime", "settimeofday"},
        {"nice", "setpriority"}, {"oldolduname", "uname"}, {"olduname", "uname"},
        {"oldstat", "stat"}, {"oldfstat", "fstat"}, {"oldlstat", "lstat"},
        {"stat64", "stat"}, {"lstat64", "lstat"}, {"fstat64", "fstat"},
        {"fstatat64", "newfstatat"}, {"readdir", "getdents"}, {"signal", "rt_sigaction"},
        {"sigaction", "rt_sigaction"}, {"sgetmask", "rt_sigprocmask"},
        {"ssetmask", "rt_sigprocmask"}, {"sigprocmask", "rt_sigprocmask"},
        {"sigsuspend", "rt_sigsuspend"}, {"sigpending", "rt_sigpending"},
        {"sigreturn", "rt_sigreturn"}, {"_llseek", "lseek"}, {"_newselect", "select"},
        {"ugetrlimit", "getrlimit"}, {"mmap2", "mmap"}, {"truncate64", "truncate"},
        {"ftruncate64", "ftruncate"}, {"fcntl64", "fcntl"}, {"sendfile64", "sendfile"},
        {"statfs64", "statfs"}, {"fstatfs64", "fstatfs"}, {"fadvise64_64", "fadvise64"},
        {"clock_gettime64", "clock_gettime"}, {"clock_settime64", "clock_settime"},
        {"clock_adjtime64", "clock_adjtime"}, {"clock_getres_time64", "clock_getres"},
        {"clock_nanosleep_time64", "clock_nanosleep"}, {"timer_gettime64", "timer_gettime"},
        {"timer_settime64", "timer_settime"}, {"timerfd_gettime64", "timerfd_gettime"},
        {"timerfd_settime64", "timerfd_settime"}, {"utimensat_time64", "utimensat"},
        {"pselect6_time64", "pselect6"}, {"ppoll_time64", "ppoll"},
        {"io_pgetevents_time64", "io_pgetevents"}, {"recvmmsg_time64", "recvmmsg"},
        {"mq_timedsend_time64", "mq_timedsend"}, {"mq_timedreceive_time64", "mq_timedreceive"},
        {"semtimedop_time64", "semtimedop"}, {"rt_sigtimedwait_time64", "rt_sigtimedwait"},
        {"futex_time64", "futex"}, {"sched_rr_get_interval_time64", "sched_rr_get_interval"},
        {"break", ""}, {"stty", ""}, {"gtty", ""}, {"ftime", ""}, {"prof", ""},
        {"lock", ""}, {"mpx", ""}, {"ulimit", ""}, {"profil", ""}, {"idle", ""},
        {"vm86old", ""}, {"vm86", ""}, {"bdflush", ""}, {"socketcall", ""}, {"ipc", ""},
    };
    for (const auto &[name, nr] : i386_calls) {
        std::string target = name;
        if (auto r = renamed.find(name); r != renamed.end())
            target = r->second;
        else if (name.size() > 2 && name.compare(name.size() - 2, 2, "32") == 0 &&
                 native.count(name.substr(0, name.size() - 2)) != 0)
            target = name.substr(0, name.size() - 2); // the 32-bit id calls: getuid32 is getuid
        // Calls of the shared numbering newer than libaudit keep their number.
        NativeCall got{};
        bool const found = sandbox::to_native({i386, nr, {}}, &got);
        auto const want = native.find(target);
        if (target.empty() || want == native.end()) {
            if (name == "socketcall" || name == "ipc")
                continue; // decoded from their first argument, above
            EXPECT_FALSE(found) << "i386 " << name << " (" << nr << ") gave " << got.number;
            continue;
        }
        ASSERT_TRUE(found) << "i386 " << name << " (" << nr << ") has no counterpart";
        EXPECT_EQ(static_cast<uint64_t>(got.number), want->second) << "i386 " << name << " (" << nr << ")";
    }
    for (const auto &[name, nr] : x32_calls) {
        NativeCall got{};
        ASSERT_TRUE(sandbox::to_native({x86_64, nr, {}}, &got));
        auto const want = native.find(name);
        ASSERT_NE(want, native.end()) << "x32 " << name;
        EXPECT_EQ(static_cast<uint64_t>(got.number), want->second) << "x32 " << name << " (" << (nr & 0xfff) << ")";
    }
}

// The registers of a stop, read for each ABI that may have made the call.
TEST(SyscallAbiTest, RegistersAreReadForEachPossibleAbi) {
    user_regs_struct regs{};
    regs.orig_rax = 4;
    regs.rdi = 0x1111111111;
    regs.rsi = 2;
    regs.rdx = 3;
    regs.r10 = 4;
    regs.r8 = 5;
    regs.r9 = 6;
    regs.rbx = 0xaaaa00000001; // only the low 32 bits reach an i386 call
    regs.rcx = 0x22;
    regs.rbp = 0x66;
    SyscallCall calls[2];

    regs.cs = 0x23; // 32-bit code: only through the i386 entry
    ASSERT_EQ(sandbox::possible_calls(regs, calls), 1);
    EXPECT_EQ(calls[0].arch, i386);
    EXPECT_EQ(calls[0].nr, 4u);
    uint64_t const i386_args[] = {1, 0x22, 3, 2, 0x11111111, 0x66};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(calls[0].args[i], i386_args[i]) << i;

    regs.cs = 0x33; // 64-bit code: either entry
    ASSERT_EQ(sandbox::possible_calls(regs, calls), 2);
    EXPECT_EQ(calls[0].arch, x86_64);
    uint64_t const x86_64_args[] = {0x1111111111, 2, 3, 4, 5, 6};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(calls[0].args[i], x86_64_args[i]) << i;
    EXPECT_EQ(calls[1].arch, i386);

    // The arguments the kernel read tell the ABI apart, unless they fit
    // both readings.
    struct {
        const char *what;
        uint64_t kernel[6];
        std::vector<uint32_t> kept;
    } const cases[] = {
        {"x86-64 order", {0x1111111111, 2, 3, 4, 5, 6}, {x86_64}},
        {"i386 order, full registers", {0xaaaa00000001, 0x22, 3, 2, 0x1111111111, 0x66}, {i386}},
        {"neither", {9, 9, 9, 9, 9, 9}, {}},
    };
    for (const auto &c : cases) {
        SyscallCall both[2];
        sandbox::possible_calls(regs, both);
        int const kept = sandbox::readings_matching(both, 2, c.kernel);
        ASSERT_EQ(kept, static_cast<int>(c.kept.size())) << c.what;
        for (int i = 0; i < kept; ++i)
            EXPECT_EQ(both[i].arch, c.kept[i]) << c.what;
    }
    user_regs_struct aligned{};
    aligned.cs = 0x33;
    aligned.rdi = aligned.rbx = 1;
    aligned.rsi = aligned.rcx = aligned.r10 = 2;
    aligned.rdx = 3;
    aligned.r8 = 1;
    aligned.r9 = aligned.rbp = 4;
    SyscallCall both[2];
    ASSERT_EQ(sandbox::possible_calls(aligned, both), 2);
    uint64_t const same[6] = {1, 2, 3, 2, 1, 4};
    EXPECT_EQ(sandbox::readings_matching(both, 2, same), 2) << "registers that fit both";
}

// The int $0x80 program writes through the 32-bit entry from a 64-bit
// process.
TEST(SyscallAbiTest, Int80ProgramRunsNatively) {
    auto result = testing_support::run({testing_support::program("static_int80_write")});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "int80\n");
}

// The filter and the translation together, as the supervisor uses them:
// with write blacklisted, the only call of the program that reaches the
// tracer is the write made through int $0x80, which reads as i386 write and
// means x86-64 write.
TEST(SyscallAbiTest, Int80WriteReachesTracerAsWrite) {
    testing_support::PolicyOf blacklist({SYS_write});
    sandbox::SeccompFilter filter;
    sandbox::build_seccomp_filter(blacklist.policy, filter);
    std::string path = testing_support::program("static_int80_write");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    testing_support::SeccompStops stops;
    testing_support::trace_seccomp_stops(
        [&] {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            if (!sandbox::install_seccomp_filter(filter))
                return 100;
            execl(path.c_str(), path.c_str(), static_cast<char *>(nullptr));
            return 101;
        },
        stops);
    close(out[1]);
    std::string written;
    char buffer[64];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        written.append(buffer, n);
    close(out[0]);
    if (HasFatalFailure())
        return;
    std::vector<SyscallCall> seen;
    for (const __ptrace_syscall_info &info : stops.calls) {
        SyscallCall call{info.arch, info.seccomp.nr, {}};
        for (int i = 0; i < 6; ++i)
            call.args[i] = info.seccomp.args[i];
        seen.push_back(call);
    }
    ASSERT_TRUE(WIFEXITED(stops.status));
    EXPECT_EQ(WEXITSTATUS(stops.status), 0);
    EXPECT_EQ(written, "int80\n"); // no tracer decision: the call went on
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].arch, i386);
    EXPECT_EQ(seen[0].nr, 4u);
    EXPECT_EQ(seen[0].args[0], 1u);
    NativeCall native{};
    ASSERT_TRUE(sandbox::to_native(seen[0], &native));
    EXPECT_EQ(native.number, SYS_write);
}

} // namespace
