// The plug-in as the host sees it: descriptor bytes, exported symbols, the
// needed libraries, the banner and the entry of the sandbox command.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "child.h"
#include "kelp-plugin.h"
#include "messages.h"
#include "process.h"

using testing_support::run;
using testing_support::run_kelp;

namespace {

// Runs cmd through the shell and returns what it wrote to standard output. A failed popen gives an
// empty string and the status from pclose is dropped, so a tool that is missing shows up only as a
// mismatch in the caller's comparison.
std::string command_output(const std::string &cmd)
{
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return "";
    std::string out = testing_support::read_rest(p);
    pclose(p);
    return out;
}

// Turns tool output into a set of its non-empty lines, so that comparisons depend neither on the
// order in which the tool lists its entries nor on repeats.
std::set<std::string> words(const std::string &text)
{
    std::set<std::string> result;
    for (const auto &line : testing_support::lines(text))
        if (!line.empty())
            result.insert(line);
    return result;
}

// Keeps the plug-in loaded for one test. RTLD_NOW resolves function references at load time, so an
// unresolved one gives a null handle here rather than a failure at a later call. Pointers obtained
// with dlsym must not be used once this object is gone.
struct Loaded {
    void *handle = dlopen(SANDBOX_SO, RTLD_NOW | RTLD_LOCAL);
    ~Loaded()
    {
        if (handle)
            dlclose(handle);
    }
};

} // namespace

TEST(PluginDescriptor, BytesMatchTheHostLayout)
{
    Loaded so;
    ASSERT_NE(so.handle, nullptr) << dlerror();
    auto *desc = static_cast<unsigned char *>(dlsym(so.handle, "kelp_module"));
    ASSERT_NE(desc, nullptr);
    // The descriptor holds pointers and is examined below as 64-bit words, so it has to start on
    // an 8-byte boundary.
    ASSERT_EQ(reinterpret_cast<uintptr_t>(desc) % 8, 0u);

    // Word i covers bytes 8*i to 8*i+7 of the descriptor. Copying avoids reading the object
    // through a pointer to an unrelated type.
    std::array<uint64_t, 10> word{};
    memcpy(word.data(), desc, 80);
    EXPECT_EQ(word[0], 0u) << "host_link[0]";
    EXPECT_EQ(word[1], 0u) << "host_link[1]";
    // Bytes 16 to 23 make up word 2. They are checked singly, so that a stray non-zero byte after
    // the 1 is reported by its own offset.
    EXPECT_EQ(desc[16], 1);
    for (int i = 17; i < 24; ++i)
        EXPECT_EQ(desc[i], 0) << "byte " << i;
    // Function addresses depend on where the library was loaded, so only their presence can be
    // checked.
    EXPECT_NE(word[3], 0u) << "init";
    EXPECT_EQ(word[4], 0u);
    EXPECT_EQ(word[5], 0u);
    EXPECT_NE(word[6], 0u) << "handle_command";
    EXPECT_EQ(word[7], 0u);
    EXPECT_EQ(word[8], 0u);
    EXPECT_EQ(word[9], 0u);

    // Writable static storage: the host may change it.
    auto *d = reinterpret_cast<plugin_descriptor *>(desc);
    // In read-only memory this store would crash the test. The null written afterwards puts back
    // the value checked in word 0.
    d->host_link[0] = d;
    EXPECT_EQ(d->host_link[0], d);
    d->host_link[0] = nullptr;
}

// Comparing whole sets catches both directions: an interface function that lost its visibility,
// and an internal helper that leaked into the dynamic symbol table.
TEST(PluginObject, ExportsExactlyTheFrameworkInterface)
{
    std::string syms = command_output(
        "nm -D --defined-only --format=posix " SANDBOX_SO " | awk '{print $1}'");
    const std::set<std::string> expected = {
        "kelp_module", "usage",
        "kelp_sys_error", "kelp_sys_fatal_error",
        "kelp_set_cloexec", "kelp_sys_tty_init", "kelp_sys_tty_save",
        "kelp_sys_tty_restore", "kelp_sys_tty_getfd",
        "kelp_signal_is_blocked", "kelp_signal_block", "kelp_signal_unblock",
        "kelp_signal_sethandler",
        "list_init", "list_begin", "list_next", "list_end", "list_rbegin",
        "list_prev", "list_rend", "list_head", "list_tail", "list_insert",
        "list_splice", "list_push_front", "list_push_back", "list_remove",
        "list_pop_front", "list_pop_back", "list_front", "list_back",
        "list_size", "list_empty", "list_reverse", "list_sort",
        "list_insert_ordered", "list_unique", "list_max", "list_min",
    };
    EXPECT_EQ(words(syms), expected);
}

