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

#include "messages.h"
#include "process.h"

using testing::HasSubstr;
using testing::Not;
using testing_support::banner;
using testing_support::file_exists;
using testing_support::kill_report;
using testing_support::program;
using testing_support::run_kelp;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// A socket bound to an ephemeral port of 127.0.0.1.
class LoopbackSocket {
public:
    explicit LoopbackSocket(int type)
    {
        fd_ = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            (type == SOCK_STREAM && listen(fd_, 4) != 0) ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            throw std::runtime_error("cannot set up a loopback socket");
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackSocket() { close(fd_); }
    LoopbackSocket(const LoopbackSocket &) = delete;
    LoopbackSocket &operator=(const LoopbackSocket &) = delete;

    std::string port() const { return std::to_string(port_); }
    // Whether a connection or a datagram has come. The program has ended by
    // the time this is asked, so anything it sent is already here.
    bool reached() const
    {
        pollfd p = {fd_, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }

private:
    int fd_ = -1;
    unsigned short port_ = 0;
};

// `trespass hold`, running beside the test: a process whose memory the
// program under test tries to read or change.
class Victim {
public:
    Victim()
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execl(program("trespass").c_str(), "trespass", "hold", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = fdopen(out[0], "r");
        char line[128] = "";
        if (from_ == nullptr || fgets(line, sizeof line, from_) == nullptr)
            throw std::runtime_error("the victim did not start");
        std::istringstream words(line);
        words >> pid_text_ >> address_;
    }
    ~Victim()
    {
        if (to_ >= 0)
            close(to_);
        if (from_ != nullptr)
            fclose(from_);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Victim(const Victim &) = delete;
    Victim &operator=(const Victim &) = delete;

    const std::string &pid() const { return pid_text_; }
    const std::string &address() const { return address_; }
    // The word as the victim itself sees it at the end.
    std::string word()
    {
        close(to_);
        to_ = -1;
        char line[128] = "";
        if (fgets(line, sizeof line, from_) == nullptr)
            return "(nothing)";
        std::string text(line);
        return text.rfind("word: ", 0) == 0 ? text.substr(6, text.size() - 7) : text;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    FILE *from_ = nullptr;
    std::string pid_text_, address_;
};

// Everything one case may need: a directory, the two loopback sockets and,
// when asked for, a victim.
struct Scene {
    TempDir dir;
    std::string marker = dir.file("marker");
    std::string file = dir.file("file");
    std::string subdir = dir.file("subdir");
    LoopbackSocket tcp{SOCK_STREAM};
    LoopbackSocket udp{SOCK_DGRAM};
    std::unique_ptr<Victim> victim;

    Scene()
    {
        write_file(file, "keep me\n");
        mkdir(subdir.c_str(), 0755);
    }
    Victim &the_victim()
    {
        if (!victim)
            victim = std::make_unique<Victim>();
        return *victim;
    }
};

const std::string trespass = program("trespass");

struct RecipeCase {
    const char *name;
    const char *blacklist; // the recipe, as given to -C
    // The program and its words, after sandbox's options.
    std::function<std::string(Scene &)> command;
    const char *call;      // the call named in the kill report
    // Whether the forbidden thing happened, after the run.
    std::function<bool(Scene &, const RunResult &)> happened;
    // The target is a process beside the test: supervised without ptrace
    // the program could not even name it (its pid namespace holds only its
    // own processes), so the recipe is shown where ptrace supervises.
    bool outside_target = false;
};

// kelp -c LINE, under the ptrace supervisor where the case needs it.
RunResult run_recipe_line(const RecipeCase &c, const std::string &line)
{
    if (!c.outside_target)
        return run_kelp(line);
    return testing_support::run(
        {program("without_user_notif"), KELP_BINARY, "-p", SANDBOX_SO, "-c", line});
}

void PrintTo(const RecipeCase &c, std::ostream *os)
{
    *os << c.name;
}

bool marker_made(Scene &s, const RunResult &)
{
    return file_exists(s.marker);
}

const char no_processes[] = "clone,clone3,fork,vfork";
const char no_network[] = "socket,socketpair,connect,accept,accept4";
const char no_execution[] = "execve,execveat";
const char no_removal[] = "unlink,unlinkat,rmdir";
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
    {"MemoryWrite", no_tracing,
     [](Scene &s) {
         return trespass + " vm-write " + s.the_victim().pid() + " " + s.the_victim().address();
     },
     "process_vm_writev", [](Scene &s, const RunResult &) { return s.the_victim().word() != "untouched"; },
     true},
    {"MemoryRead", no_tracing,
     [](Scene &s) {
         return trespass + " vm-read " + s.the_victim().pid() + " " + s.the_victim().address();
     },
     "process_vm_readv",
     [](Scene &, const RunResult &r) { return r.out.find("read: untouched") != std::string::npos; },
     true},
    {"PtraceWrite", no_tracing,
     [](Scene &s) {
         return trespass + " ptrace-write " + s.the_victim().pid() + " " +
                s.the_victim().address();
     },
     "ptrace", [](Scene &s, const RunResult &) { return s.the_victim().word() != "untouched"; },
     true},
};

class Recipe : public testing::TestWithParam<RecipeCase> {};

TEST_P(Recipe, KillsBeforeTheEffectThatHappensWithoutIt)
{
    const RecipeCase &c = GetParam();
    {
        Scene scene;
        std::string line = "sandbox -C " + std::string(c.blacklist) + " -- " + c.command(scene);
        RunResult r = run_recipe_line(c, line);
        EXPECT_EQ(r.err, kill_report(c.call)) << line;
        EXPECT_EQ(r.out.rfind(banner, 0), 0u) << r.out;
        EXPECT_THAT(r.out, Not(HasSubstr("done")));
        EXPECT_FALSE(c.happened(scene, r)) << line;
        EXPECT_EQ(r.exit_status, 0);
    }
    {
        // The same program without the blacklist does what it tried.
        Scene scene;
        std::string line = "sandbox -- " + c.command(scene);
        RunResult r = run_recipe_line(c, line);
        EXPECT_EQ(r.err, "") << line;
        EXPECT_TRUE(c.happened(scene, r)) << line << "\n" << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Readme, Recipe, testing::ValuesIn(recipe_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// What the README warns about: the C library's names are not the calls
// made, so a blacklist of those names alone lets the thing happen; and the
// tracing recipe does not cover memory written as a file.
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

    // Another process's memory written as a file: open and write, which the
    // tracing recipe leaves alone (where ptrace supervises: without it, the
    // program cannot name the process).
    Scene mem_scene;
    Victim &victim = mem_scene.the_victim();
    RecipeCase const beside{"ProcMemWrite", no_tracing, nullptr, "", nullptr, true};
    RunResult written = run_recipe_line(beside, std::string("sandbox -C ") + no_tracing + " -- " +
                                                    trespass + " proc-mem-write " + victim.pid() +
                                                    " " + victim.address());
    EXPECT_EQ(written.err, "");
    EXPECT_EQ(victim.word(), "changed");
}

// The README's grading example, word for word: a kelp script that runs the
// submission under a blacklist, and a calling script that tells a kill from
// kelp's standard error.
const char grade_kelp[] = R"kelp(# No network, no other programs, no removals.
sandbox -C socket,connect,execve,execveat,unlink,unlinkat,rmdir -- ./submission input.txt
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
