// Option parsing of the sandbox command: what each command line puts on the
// blacklist, the warnings, the verbose flag and the executable position.
#include <getopt.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "argv.h"
#include "command/blacklist.h"
#include "command/options.h"

namespace {

using testing_support::argv_of;

// What one parse produced, copied out of the list and the argument vector so that it outlives
// both.
struct Parsed {
    std::vector<int32_t> numbers;
    bool verbose;
    std::vector<std::string> rest; // argv from the executable position on
    std::string err;
};

// Takes the words by value because parsing changes them: tokens are split in place and getopt
// reorders argv. The vector has to live as long as argv, whose pointers lead into its strings.
Parsed parse(std::vector<std::string> words)
{
    std::vector<char *> argv = argv_of(words);
    sandbox::Blacklist blacklist;
    sandbox::Options options;
    // The warnings end with the text for errno, so a value left over from earlier calls would
    // replace the expected "Success".
    errno = 0;
    testing::internal::CaptureStderr();
    sandbox::parse_options(static_cast<int>(words.size()), argv.data(), blacklist, options);
    Parsed p;
    p.err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(options.complete);
    struct list &entries = blacklist.entries();
    // The list links the elem member inside each blacklist_entry; list_entry gets from that member
    // back to the entry around it.
    for (list_elem *e = list_begin(&entries); e != list_end(&entries); e = list_next(e))
        p.numbers.push_back(list_entry(e, blacklist_entry, elem)->syscall_nr);
    p.verbose = options.verbose;
    // The index refers to argv as getopt left it, not to the original words. For "sandbox prog -v"
    // the order becomes "sandbox -v prog" and the index is 2. When no executable is given, the
    // index equals the word count and rest stays empty.
    for (int i = options.executable; i < static_cast<int>(words.size()); ++i)
        p.rest.push_back(argv[i]);
    // Must come after the numbers have been copied, since it empties the list that was just
    // walked.
    blacklist.release();
    EXPECT_TRUE(list_empty(&entries));
    return p;
}

// "Success" is the error text for errno 0, and it follows the full stop without a blank.
std::string not_found(const std::string &token)
{
    return "WARNING: Syscall " + token +
           " can not be found. It will not be added to the blacklist.Success\n";
}

// Unlike the other warning, this one has a blank and a line break before the error text, so it
// takes up two lines.
std::string zero(const std::string &token)
{
    return "WARNING: Syscall identifier " + token +
           " interpreted as 0. If this is what you meant, ignore. \nSuccess\n";
}

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// consist of letters, digits and underscores.
struct Case {
    const char *name;
    std::vector<std::string> words;
    std::vector<int32_t> numbers;
    std::string err;
};

// The fixture of the table-driven tests, distinct from sandbox::Blacklist, which is written with
// its namespace wherever it is meant.
class Blacklist : public testing::TestWithParam<Case> {};

TEST_P(Blacklist, TokensBecomeEntriesInOrder)
{
    const Case &c = GetParam();
    Parsed p = parse(c.words);
    EXPECT_EQ(p.numbers, c.numbers);
    EXPECT_EQ(p.err, c.err);
    // Has to stop the test here, because front() on an empty vector is undefined.
    ASSERT_FALSE(p.rest.empty());
    EXPECT_EQ(p.rest.front(), "prog");
}

// The expected numbers are those of x86-64: read is 0, write 1, execve 59, unlink 87, openat 257
// and execveat 322. Only a number that comes out as 0 warns; the name read gives 0 silently.
// Numbers keep their low 32 bits: 4294967297 is 2^32 + 1 and gives 1, 4294967296 gives 0 with the
// warning, and 4294967295 gives -1. Letters after digits are ignored in 12abc, yet 0x10 is looked
// up as a name and not found.
INSTANTIATE_TEST_SUITE_P(
    Tokens, Blacklist,
    testing::Values(
        Case{"number_name_number", {"sandbox", "-C", "1,write,5", "prog"}, {1, 1, 5}, ""},
        Case{"joined_value_with_trailing_letters", {"sandbox", "-C12abc", "prog"}, {12}, ""},
        Case{"negative_number", {"sandbox", "-C", "-3", "prog"}, {-3}, ""},
        Case{"plus_sign", {"sandbox", "-C", "+7", "prog"}, {7}, ""},
        Case{"leading_blanks", {"sandbox", "-C", "  9", "prog"}, {9}, ""},
        Case{"name_of_call_zero", {"sandbox", "-C", "read", "prog"}, {0}, ""},
        Case{"zero_warns", {"sandbox", "-C", "0", "prog"}, {0}, zero("0")},
        Case{"several_zeros_warn", {"sandbox", "-C", "000", "prog"}, {0}, zero("000")},
        Case{"unknown_name_warns", {"sandbox", "-C", "nosuchcall", "prog"}, {},
             not_found("nosuchcall")},
        Case{"hexadecimal_is_no_number", {"sandbox", "-C", "0x10", "prog"}, {}, not_found("0x10")},
        Case{"blank_before_name_is_kept", {"sandbox", "-C", "1, write", "prog"}, {1},
             not_found(" write")},
        Case{"only_commas", {"sandbox", "-C", ",,", "prog"}, {}, ""},
        Case{"empty_tokens_are_skipped", {"sandbox", "-C", ",2,,3,", "prog"}, {2, 3}, ""},
        Case{"low_32_bits_of_a_large_number", {"sandbox", "-C", "4294967297", "prog"}, {1}, ""},
        Case{"large_number_with_low_bits_zero_warns", {"sandbox", "-C", "4294967296", "prog"}, {0},
             zero("4294967296")},
        Case{"all_ones_is_minus_one", {"sandbox", "-C", "4294967295", "prog"}, {-1}, ""},
        Case{"option_repeated", {"sandbox", "-C", "1", "-C", "2", "prog"}, {1, 2}, ""},
        Case{"group_among_options", {"sandbox", "-C", "@exec", "-vC", "1,@nosuch", "prog"},
             {59, 322, 1}, not_found("@nosuch")},
        Case{"joined_verbose_flag", {"sandbox", "-vC", "unlink,openat", "prog"}, {87, 257}, ""},
        Case{"warnings_in_the_order_of_the_tokens", {"sandbox", "-C", "bogus,3,0", "prog"}, {3, 0},
             not_found("bogus") + zero("0")}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

TEST(Options, VerboseAndExecutablePosition)
{
    // After "--" a -v belongs to the program and leaves the flag off. With only options, rest is
    // empty, whereas an empty word still counts as an executable, so that row expects one empty
    // string.
    struct {
        std::vector<std::string> words;
        bool verbose;
        std::vector<std::string> rest;
    } const cases[] = {
        {{"sandbox", "prog"}, false, {"prog"}},
        {{"sandbox", "-v", "prog", "a"}, true, {"prog", "a"}},
        {{"sandbox", "-v", "-v", "prog"}, true, {"prog"}},
        // Options are taken from among all the words.
        {{"sandbox", "prog", "-v"}, true, {"prog"}},
        {{"sandbox", "--", "prog", "-v"}, false, {"prog", "-v"}},
        {{"sandbox", "-v"}, true, {}},
        {{"sandbox", "-C", "1"}, false, {}},
        {{"sandbox", ""}, false, {""}},
    };
    for (const auto &c : cases) {
        Parsed p = parse(c.words);
        EXPECT_EQ(p.verbose, c.verbose) << testing::PrintToString(c.words);
        EXPECT_EQ(p.rest, c.rest) << testing::PrintToString(c.words);
    }
}

// An unknown option does not end parsing: -l is reported and taken out of the words, leaving ls as
// the executable. A -C without a value adds nothing. Only the stable part of getopt's message is
// searched for, since the program name comes before it.
TEST(Options, UnknownOptionsAndMissingValueAreLeftToGetopt)
{
    Parsed p = parse({"sandbox", "ls", "-l"});
    EXPECT_EQ(p.rest, std::vector<std::string>{"ls"});
    EXPECT_NE(p.err.find("invalid option -- 'l'"), std::string::npos) << p.err;

    p = parse({"sandbox", "prog", "-C"});
    EXPECT_TRUE(p.numbers.empty());
    EXPECT_NE(p.err.find("requires an argument -- 'C'"), std::string::npos) << p.err;
}

TEST(Options, EachCommandStartsAfreshWhateverAnEarlierParseLeft)
{
    // An earlier parse in the process that turned argument permutation off
    // and stopped in the middle of its words.
    std::vector<std::string> host_words = {"host", "-x", "file", "-y"};
    std::vector<char *> host_argv = argv_of(host_words);
    opterr = 0;
    // Zero makes glibc's getopt start over and read the leading "+", which stops it at the first
    // word that is not an option.
    optind = 0;
    while (getopt(4, host_argv.data(), "+xy") != -1) {
    }
    opterr = 1;
    // Confirms the starting state: -x was consumed and the scan stopped at "file", index 2, with
    // -y unread.
    ASSERT_EQ(optind, 2);

    // With permutation still off, the scan would stop at prog and miss both options. Continuing
    // from index 2 would leave prog behind the executable position.
    Parsed p = parse({"sandbox", "prog", "-v", "-C", "5"});
    EXPECT_TRUE(p.verbose);
    EXPECT_EQ(p.numbers, std::vector<int32_t>{5});
    EXPECT_EQ(p.rest, std::vector<std::string>{"prog"});
}

TEST(Options, SplittingWorksOnTheWordsInPlace)
{
    std::vector<std::string> words = {"sandbox", "-C", "1,2", "prog"};
    std::vector<char *> argv = argv_of(words);
    sandbox::Blacklist blacklist;
    sandbox::Options options;
    // Called directly, because parse works on its own copy of the words and would hide the change.
    sandbox::parse_options(4, argv.data(), blacklist, options);
    EXPECT_EQ(list_size(&blacklist.entries()), 2u);
    // The comma has become a terminating zero, so "1,2" is now two strings in the same buffer. The
    // literal is written in two pieces because "\02" would be read as a single octal escape.
    EXPECT_EQ(std::memcmp(words[2].data(), "1\0" "2", 3), 0);
}

} // namespace