#ifndef SANDBOX_SANITIZED
// Left out of sanitizer builds, where the sanitizer's runtime may add libraries of its own to the
// needed list.
TEST(PluginObject, NeedsOnlyLibauditAndLibc)
{
    std::string needed = command_output(
        "readelf -d " SANDBOX_SO " | sed -n 's/.*(NEEDED).*\\[\\(.*\\)\\]/\\1/p'");
    EXPECT_EQ(words(needed), (std::set<std::string>{"libaudit.so.1", "libc.so.6"}));
    std::string header = command_output("readelf -h " SANDBOX_SO);
    EXPECT_NE(header.find("DYN"), std::string::npos);
    EXPECT_NE(header.find("X86-64"), std::string::npos);
    std::string dyn = command_output("readelf -d " SANDBOX_SO);
    // SYMBOLIC would bind the plug-in's references to its own definitions first, so a host's usage
    // function could no longer take over. TEXTREL would mean that code pages have to be patched at
    // load time.
    EXPECT_EQ(dyn.find("SYMBOLIC"), std::string::npos);
    EXPECT_EQ(dyn.find("TEXTREL"), std::string::npos);
}
#endif

// The second call must print the banner again, so init may not keep a flag that remembers an
// earlier call.
TEST(PluginEntry, InitPrintsTheBannerEveryTime)
{
    Loaded so;
    ASSERT_NE(so.handle, nullptr) << dlerror();
    auto *desc = static_cast<plugin_descriptor *>(dlsym(so.handle, "kelp_module"));
    ASSERT_NE(desc, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(desc->init(nullptr));
    EXPECT_TRUE(desc->init(nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Plugin 'sandbox' initialized...\nPlugin 'sandbox' initialized...\n");
}

TEST(PluginEntry, DeclinesEveryOtherCommandSilently)
{
    Loaded so;
    ASSERT_NE(so.handle, nullptr) << dlerror();
    auto *desc = static_cast<plugin_descriptor *>(dlsym(so.handle, "kelp_module"));
    ASSERT_NE(desc, nullptr);
    // Near misses of the command word: other case, a path in front, one letter more or less,
    // empty, a trailing blank, and the right word in second place. The last column is null in each
    // row, which terminates the argument vector.
    const char *const cases[][3] = {
        {"Sandbox", nullptr, nullptr},  {"SANDBOX", "-v", nullptr},
        {"/usr/bin/sandbox", nullptr, nullptr}, {"sandboxes", "ls", nullptr},
        {"sandbo", nullptr, nullptr},   {"", nullptr, nullptr},
        {"sandbox ", nullptr, nullptr}, {"ls", "sandbox", nullptr},
    };
    for (const auto &words : cases) {
        char *argv[3];
        for (int i = 0; i < 3; ++i)
            argv[i] = const_cast<char *>(words[i]);
        kelp_command cmd{argv};
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // Declining means returning false and printing nothing, because the host may still offer
        // the words elsewhere.
        EXPECT_FALSE(desc->handle_command(&cmd)) << '"' << words[0] << '"';
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

// Goes through the host instead of dlopen: the banner arrives on standard output, the usage on
// standard error, and the exit status stays 0.
TEST(PluginEntry, SandboxAlonePrintsTheUsage)
{
    auto r = run_kelp("sandbox");
    EXPECT_EQ(r.out, testing_support::banner);
    EXPECT_EQ(r.err, testing_support::usage_text);
    EXPECT_EQ(r.exit_status, 0);
}

// A C++ test cannot itself show that the headers are valid C, so a separate program is run, and
// its verdict arrives as its exit status and error output.
TEST(PluginHeaders, CompileAsCWithTheExpectedLayout)
{
    auto r = run({testing_support::program("public_headers_c")});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_status, 0);
}
