// Matching system calls of the x32 and i386 ABIs by what they are.
#include "syscall-identity.h"

#include "process.h"
#include "seccomp-filter.h"

#include <gtest/gtest.h>
#include <libaudit.h>
#include <linux/audit.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using sandbox::SyscallEntry;

constexpr uint32_t x86_64 = AUDIT_ARCH_X86_64;
constexpr uint32_t i386 = AUDIT_ARCH_I386;

// One row of the table: arch, nr and arg0 make the entry, and number is compared only where found
// is true.
struct Case {
    const char *what;
    uint32_t arch;
    // Wider than a call number so that rows can set high bits: 4294967297 is 2^32 + 1 and must
    // read as 1.
    uint64_t nr;
    // Picks the operation for i386 socketcall (102) and ipc (117); the other rows leave it 0.
    uint64_t arg0;
    bool found;
    int32_t number;
};

// x32 calls carry 0x40000000 on top of their number, so 0x40000000 | 520 is expected as execve.
// With 13 the bit stays, giving 0x4000000d. For ipc the low 16 bits of arg0 choose and a version
// may sit above: (1 << 16) | 21 is still shmat. The rows with found false hold 0 as a filler.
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

TEST(SyscallIdentityTest, TableOfCases) {
    for (const Case &c : cases) {
        SyscallEntry entry{c.arch, c.nr, {c.arg0, 0, 0, 0, 0, 0}};
        // No row expects this value, so an answer of true that leaves number unset fails.
        int32_t number = 0x5a5a5a5a;
        bool found = sandbox::native_number(entry, &number);
        EXPECT_EQ(found, c.found) << c.what;
        // A wrong found has been reported already; number means something only when both are true.
        if (found && c.found) {
            EXPECT_EQ(number, c.number) << c.what;
        }
    }
}

// Every i386 call with a counterpart lands on a call that x86-64 has, and
// nearly all of them have one.
TEST(SyscallIdentityTest, EveryI386CallMapsToAnExistingX86_64Call) {
    int mapped = 0;
    for (uint64_t nr = 0; nr < 451; ++nr) {
        SyscallEntry entry{i386, nr, {}};
        int32_t number = -1;
        // A number without a counterpart is skipped here and limited by the count at the end.
        if (!sandbox::native_number(entry, &number))
            continue;
        ++mapped;
        // libaudit gives null for a number that x86-64 does not have.
        EXPECT_NE(audit_syscall_to_name(number, MACH_86_64), nullptr)
            << "i386 " << nr << " gave " << number;
    }
    // Without a lower bound the test would pass if nothing were mapped.
    EXPECT_GT(mapped, 380);
}

// The int $0x80 program writes through the 32-bit entry from a 64-bit
// process.
TEST(SyscallIdentityTest, Int80ProgramRunsNatively) {
    auto result = testing_support::run({testing_support::program("static_int80_write")});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "int80\n");
}

// The filter and the identity together, as the supervisor uses them: with an
// empty blacklist the only call that reaches the tracer is the write made
// through int $0x80, which reads as i386 write and means x86-64 write.
TEST(SyscallIdentityTest, Int80WriteReachesTracerAsWrite) {
    sandbox::SeccompFilter filter;
    sandbox::build_seccomp_filter(sandbox::SyscallSet{}, filter);
    std::string path = testing_support::program("static_int80_write");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Descriptor 1 is made before both pipe ends are closed, so the executed program holds
        // just that one write end.
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        // Waits here until the parent has set its options. A TRACE verdict with no tracer
        // listening for it makes the call fail with ENOSYS.
        raise(SIGSTOP);
        // The filter stays in force across exec, so it governs the program started next.
        if (!sandbox::install_seccomp_filter(filter))
            _exit(100);
        execl(path.c_str(), path.c_str(), static_cast<char *>(nullptr));
        _exit(101);
    }
    // Otherwise the read loop below would wait for ever on the parent's own write end.
    close(out[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    ASSERT_EQ(ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                     PTRACE_O_TRACESECCOMP | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL),
              0);
    ASSERT_EQ(ptrace(PTRACE_CONT, pid, nullptr, nullptr), 0);
    std::vector<SyscallEntry> seen;
    for (;;) {
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // Exited or killed; status keeps how, for the checks below.
        if (!WIFSTOPPED(status))
            break;
        int signal = 0;
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_SECCOMP << 8))) {
            __ptrace_syscall_info info{};
            ASSERT_GT(ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info), 0);
            // The kernel reports the ABI of this very call, so int $0x80 shows as i386 though the
            // process is 64-bit.
            SyscallEntry entry{info.arch, info.seccomp.nr, {}};
            for (int i = 0; i < 6; ++i)
                entry.args[i] = info.seccomp.args[i];
            seen.push_back(entry);
        } else if (status >> 8 != (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
            // A real signal is handed on. An exec event, 0x405 in status >> 8 with SIGTRAP 5 and
            // event 4, leaves signal 0.
            signal = WSTOPSIG(status);
        }
        ASSERT_EQ(ptrace(PTRACE_CONT, pid, nullptr, signal), 0);
    }
    // Read only after the child has ended: the few bytes expected fit in the pipe, so the write
    // does not block.
    std::string written;
    char buffer[64];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        written.append(buffer, n);
    close(out[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(written, "int80\n");
    // Fatal, because the lines below index seen[0].
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].arch, i386);
    EXPECT_EQ(seen[0].nr, 4u);
    // The first argument of write is the descriptor, here standard output.
    EXPECT_EQ(seen[0].args[0], 1u);
    int32_t number = -1;
    ASSERT_TRUE(sandbox::native_number(seen[0], &number));
    EXPECT_EQ(number, SYS_write);
}

} // namespace
