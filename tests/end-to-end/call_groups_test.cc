// The groups of calls in -C, through kelp in every supervisor mode: under a
// group, the program's call right outside it goes on and its next call,
// one of the group's, kills, reported with that call's own name; a 32-bit
// program's multiplexed calls alike.
#include <libaudit.h>

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "messages.h"
#include "modes.h"
#include "process.h"

using namespace testing_support;

namespace {

const std::string actions = program("actions");

struct Row {
    const char *group;
    const char *inside;  // a call of the group: a name, or a number libaudit has no name for
    const char *outside; // a call next to the group's, not in it
};

// Each call is made with all its arguments 0, which does no harm even
// where it is let through.
const Row rows[] = {
    {"@network", "sendto", "pipe2"},       // a socket the program has needs no connect
    {"@process", "clone3", "wait4"},       // clone3 kills, where it is otherwise refused
    {"@exec", "execveat", "fork"},         // a new process, but no program
    {"@signal", "tgkill", "rt_sigaction"}, // a handler set up, no signal sent
    {"@file-write", "fchownat", "newfstatat"}, // metadata changed, not read
    {"@file-write", "452", "faccessat2"},  // fchmodat2, newer than libaudit
    {"@delete", "renameat2", "linkat"},    // renaming over a file, not linking
    {"@privileged", "clock_settime", "clock_gettime"},
    {"@ipc", "semtimedop", "pipe2"},
};

std::string number_of(const char *call)
{
    if (isdigit(static_cast<unsigned char>(call[0])))
        return call;
    int const nr = audit_name_to_syscall(call, MACH_86_64);
    EXPECT_GE(nr, 0) << call;
    return std::to_string(nr);
}

class CallGroups : public ModeTest {};
INSTANTIATE_MODES(CallGroups, all_modes);

TEST_P(CallGroups, ACallOfTheGroupKillsAndTheCallRightOutsideItDoesNot)
{
    for (const Row &row : rows) {
        std::string const args = std::string("-C ") + row.group + " -- " + actions + " syscall " +
                                 number_of(row.outside) + " syscall " + number_of(row.inside) +
                                 " write after";
        ModeRun const r = run_sandbox(args);
        // A kill at the call outside would name it; the call of the group
        // was not carried out, nor anything after it.
        EXPECT_EQ(r.err, kill_report(row.inside)) << args;
        EXPECT_EQ(r.out, banner) << args;
    }
}

// A 32-bit program's socketcall and ipc are judged as the calls they carry.
TEST_P(CallGroups, ThirtyTwoBitMultiplexedCallsAreCaughtAsTheCallsTheyCarry)
{
    struct {
        const char *group, *out, *err;
    } const cases[] = {
        {"@network", "socketcall\n", "sendto"},
        {"@ipc", "socketcall\nipc\n", "semtimedop"},
        {"@signal", "socketcall\nipc\ndone\n", nullptr},
    };
    for (const auto &c : cases) {
        ModeRun const r =
            run_sandbox(std::string("-C ") + c.group + " " + program("i386_multiplexed"));
        EXPECT_EQ(r.out, std::string(banner) + c.out) << c.group;
        EXPECT_EQ(r.err, c.err != nullptr ? kill_report(c.err) : "") << c.group;
    }
}

TEST_P(CallGroups, AnUnknownGroupIsWarnedAboutAndTheOthersStay)
{
    ModeRun const r = run_sandbox("-C @nosuch,@signal,@Signal -- " + actions + " write started " +
                                  "syscall " + number_of("kill") + " write after");
    EXPECT_EQ(r.err,
              "WARNING: Syscall @nosuch can not be found. It will not be added to the "
              "blacklist.Success\n"
              "WARNING: Syscall @Signal can not be found. It will not be added to the "
              "blacklist.Success\n" +
                  kill_report("kill"));
    EXPECT_EQ(r.out, std::string(banner) + "started\n");
}

} // namespace
