// The line editor at kelp's prompt, typed into through a terminal whose
// session leader is a shell: the characters of a UTF-8 locale, incremental
// search, the window's size, and Tab. What the screen shows is read from
// tmux, which draws it as a person sees it.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "process.h"
#include "session.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing_support::lines;
using testing_support::read_file;
using testing_support::run;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::Terminal;
using testing_support::under_shell;
using testing_support::write_file;

namespace {

// kelp at the prompt with these environment entries, under a shell.
std::vector<std::string> kelp_with(const std::vector<std::string> &env, const std::string &home)
{
    std::vector<std::string> argv = {"env"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.insert(argv.end(), {KELP_BINARY, "-p", SANDBOX_SO});
    return under_shell(argv, home);
}

// The lines of a history file, without its header; the editor writes each
// blank as \040.
std::vector<std::string> history_lines(const std::string &path)
{
    std::vector<std::string> result;
    for (const std::string &line : lines(read_file(path))) {
        if (line == "_HiStOrY_V2_")
            continue;
        std::string decoded;
        for (size_t i = 0; i < line.size(); ++i) {
            bool const blank = line.compare(i, 4, "\\040") == 0;
            decoded += blank ? ' ' : line[i];
            if (blank)
                i += 3;
        }
        result.push_back(decoded);
    }
    return result;
}

// Characters beyond ASCII typed at the prompt reach the command and the
// history file whole, whichever variable names the UTF-8 locale.
TEST(LineEditor, TypedUtf8TextRunsAndIsKept)
{
    const std::vector<std::vector<std::string>> locales = {
        {"LC_ALL=C.UTF-8"},
        {"-u", "LC_ALL", "LANG=C.UTF-8"},
        {"-u", "LC_ALL", "-u", "LANG", "LC_CTYPE=C.UTF-8"},
    };
    for (const std::vector<std::string> &locale : locales) {
        SCOPED_TRACE(locale.back());
        TempDir home;
        Terminal kelp(kelp_with(locale, home.path()), home.path());
        ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
        std::string const out = home.file("out");
        std::string const line = "echo héllo wörld ✓ é >" + out;
        kelp.send(line + "\n");
        ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
        kelp.send("exit\n");
        ASSERT_EQ(kelp.line_after("kelp ended: "), "0") << kelp.output();
        EXPECT_EQ(read_file(out), "héllo wörld ✓ é\n");
        EXPECT_THAT(history_lines(home.file(".kelp_history")), ElementsAre(line, "exit"));
    }
}

// Ctrl-R and a few letters find an earlier line. Enter runs it at once; an
// arrow key leaves the search and moves in the line found, as in bash.
TEST(LineEditor, IncrementalSearchEndsAtEnterOrAnArrow)
{
    struct Case {
        const char *name;
        const char *keys;
        const char *output;
    };
    const Case cases[] = {
        {"enter", "\x12" "alph\r", "alpha-marker"},
        {"right", "\x12" "alph\x1b[CZ\r", "aZlpha-marker"},
        {"left", "\x12" "marker\x1b[DQ\r", "betaQ-marker"},
        {"right in application mode", "\x12" "alph\x1bOCZ\r", "aZlpha-marker"},
        {"up: the line before", "\x12" "beta\x1b[A\r", "alpha-marker"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        Terminal kelp(kelp_with({"LC_ALL=C.UTF-8"}, home.path()), home.path());
        ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
        kelp.send("echo alpha-marker\n");
        ASSERT_TRUE(kelp.wait_for("alpha-marker\r\n")) << kelp.output();
        ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
        kelp.send("echo beta-marker\n");
        ASSERT_TRUE(kelp.wait_for("beta-marker\r\n")) << kelp.output();
        ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
        // Nothing more is typed: the line runs without another key.
        kelp.send(c.keys);
        EXPECT_TRUE(kelp.wait_for(std::string("\r\n") + c.output + "\r\n")) << kelp.output();
        EXPECT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
        EXPECT_THAT(kelp.output(), Not(HasSubstr("[C"))) << "the arrow key was typed";
        EXPECT_THAT(kelp.output(), Not(HasSubstr("[D")));
    }
}

// Tab completes a command's first word from the built-ins and the programs
// in PATH, and the other words from the file names.
TEST(LineEditor, TabCompletesCommandsThenFileNames)
{
    TempDir home;
    std::string const bin = home.file("bin");
    std::string const work = home.file("work");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((work + "/subdir-unique").c_str(), 0755), 0);
    write_file(work + "/subdir-unique/notes-unique.txt", "");
    write_file(bin + "/zqprogram", "#!/bin/sh\necho \"ran in $PWD with $*\"\n");
    // An executable file in the current folder is no command name.
    write_file(work + "/zqlocal", "#!/bin/sh\n");
    ASSERT_EQ(chmod((bin + "/zqprogram").c_str(), 0755), 0);
    ASSERT_EQ(chmod((work + "/zqlocal").c_str(), 0755), 0);

    // PATH has zqprogram alone: "c" is the built-in cd's start only.
    Terminal kelp({"sh", "-c", "cd \"$1\" && env PATH=\"$2\" LC_ALL=C.UTF-8 \"$3\" -p \"$4\"; "
                               "echo \"kelp ended: $?\"",
                   "sh", work, bin, KELP_BINARY, SANDBOX_SO},
                  home.path());
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send("c\tsubdir-u\t\n");
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send("zqp\tnotes\t\n");
    EXPECT_EQ(kelp.line_after("ran in "), work + "/subdir-unique with notes-unique.txt")
        << kelp.output();
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send("cd ..; zql\t\n");
    ASSERT_TRUE(kelp.wait_for("kelp> ")) << kelp.output();
    kelp.send("exit 0\n");
    ASSERT_EQ(kelp.line_after("kelp ended: "), "0") << kelp.output();
    EXPECT_THAT(kelp.output(), Not(HasSubstr("zqlocal")));
}

// A tmux server of the test's own (its socket in a folder of the test),
// with one window: the screen a person would see.
class Tmux {
public:
    Tmux(const std::string &command, int columns, int rows)
    {
        RunResult r = tmux({"new-session", "-d", "-x", std::to_string(columns), "-y",
                            std::to_string(rows), command});
        started_ = r.exit_status == 0;
        // Sizes as the test sets them, not as clients would.
        if (started_)
            tmux({"set-option", "-g", "window-size", "manual"});
    }
    ~Tmux() { tmux({"kill-server"}); }
    Tmux(const Tmux &) = delete;
    Tmux &operator=(const Tmux &) = delete;

    bool started() const { return started_; }
    RunResult tmux(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"tmux", "-S", dir_.file("socket"), "-f", "/dev/null"});
        return run(args, testing_support::RunOptions{"", 20, {}});
    }
    // Sets the window's size: tmux changes the terminal's (TIOCSWINSZ), and
    // with it the kernel sends SIGWINCH.
    void resize(int columns, int rows) const
    {
        tmux({"resize-window", "-x", std::to_string(columns), "-y", std::to_string(rows)});
    }
    void type(const std::string &text) const { tmux({"send-keys", "-l", text}); }
    void key(const std::string &name) const { tmux({"send-keys", name}); }
    // The screen's rows, without their trailing blanks, the empty ones at
    // the bottom left out.
    std::vector<std::string> screen() const
    {
        std::vector<std::string> rows = lines(tmux({"capture-pane", "-p"}).out);
        while (!rows.empty() && rows.back().empty())
            rows.pop_back();
        return rows;
    }
    // Waits until some row of the screen is `row`.
    bool wait_for_row(const std::string &row, double seconds = 10) const
    {
        auto const deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        do {
            for (const std::string &r : screen()) {
                if (r == row)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

private:
    TempDir dir_;
    bool started_ = false;
};

// The window goes from 40 columns to 200 at the prompt, before or after a
// long line is typed; Ctrl-A then goes to the line's start: the line stays
// one row on the screen, as wide as the window is now, and the prompt shows
// once.
TEST(LineEditor, FollowsTheWindowsSize)
{
    if (run({"sh", "-c", "command -v tmux"}).exit_status != 0)
        GTEST_SKIP() << "tmux is not installed";
    std::string words;
    for (int i = 1; i <= 25; ++i)
        words += (i > 1 ? " word" : "word") + std::string(i < 10 ? "0" : "") + std::to_string(i);
    for (bool const typed_first : {false, true}) {
        SCOPED_TRACE(typed_first ? "line typed before the resize" : "resized first");
        TempDir home;
        Tmux tmux("env HOME=" + home.path() + " LC_ALL=C.UTF-8 " + KELP_BINARY + " -p " +
                      SANDBOX_SO + "; echo kelp ended",
                  40, 20);
        ASSERT_TRUE(tmux.started());
        ASSERT_TRUE(tmux.wait_for_row("kelp>")) << testing::PrintToString(tmux.screen());
        if (typed_first)
            tmux.type("cho " + words);
        tmux.resize(200, 20);
        // The editor has seen the new size when it has drawn the line again.
        if (typed_first)
            ASSERT_TRUE(tmux.wait_for_row("kelp> cho " + words))
                << testing::PrintToString(tmux.screen());
        else
            tmux.type("cho " + words); // the new size was taken before the keys
        tmux.key("C-a");
        tmux.type("e");
        EXPECT_TRUE(tmux.wait_for_row("kelp> echo " + words))
            << testing::PrintToString(tmux.screen());
        int prompts = 0;
        for (const std::string &row : tmux.screen())
            prompts += row.rfind("kelp>", 0) == 0 ? 1 : 0;
        EXPECT_EQ(prompts, 1) << testing::PrintToString(tmux.screen());
        tmux.key("Enter");
        EXPECT_TRUE(tmux.wait_for_row(words)) << testing::PrintToString(tmux.screen());
    }
}

} // namespace
