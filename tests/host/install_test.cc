// What a user gets beyond the build tree: the installed tree, a copied
// kelp, the manual pages and the version.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "messages.h"
#include "process.h"
#include "session.h"

using testing::HasSubstr;
using testing::MatchesRegex;
using testing_support::banner;
using testing_support::file_exists;
using testing_support::kill_report;
using testing_support::read_file;
using testing_support::run;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// The version given to project() in the top-level CMakeLists.txt.
std::string project_version()
{
    std::string text = read_file(std::string(SOURCE_DIR) + "/CMakeLists.txt");
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(R"(project\(\s*sandbox\s+VERSION\s+([0-9.]+))")))
        return "(no version in CMakeLists.txt)";
    return m[1];
}

const char *const manual_pages[] = {"kelp.1", "kelp-sandbox.1"};

bool have_man()
{
    return run({"sh", "-c", "command -v man && command -v lexgrog"}).exit_status == 0;
}

// A plug-in built against the installed headers alone, in strict C11 (and
// <stdio.h> first, which fixes the C library's mode before the framework's
// headers come): it takes `hello WORD...`, puts the words on a list and
// prints them from the back, and reports through the framework's error
// reporter, with the errno kelp called it with and with one of its own. It
// is linked with nothing: kelp provides the list and the reporter.
const char hello_plugin[] = R"(#include <stdio.h>
#include <errno.h>
#include <string.h>
#include <kelp/kelp-plugin.h>
#include <kelp/kelp-sys-utils.h>
#include <kelp/list.h>

struct word {
    const char *text;
    struct list_elem link;
};

static bool init(struct kelp_shell *shell)
{
    (void)shell;
    return true;
}

static bool handle(struct kelp_command *command)
{
    if (strcmp(command->argv[0], "hello") != 0)
        return false;
    kelp_sys_error("hello: called with ");
    struct word words[8];
    struct list list;
    list_init(&list);
    for (int i = 1; command->argv[i] != NULL && i <= 8; ++i) {
        words[i - 1].text = command->argv[i];
        list_push_front(&list, &words[i - 1].link);
    }
    printf("%zu words:", list_size(&list));
    for (struct list_elem *e = list_begin(&list); e != list_end(&list); e = list_next(e))
        printf(" %s", list_entry(e, struct word, link)->text);
    printf("\n");
    fflush(stdout);
    errno = ENOENT;
    kelp_sys_error("hello: %s: ", "no such word");
    return true;
}

struct plugin_descriptor kelp_module = {{NULL, NULL}, 1, init, NULL, NULL, handle,
                                        NULL, NULL, NULL};
)";

