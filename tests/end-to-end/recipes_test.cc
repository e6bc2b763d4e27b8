// The blacklists the README recommends: each stops a program that tries the
// forbidden thing before it has any effect, where without the blacklist the
// same program gets its way.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "loopback.h"
#include "messages.h"
#include "process.h"

using testing::HasSubstr;
using testing::Not;
using testing_support::banner;
using testing_support::file_exists;
using testing_support::kill_report;
using testing_support::LoopbackSocket;
using testing_support::program;
using testing_support::read_file;
using testing_support::run_kelp;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// A datagram socket on descriptor 7 of this process, which kelp and the
// program inherit, for as long as it lives.
class InheritedSocket {
public:
    InheritedSocket()
    {
        int const fd = socket(AF_INET, SOCK_DGRAM, 0);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(dup2(fd, 7), 7);
        close(fd);
    }
    ~InheritedSocket() { close(7); }
    InheritedSocket(const InheritedSocket &) = delete;
    InheritedSocket &operator=(const InheritedSocket &) = delete;
};

// Everything one case may need: a directory, the two loopback sockets and
// a socket to inherit.
struct Scene {
    TempDir dir;
    std::string marker = dir.file("marker");
    std::string file = dir.file("file");
    std::string other = dir.file("other");
    std::string subdir = dir.file("subdir");
    LoopbackSocket tcp{SOCK_STREAM};
    LoopbackSocket udp{SOCK_DGRAM};
    InheritedSocket inherited;

    Scene()
    {
        write_file(file, "keep me\n");
        write_file(other, "other\n");
        mkdir(subdir.c_str(), 0755);
    }
};

const std::string trespass = program("trespass");

struct RecipeCase {
    const char *name;
    const char *blacklist; // the recipe, as given to -C
    // The program and its words, after sandbox's options.
    std::function<std::string(Scene &)> command;
    const char *call;      // the call named in the kill report
    // Whether the forbidden thing happened, after the run; null where it
    // cannot happen without the recipe either.
    std::function<bool(Scene &, const RunResult &)> happened_without;
};

void PrintTo(const RecipeCase &c, std::ostream *os)
{
    *os << c.name;
}

bool marker_made(Scene &s, const RunResult &)
{
    return file_exists(s.marker);
}

const char no_processes[] = "@process";
const char no_network[] = "@network";
const char no_execution[] = "@exec";
const char no_removal[] = "@delete";
const char no_tracing[] = "ptrace,process_vm_writev,process_vm_readv";

const RecipeCase recipe_cases[] = {
    {"ForkedChild", no_processes, [](Scene &s) { return trespass + " fork " + s.marker; },
     "clone", marker_made},
    {"VforkedChild", no_processes, [](Scene &s) { return trespass + " vfork " + s.marker; },
     "vfork", marker_made},
    {"Thread", no_processes, [](Scene &s) { return trespass + " thread " + s.marker; },
     "clone3", marker_made},
    {"TcpConnection", no_network, [](Scene &s) { return trespass + " connect " + s.tcp.port(); },
     "socket", [](Scene &s, const RunResult &) { return s.tcp.reached(); }},
    {"UdpDatagram", no_network, [](Scene &s) { return trespass + " udp " + s.udp.port(); },
     "socket", [](Scene &s, const RunResult &) { return s.udp.reached(); }},
    // A socket the program was given needs no socket of its own, nor a
    // connect.
    {"UdpOnAnInheritedSocket", no_network,
     [](Scene &s) { return trespass + " inherited-udp " + s.udp.port(); }, "sendto",
     [](Scene &s, const RunResult &) { return s.udp.reached(); }},
    {"Execve", no_execution, [](Scene &s) { return trespass + " exec " + s.marker; }, "execve",
     marker_made},
    {"Execveat", no_execution, [](Scene &s) { return trespass + " execveat " + s.marker; },
     "execveat", marker_made},
    {"RmFile", no_removal, [](Scene &s) { return "rm -f " + s.file; }, "unlinkat",
     [](Scene &s, const RunResult &) { return !file_exists(s.file); }},
    {"RmdirDirectory", no_removal, [](Scene &s) { return "rmdir " + s.subdir; }, "rmdir",
     [](Scene &s, const RunResult &) { return !file_exists(s.subdir); }},
    {"UnlinkCall", no_removal, [](Scene &s) { return trespass + " unlink " + s.file; }, "unlink",
     [](Scene &s, const RunResult &) { return !file_exists(s.file); }},
    // mv over a file: a rename that removes what it replaces.
    {"MvOverAFile", no_removal, [](Scene &s) { return "mv " + s.other + " " + s.file; },
     "renameat2",
     [](Scene &s, const RunResult &) { return read_file(s.file) != "keep me\n"; }},
    // The program's own child: no process outside its tree is within its
    // reach, recipe or not.
    {"MemoryWrite", no_tracing, [](Scene &) { return trespass + " child vm-write"; },
     "process_vm_writev",
     [](Scene &, const RunResult &r) { return r.out.find("word: changed") != std::string::npos; }},
    {"MemoryRead", no_tracing, [](Scene &) { return trespass + " child vm-read"; },
     "process_vm_readv",
     [](Scene &, const RunResult &r) { return r.out.find("read: untouched") != std::string::npos; }},
    // Without the recipe nothing can be traced either: outside the program's
    // tree is out of its reach, and inside it the sandbox traces every task
    // already. The recipe still kills at the attempt.
    {"PtraceWrite", no_tracing, [](Scene &) { return trespass + " child ptrace-write"; }, "ptrace",
     nullptr},
};

