// The groups of calls: every line of the table against the names libaudit
// and the kernel know here, every variant of a member inside its group, the
// i386 calls that stand for members caught through the ABI translation,
// a group token read as its calls, and the manuals' lists equal to the table.
#include "rules/call-groups.h"

#include <errno.h>
#include <libaudit.h>
#include <linux/audit.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command/blacklist.h"
#include "call-groups-doc.h"
#include "policy-of.h"
#include "rules/policy.h"
#include "process.h"
#include "rules/syscall-abi.h"

namespace {

using sandbox::CallGroup;
using sandbox::call_groups;
using sandbox::GroupCall;
using testing_support::DocFormat;
using testing_support::PolicyOf;

std::vector<int32_t> numbers_of(const CallGroup &group)
{
    std::vector<int32_t> numbers;
    for (const GroupCall &call : group.calls)
        numbers.push_back(call.number);
    return numbers;
}

std::set<std::string> names_of(const CallGroup &group)
{
    std::set<std::string> names;
    for (const GroupCall &call : group.calls)
        names.insert(call.name);
    return names;
}

// The highest x86-64 number libaudit has a name for.
int last_libaudit_number()
{
    int last = -1;
    for (int nr = 0; nr < sandbox::filtered_range; ++nr)
        if (audit_syscall_to_name(nr, MACH_86_64) != nullptr)
            last = nr;
    return last;
}

// The x86-64 system calls the running kernel has, by the names of their
// entry points (__x64_sys_NAME in /proc/kallsyms); empty when the kernel
// does not show its symbols.
std::set<std::string> kernel_call_names()
{
    std::ifstream in("/proc/kallsyms");
    std::set<std::string> names;
    std::regex const entry(R"(^\S+ [Tt] __x64_sys_(\w+)$)");
    std::smatch m;
    for (std::string line; std::getline(in, line);)
        if (std::regex_match(line, m, entry))
            names.insert(m[1]);
    return names;
}

// Whether the running kernel has a call of this number: made in a child
// with a bad descriptor and null pointers for arguments, it fails with
// something other than ENOSYS.
bool kernel_has_number(int32_t number)
{
    pid_t const pid = fork();
    if (pid == 0) {
        long const r = syscall(number, -1L, 0L, 0L, 0L, 0L, 0L);
        _exit(r == -1 && errno == ENOSYS ? 1 : 0);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

TEST(CallGroupsTable, EveryLineIsACallTheSystemKnowsByThatNameAndNumber)
{
    int const last_known = last_libaudit_number();
    ASSERT_GT(last_known, 400);
    std::set<std::string> const kernel_names = kernel_call_names();
    int newer = 0;
    for (const CallGroup &group : call_groups()) {
        ASSERT_FALSE(group.calls.empty()) << group.name;
        std::set<int32_t> seen;
        for (const GroupCall &call : group.calls) {
            std::string const where = std::string(group.name) + " " + call.name;
            EXPECT_TRUE(seen.insert(call.number).second) << where << ": twice";
            const char *known = audit_syscall_to_name(call.number, MACH_86_64);
            if (known != nullptr) {
                EXPECT_STREQ(known, call.name) << where << " (" << call.number << ")";
                EXPECT_EQ(audit_name_to_syscall(call.name, MACH_86_64), call.number) << where;
                continue;
            }
            // Not in libaudit's table: only a call newer than all of it may
            // be, and the running kernel must have it, by name and number.
            ++newer;
            EXPECT_EQ(audit_name_to_syscall(call.name, MACH_86_64), -1) << where;
            EXPECT_GT(call.number, last_known) << where << ": libaudit does not know it";
            EXPECT_TRUE(kernel_has_number(call.number)) << where << " (" << call.number << ")";
            if (!kernel_names.empty()) {
                EXPECT_EQ(kernel_names.count(call.name), 1u) << where << ": no such entry point";
            }
        }
    }
    EXPECT_GT(newer, 0); // the check of the newer lines ran
}

TEST(CallGroupsTable, NamesAreGroupNamesNoCallCanHave)
{
    std::set<std::string> seen;
    for (const CallGroup &group : call_groups()) {
        EXPECT_EQ(group.name[0], '@');
        EXPECT_TRUE(seen.insert(group.name).second) << group.name;
        EXPECT_EQ(sandbox::find_call_group(group.name), &group);
    }
    for (const char *required : {"@network", "@process", "@exec", "@signal", "@file-write",
                                 "@delete", "@privileged", "@ipc"})
        EXPECT_NE(sandbox::find_call_group(required), nullptr) << required;
    EXPECT_EQ(sandbox::find_call_group("@"), nullptr);
    EXPECT_EQ(sandbox::find_call_group("@Network"), nullptr);
    EXPECT_EQ(sandbox::find_call_group("network"), nullptr);
    EXPECT_EQ(sandbox::find_call_group("@networks"), nullptr);
}

// A name that is another form of `base`: its *at, 2, 3, 4, v, s, mmsg
// forms and the forms through a descriptor (f), a link (l) or a thread (t).
bool is_variant(const std::string &name, const std::string &base)
{
    for (const char *suffix : {"at", "2", "3", "4", "v", "v2", "s", "at2", "_attr"})
        if (name == base + suffix)
            return true;
    for (const char *prefix : {"f", "l", "t", "tg", "v"})
        if (name == prefix + base || name == prefix + base + "at")
            return true;
    if (base.size() > 3 && base.compare(base.size() - 3, 3, "msg") == 0 &&
        name == base.substr(0, base.size() - 3) + "mmsg")
        return true;
    return false;
}

// Every form of a member that the system names is in the member's group,
// whichever way round the two names are: a group with unlinkat has unlink
// and the other way round, sendmsg brings sendmmsg, renameat renameat2.
TEST(CallGroupsTable, EveryFormOfAMemberIsInItsGroup)
{
    std::set<std::string> all;
    for (int nr = 0; nr < sandbox::filtered_range; ++nr)
        if (const char *name = audit_syscall_to_name(nr, MACH_86_64))
            all.insert(name);
    for (const CallGroup &group : call_groups())
        for (const std::string &name : names_of(group))
            all.insert(name);
    int checked = 0;
    for (const CallGroup &group : call_groups()) {
        std::set<std::string> const members = names_of(group);
        for (const std::string &member : members)
            for (const std::string &other : all)
                if (is_variant(other, member) || is_variant(member, other)) {
                    ++checked;
                    EXPECT_EQ(members.count(other), 1u)
                        << group.name << " has " << member << " but not " << other;
                }
    }
    EXPECT_GT(checked, 40);
}

// The i386 numbering, from the system's headers: name -> number.
std::map<std::string, uint32_t> i386_numbering()
{
    std::ifstream in("/usr/include/x86_64-linux-gnu/asm/unistd_32.h");
    std::map<std::string, uint32_t> numbers;
    std::regex const plain(R"(^#define __NR_(\w+) (\d+)$)");
    std::smatch m;
    for (std::string line; std::getline(in, line);)
        if (std::regex_match(line, m, plain))
            numbers[m[1]] = static_cast<uint32_t>(std::stoul(m[2]));
    return numbers;
}

// An i386 name without its width suffix: chown32 is chown, truncate64
// truncate, clock_settime64 and utimensat_time64 their calls.
std::string without_width(const std::string &name)
{
    for (const char *suffix : {"_time64", "32", "64"}) {
        std::string const s = suffix;
        if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0)
            return name.substr(0, name.size() - s.size());
    }
    return name;
}

bool kills(const sandbox::Policy &policy, uint64_t nr, uint64_t arg0 = 0)
{
    return policy.judge(sandbox::SyscallCall{AUDIT_ARCH_I386, nr, {arg0, 0, 0, 0, 0, 0}})
               .action == sandbox::Action::kill;
}

// A 32-bit program's calls are judged as the x86-64 calls they stand for:
// under a group, exactly the i386 calls (and socketcall's and ipc's
// selectors) that the translation turns into a member kill; and every
// i386 call named like a member, width suffix aside, is one of them.
TEST(CallGroupsI386, TheCallsThatStandForMembersAreCaughtAndNoOthers)
{
    auto const i386_calls = i386_numbering();
    ASSERT_GT(i386_calls.size(), 380u);
    for (const CallGroup &group : call_groups()) {
        std::vector<int32_t> const numbers = numbers_of(group);
        PolicyOf const of(numbers);
        std::set<int32_t> const members(numbers.begin(), numbers.end());
        int caught = 0;
        for (uint32_t nr = 0; nr < sandbox::i386_table_size; ++nr) {
            int32_t const meaning = sandbox::i386_meaning(nr);
            if (meaning == sandbox::i386_socketcall || meaning == sandbox::i386_ipc) {
                for (uint32_t selector = 0; selector < 32; ++selector) {
                    int32_t const carried = meaning == sandbox::i386_ipc
                                                ? sandbox::ipc_meaning(selector)
                                                : sandbox::socketcall_meaning(selector);
                    EXPECT_EQ(kills(of.policy, nr, selector), members.count(carried) == 1)
                        << group.name << ": i386 " << nr << " selector " << selector;
                }
                continue;
            }
            bool const member = members.count(meaning) == 1;
            caught += member;
            EXPECT_EQ(kills(of.policy, nr), member) << group.name << ": i386 " << nr;
        }
        EXPECT_GT(caught, 0) << group.name;
        std::set<std::string> const names = names_of(group);
        for (const auto &[name, nr] : i386_calls) {
            if (names.count(without_width(name)) == 1) {
                EXPECT_TRUE(kills(of.policy, nr)) << group.name << ": i386 " << name;
            }
        }
    }
    // Every call socketcall and ipc carry is a socket call or an IPC one.
    PolicyOf const network(numbers_of(*sandbox::find_call_group("@network")));
    for (uint32_t s = sandbox::socketcall_first; s <= sandbox::socketcall_last; ++s)
        EXPECT_TRUE(kills(network.policy, 102, s)) << "socketcall " << s;
    PolicyOf const ipc(numbers_of(*sandbox::find_call_group("@ipc")));
    for (uint32_t s = 0; s < 0x10000; ++s) {
        if (sandbox::ipc_meaning(s) != sandbox::i386_no_counterpart) {
            EXPECT_TRUE(kills(ipc.policy, 117, (3u << 16) | s)) << "ipc " << s;
        }
    }
}

// What one -C value puts on the blacklist, and the warnings.
struct Parsed {
    std::vector<int32_t> numbers;
    std::string err;
};

Parsed parse(std::string value)
{
    sandbox::Blacklist blacklist;
    errno = 0;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(blacklist.add_spec(value.data()));
    Parsed p;
    p.err = testing::internal::GetCapturedStderr();
    struct list &entries = blacklist.entries();
    for (list_elem *e = list_begin(&entries); e != list_end(&entries); e = list_next(e))
        p.numbers.push_back(list_entry(e, blacklist_entry, elem)->syscall_nr);
    return p;
}

TEST(CallGroupsTokens, AGroupIsItsCallsInTheTablesOrderAmongTheOtherTokens)
{
    for (const CallGroup &group : call_groups()) {
        std::vector<int32_t> want = {3};
        for (int32_t n : numbers_of(group))
            want.push_back(n);
        want.push_back(62);
        Parsed const p = parse(std::string("3,") + group.name + ",kill");
        EXPECT_EQ(p.numbers, want) << group.name;
        EXPECT_EQ(p.err, "") << group.name;
    }
    // A group twice, or with one of its calls, stays as given.
    Parsed const twice = parse("@exec,@exec,execve");
    EXPECT_EQ(twice.numbers, (std::vector<int32_t>{59, 322, 59, 322, 59}));
}

std::string not_found(const std::string &token)
{
    return "WARNING: Syscall " + token +
           " can not be found. It will not be added to the blacklist.Success\n";
}

TEST(CallGroupsTokens, AnUnknownGroupDrawsTheWarningOfAnUnknownName)
{
    struct {
        const char *value;
        std::vector<int32_t> numbers;
        std::string err;
    } const cases[] = {
        {"@nosuch", {}, not_found("@nosuch")},
        {"@", {}, not_found("@")},
        {"@Exec", {}, not_found("@Exec")},
        {"@exec2", {}, not_found("@exec2")},
        {"exec", {}, not_found("exec")},
        // Looked up blank and all, as a name is.
        {" @exec", {}, not_found(" @exec")},
        {"@nosuch,1,@exec,@bogus", {1, 59, 322}, not_found("@nosuch") + not_found("@bogus")},
    };
    for (const auto &c : cases) {
        Parsed const p = parse(c.value);
        EXPECT_EQ(p.numbers, c.numbers) << "'" << c.value << "'";
        EXPECT_EQ(p.err, c.err) << "'" << c.value << "'";
    }
}

// README.md and kelp-sandbox(1) list each group's calls as the table has
// them; `make docs` writes the lists again after a change of the table.
TEST(CallGroupsDocs, TheManualsListEachGroupsCallsFromTheTable)
{
    for (const char *file : {"README.md", "man/kelp-sandbox.1"}) {
        std::string const path = std::string(SOURCE_DIR) + "/" + file;
        std::string const text = testing_support::read_file(path);
        DocFormat const format = testing_support::doc_format_of(path);
        std::string section;
        ASSERT_TRUE(testing_support::section_between_markers(text, format, &section)) << file;
        EXPECT_EQ(section, testing_support::call_groups_section(format))
            << file << " differs from the table: run `make docs`";
        for (const CallGroup &group : call_groups())
            for (const GroupCall &call : group.calls)
                EXPECT_NE(section.find(call.name), std::string::npos) << file << " " << call.name;
    }
}

// A list that drifted is found, and written back to the table's.
TEST(CallGroupsDocs, ADriftedListIsFoundAndWrittenAgain)
{
    for (DocFormat format : {DocFormat::markdown, DocFormat::man}) {
        std::string const good = "before\n" + testing_support::call_groups_begin(format) +
                                 testing_support::call_groups_section(format) +
                                 testing_support::call_groups_end(format) + "after\n";
        std::string drifted = good;
        size_t const at = drifted.find("renameat2");
        ASSERT_NE(at, std::string::npos);
        drifted.erase(at, 9);
        std::string section;
        ASSERT_TRUE(testing_support::section_between_markers(drifted, format, &section));
        EXPECT_NE(section, testing_support::call_groups_section(format));
        std::string written;
        ASSERT_TRUE(testing_support::with_section_written(drifted, format, &written));
        EXPECT_EQ(written, good);
        EXPECT_FALSE(testing_support::with_section_written("no markers\n", format, &written));
    }
}

} // namespace