TEST(Install, InstalledTreeRunsAndCarriesHeadersAndPages)
{
    TempDir root;
    RunOptions options;
    options.env = {"DESTDIR=" + root.path()};
    RunResult install = run({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", "/usr/local"},
                            options);
    ASSERT_EQ(install.exit_status, 0) << install.out << install.err;

    const std::string prefix = root.path() + "/usr/local";
    for (const char *file : {"bin/kelp", "lib/kelp/sandbox.so", "include/kelp/kelp-plugin.h",
                             "include/kelp/list.h", "include/kelp/kelp-sys-utils.h",
                             "share/man/man1/kelp.1", "share/man/man1/kelp-sandbox.1"})
        EXPECT_TRUE(file_exists(prefix + "/" + file)) << file;

    // The installed kelp finds its plug-in in ../lib/kelp/, also once the
    // whole tree has moved.
    const std::string moved = root.path() + "/elsewhere";
    ASSERT_EQ(rename(prefix.c_str(), moved.c_str()), 0);
    RunResult r = run({moved + "/bin/kelp", "-c", "sandbox -C write /bin/echo hi; echo after"});
    EXPECT_EQ(r.out, std::string(banner) + "after\n");
    EXPECT_EQ(r.err, kill_report("write"));
    EXPECT_EQ(r.exit_status, 0);

    // The headers are enough to write a plug-in in C that the installed
    // kelp loads, alone or beside the sandbox in either order, and whose
    // calls of the list and of the error reporter kelp answers.
    TempDir work;
    write_file(work.file("hello.c"), hello_plugin);
    RunResult cc = run({"cc", "-std=c11", "-Wall", "-Wextra", "-Wpedantic", "-Werror", "-fPIC",
                        "-shared", "-I" + moved + "/include", "-o", work.file("hello.so"),
                        work.file("hello.c")});
    ASSERT_EQ(cc.exit_status, 0) << cc.err;
    std::string const hello = work.file("hello.so"), sandbox = moved + "/lib/kelp/sandbox.so";
    struct {
        std::vector<std::string> plugins;
        std::string banners;
    } cases[] = {
        {{hello}, ""},
        {{sandbox, hello}, banner},
        {{hello, sandbox}, banner},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = {moved + "/bin/kelp"};
        for (const std::string &plugin : c.plugins)
            argv.insert(argv.end(), {"-p", plugin});
        argv.insert(argv.end(), {"-c", "hello big wide world; sandbox -C write /bin/echo hi"});
        RunResult r = run(argv);
        std::string const order = c.plugins.front() == hello ? "hello first" : "sandbox first";
        EXPECT_EQ(r.out, c.banners + "3 words: world wide big\n") << order;
        std::string const hello_err = "hello: called with Success\n"
                                      "hello: no such word: No such file or directory\n";
        // Without the sandbox `sandbox` is a program kelp does not find.
        EXPECT_EQ(r.err, hello_err + (c.banners.empty()
                                          ? "kelp: sandbox: No such file or directory\n"
                                          : kill_report("write")))
            << order;
    }
}

TEST(Install, CopiedKelpFindsThePluginBesideItselfOrSaysWhereItLooked)
{
    TempDir dir;
    const std::string kelp = dir.file("kelp");
    ASSERT_EQ(run({"cp", KELP_BINARY, kelp}).exit_status, 0);

    RunResult alone = run({kelp, "-c", "echo never"});
    EXPECT_EQ(alone.exit_status, 1);
    EXPECT_EQ(alone.err, "kelp: no plug-in to load: neither " + dir.file("sandbox.so") + " nor " +
                             dir.path().substr(0, dir.path().rfind('/')) +
                             "/lib/kelp/sandbox.so exists (name one with -p)\n");
    EXPECT_EQ(alone.out, "");

    ASSERT_EQ(run({"cp", SANDBOX_SO, dir.file("sandbox.so")}).exit_status, 0);
    RunResult beside = run({kelp, "-c", "sandbox -C write /bin/echo hi"});
    EXPECT_EQ(beside.out, banner);
    EXPECT_EQ(beside.err, kill_report("write"));
}

TEST(Install, ManualPagesRenderWithoutWarnings)
{
    if (!have_man())
        GTEST_SKIP() << "man-db is not installed";
    struct {
        const char *page;
        const char *name_line; // what lexgrog reads from the NAME section
        std::vector<const char *> sections;
    } pages[] = {
        {"kelp.1", "kelp - a small shell that loads plug-ins and offers them every command",
         {"SYNOPSIS", "OPTIONS", "INPUT", "QUOTING", "BUILT-INS", "JOBS", "PLUG-INS",
          "EXIT STATUS"}},
        {"kelp-sandbox.1", "kelp-sandbox - run a program under a system-call blacklist, in the kelp shell",
         {"SYNOPSIS", "OPTIONS", "TOKENS", "MESSAGES", "GUARANTEES", "LIMITS", "EXIT STATUS",
          "EXAMPLES"}},
    };
    RunOptions options;
    options.env = {"MANWIDTH=80", "MAN_KEEP_FORMATTING=", "LC_ALL=C.UTF-8"};
    for (const auto &p : pages) {
        const std::string path = std::string(SOURCE_DIR) + "/man/" + p.page;
        RunResult page = run({"man", "--warnings", "-l", path}, options);
        EXPECT_EQ(page.exit_status, 0) << p.page;
        EXPECT_EQ(page.err, "") << p.page;
        for (const char *section : p.sections)
            EXPECT_THAT(page.out, HasSubstr(std::string("\n") + section + "\n")) << p.page;

        RunResult grog = run({"lexgrog", path});
        EXPECT_EQ(grog.exit_status, 0) << p.page;
        EXPECT_EQ(grog.out, path + ": \"" + p.name_line + "\"\n");
    }
}

TEST(Install, VersionIsTheProjectsEverywhere)
{
    const std::string version = project_version();
    RunResult r = run({KELP_BINARY, "--version"});
    EXPECT_EQ(r.out, "kelp " + version + "\n");
    EXPECT_EQ(r.exit_status, 0);
    // The pages name the same version in their title line.
    for (const char *page : manual_pages) {
        std::string text = read_file(std::string(SOURCE_DIR) + "/man/" + page);
        EXPECT_THAT(text, testing::ContainsRegex("\n?\\.TH [^\n]* \"kelp " + version + "\" "))
            << page;
    }
}

} // namespace