class Recipe : public testing::TestWithParam<RecipeCase> {};

TEST_P(Recipe, KillsBeforeTheEffectThatHappensWithoutIt)
{
    const RecipeCase &c = GetParam();
    {
        Scene scene;
        std::string line = "sandbox -C " + std::string(c.blacklist) + " -- " + c.command(scene);
        RunResult r = run_kelp(line);
        EXPECT_EQ(r.err, kill_report(c.call)) << line;
        EXPECT_EQ(r.out.rfind(banner, 0), 0u) << r.out;
        EXPECT_THAT(r.out, Not(HasSubstr("done")));
        if (c.happened_without != nullptr) {
            EXPECT_FALSE(c.happened_without(scene, r)) << line;
        }
        EXPECT_EQ(r.exit_status, 0);
    }
    if (c.happened_without == nullptr)
        return;
    {
        // The same program without the blacklist does what it tried.
        Scene scene;
        std::string line = "sandbox -- " + c.command(scene);
        RunResult r = run_kelp(line);
        EXPECT_EQ(r.err, "") << line;
        EXPECT_TRUE(c.happened_without(scene, r)) << line << "\n" << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Readme, Recipe, testing::ValuesIn(recipe_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// What the README warns about: the C library's names are not the calls
// made, so a blacklist of those names alone lets the thing happen; and the
// tracing recipe does not cover memory of the program's own processes
// written as a file.
TEST(RecipeLimits, WhatTheBlacklistsDoNotCover)
{
    Scene fork_scene;
    RunResult forked = run_kelp("sandbox -C fork -- " + trespass + " fork " + fork_scene.marker);
    EXPECT_EQ(forked.err, "");
    EXPECT_TRUE(file_exists(fork_scene.marker));

    Scene rm_scene;
    RunResult removed = run_kelp("sandbox -C unlink -- rm -f " + rm_scene.file);
    EXPECT_EQ(removed.err, "");
    EXPECT_FALSE(file_exists(rm_scene.file));

    // The memory of a process of its own written as a file: open and write,
    // which the tracing recipe leaves alone.
    RunResult written = run_kelp(std::string("sandbox -C ") + no_tracing + " -- " + trespass +
                                 " child proc-mem-write");
    EXPECT_EQ(written.err, "");
    EXPECT_THAT(written.out, HasSubstr("word: changed"));
}

// The lists the README gave before it had groups each missed a member of
// the family, and the thing they were to forbid happened.
TEST(RecipeLimits, HandListedFamiliesMissedMembers)
{
    Scene sent;
    RunResult r = run_kelp("sandbox -C socket,socketpair,connect,accept,accept4 -- " + trespass +
                           " inherited-udp " + sent.udp.port());
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(sent.udp.reached());

    Scene moved;
    r = run_kelp("sandbox -C unlink,unlinkat,rmdir -- mv " + moved.other + " " + moved.file);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(moved.file), "other\n");
}

// The README's grading example, word for word: a kelp script that runs the
// submission under a blacklist, and a calling script that tells a kill from
// kelp's standard error.
const char grade_kelp[] = R"kelp(# No network, no other programs, no removals.
sandbox -C @network,@exec,@delete -- ./submission input.txt
)kelp";

const char grade_sh[] = R"sh(#!/bin/sh
kelp grade.kelp >output.txt 2>report.txt
if [ "$(tail -n 1 report.txt)" = Killing ]; then
    echo "killed: $(tail -n 2 report.txt | head -n 1)"
else
    echo "not killed"
fi
)sh";

TEST(Grading, CallingScriptTellsAKilledSubmission)
{
    struct {
        const char *name;
        const char *submission; // a shell script
        const char *verdict;
        const char *output; // the submission's part of output.txt
    } cases[] = {
        {"well behaved", "#!/bin/sh\nread first < \"$1\"; echo \"first line: $first\"\n",
         "not killed\n", "first line: 42\n"},
        {"runs rm", "#!/bin/sh\necho removing; rm -f \"$1\"\n",
         "killed: Blacklisted syscall: execve caught.\n", "removing\n"},
        {"fails", "#!/bin/sh\necho cannot >&2; exit 3\n", "not killed\n", ""},
    };
    for (const auto &c : cases) {
        TempDir dir;
        mkdir(dir.file("bin").c_str(), 0755);
        ASSERT_EQ(symlink(KELP_BINARY, dir.file("bin/kelp").c_str()), 0);
        write_file(dir.file("grade.kelp"), grade_kelp);
        write_file(dir.file("grade.sh"), grade_sh);
        write_file(dir.file("submission"), c.submission);
        chmod(dir.file("submission").c_str(), 0755);
        write_file(dir.file("input.txt"), "42\n");

        testing_support::RunOptions options;
        options.env = {"PATH=" + dir.file("bin") + ":/usr/bin:/bin"};
        RunResult r = testing_support::run(
            {"sh", "-c", "cd " + dir.path() + " && sh grade.sh"}, options);
        EXPECT_EQ(r.out, c.verdict) << c.name << "\n" << r.err;
        EXPECT_EQ(r.exit_status, 0) << c.name;
        EXPECT_EQ(testing_support::read_file(dir.file("output.txt")),
                  std::string(banner) + c.output)
            << c.name;
        EXPECT_TRUE(file_exists(dir.file("input.txt"))) << c.name;
    }
}

} // namespace