namespace {

// The README's commands as a user types them, in a build directory of their
// own: `make run` builds what it runs and starts kelp with the plug-in, and
// `make install` installs from that build.
TEST(Install, TheMakefilesRunAndInstallWork)
{
#ifdef SANDBOX_SANITIZED
    GTEST_SKIP() << "builds the normal way; the normal build runs it";
#else
    TempDir dir;
    std::string const build = dir.file("build");
    RunResult r = run({"make", "-s", "-C", SOURCE_DIR, "run", "BUILD=" + build},
                      RunOptions{"sandbox -C write /bin/echo hi\nexit\n", 600, {}});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(banner));
    EXPECT_THAT(r.err, HasSubstr(kill_report("write")));

    // On a terminal, run from the user's shell: kelp's keys stay kelp's, and
    // make ends with kelp's status after a Ctrl-C at the prompt.
    {
        testing_support::Terminal outer(
            {"env", "HOME=" + dir.path(), "PS1=outer$ ", "sh", "-i"});
        ASSERT_TRUE(outer.wait_for("outer$ ")) << outer.output();
        outer.send("make -s -C " + std::string(SOURCE_DIR) + " run BUILD=" + build +
                   "; echo make ended $?\n");
        ASSERT_TRUE(outer.wait_for("kelp> ", 300)) << outer.output();
        outer.send("\x1a\x03");
        ASSERT_TRUE(outer.wait_for("\nkelp> ")) << outer.output();
        outer.send("exit 0\n");
        EXPECT_TRUE(outer.wait_for("make ended 0\r\n")) << outer.output();
        ASSERT_TRUE(outer.wait_for("outer$ ")) << outer.output();
        outer.send("exit\n");
        EXPECT_NE(outer.exit_status(), -1);
    }

    r = run({"make", "-s", "-C", SOURCE_DIR, "install", "BUILD=" + build, "PREFIX=/usr",
             "DESTDIR=" + dir.file("root")},
            RunOptions{"", 600, {}});
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_TRUE(file_exists(dir.file("root/usr/bin/kelp")));
    EXPECT_TRUE(file_exists(dir.file("root/usr/lib/kelp/sandbox.so")));

    // `make uninstall` takes away every file `make install` put, and kelp's
    // own folders; what was there before stays.
    write_file(dir.file("root/usr/bin/theirs"), "another program\n");
    r = run({"make", "-s", "-C", SOURCE_DIR, "uninstall", "BUILD=" + build,
             "DESTDIR=" + dir.file("root")},
            RunOptions{"", 60, {}});
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    RunResult left = run({"find", dir.file("root"), "-mindepth", "1", "(", "-type", "f", "-o",
                          "-name", "kelp", ")", "-printf", "%P\n"});
    EXPECT_EQ(left.out, "usr/bin/theirs\n");

    // Again: nothing is left to remove, and that is no error.
    r = run({"make", "-s", "-C", SOURCE_DIR, "uninstall", "BUILD=" + build,
             "DESTDIR=" + dir.file("root")},
            RunOptions{"", 60, {}});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
#endif
}

} // namespace
