// The pieces of velbrin-scan that decide a text: terminal-safe names, the command line.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cli/options.h"
#include "cli/progress.h"
#include "cli/stderr_filter.h"
#include "names/quote.h"

namespace velbrin::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Calls the stderr filter, the terminal name quoting and the option parser directly, without
// starting the scanner. The filter and the quoting are plain functions of their input, checked
// against literal results. The parser cases move from accepted command lines, through operand
// order and abbreviations, to refusals whose UsageError text is compared, and end with parsing on
// several threads at once. The one piece of process-wide state touched is the POSIXLY_CORRECT
// variable, which the operand test changes and leaves unset for the tests after it.
TEST(StderrFilterTest, OnlyTheLibrariesStrayLinesAreDropped) {
    EXPECT_TRUE(IsLibraryStrayLine("./lib/jxl/decode.cc:2143: missing input"));
    EXPECT_TRUE(
        IsLibraryStrayLine("Input validation check 'in->sz > 0 && in->sz <= SIZE_MAX / 2' "
                           "failed in dav1d_send_data!"));
    // Near misses that must survive: the scanner's own prefix before a library path, that path
    // without its leading "./", and only the start of the validation message. A looser match, such
    // as a search anywhere in the line, would swallow real messages.
    for (const char* own :
         {"velbrin-scan: no file matched *.jxl in d", "velbrin-scan: ./lib/jxl/decode.cc",
          "lib/jxl/decode.cc:1: x", "Input validation check failed", ""}) {
        EXPECT_FALSE(IsLibraryStrayLine(own)) << own;
    }
}

TEST(TerminalSafeTest, NoNameCanSteerTheTerminal) {
    size_t width = 0;
    // The same $'...' form as in the results.
    EXPECT_EQ(TerminalSafe("\x1b]0;title\x07x.jpg", 80, &width), "$'\\033]0;title\\ax.jpg'");
    // The width counts the quoted form, not the raw name: 2 for $', 4 for \033, 8 for "]0;title",
    // 2 for \a, 5 for "x.jpg" and 1 for the closing quote.
    EXPECT_EQ(width, 22u);
    // The literal is split because a hex escape takes every hex digit after it, so "31" would
    // otherwise join \x9b. The bytes c2 9b are valid UTF-8 for a control character, and ff is not
    // UTF-8 at all; both must come out as octal escapes.
    EXPECT_EQ(TerminalSafe("a\xc2\x9b"
                           "31m\xff.jpg",
                           80, &width),
              "$'a\\302\\23331m\\377.jpg'");
    // Cut short, the quoted form is still free of controls.
    EXPECT_EQ(TerminalSafe("line\nbreak.jpg", 10, &width), "$'line\\...");
    EXPECT_EQ(TerminalSafe("caf\xc3\xa9.jpg", 80, &width), "caf\xc3\xa9.jpg");
    // Eight columns from nine bytes, since the accented letter takes two bytes but one column.
    EXPECT_EQ(width, 8u);
    // The dots count towards the limit: five columns of name and three of dots make 8.
    EXPECT_EQ(TerminalSafe("abcdefghij.jpg", 8, &width), "abcde...");
    EXPECT_EQ(width, 8u);
    // A wide character counts two columns, and is never cut in half.
    EXPECT_EQ(TerminalSafe("\xe5\x86\x99\xe7\x9c\x9f\xe5\x86\x99.jpg", 8, &width),
              "\xe5\x86\x99\xe7\x9c\x9f...");
    // One column stays unused. The dots leave 5 columns, two wide characters fill 4, and a third
    // would need 6.
    EXPECT_EQ(width, 7u);
}

TEST(OptionsTest, ReadsShortClustersLongFormsAndOperands) {
    // In the cluster, -j takes the rest of the argument as its value, so "3" is not read as
    // another option. After "--", "-odd.jpg" is an operand despite its dash.
    const Options o = ParseOptions({"-rvj3", "--mask=*.jpg", "--one-line", "--max-memory", "64M",
                                    "--no-progress", "--", "-odd.jpg", "x.jpg"});
    EXPECT_TRUE(o.recursive);
    EXPECT_TRUE(o.verbose);
    EXPECT_EQ(o.jobs, 3);
    EXPECT_EQ(o.mask, "*.jpg");
    EXPECT_TRUE(o.oneLine);
    EXPECT_EQ(o.maxMemory, 64L << 20);
    EXPECT_EQ(o.progress, ProgressMode::Off);
    EXPECT_EQ(o.operands, (std::vector<std::string>{"-odd.jpg", "x.jpg"}));

    const Options defaults = ParseOptions({});
    EXPECT_EQ(defaults.rules, Rules::kThorough);
    EXPECT_EQ(defaults.mask, "*");
    // The default mask depends on the rules chosen, so it can be settled only once --rules is
    // known; a mask given explicitly replaces it.
    EXPECT_EQ(ParseOptions({"--rules=classic"}).mask, "*.bmp;*.jpeg;*.jpg");
    EXPECT_EQ(ParseOptions({"--rules=thorough", "--mask=*.jpg"}).mask, "*.jpg");
    EXPECT_EQ(defaults.maxMemory, 1L << 30);
    EXPECT_EQ(defaults.jobs, 0);
    EXPECT_EQ(defaults.progress, ProgressMode::Auto);
    EXPECT_EQ(ParseOptions({"-j", "2", "--progress"}).jobs, 2);
    EXPECT_EQ(ParseOptions({"--mask", ""}).mask, "");
    EXPECT_EQ(ParseOptions({"--max-memory=0"}).maxMemory, 0);
    EXPECT_EQ(defaults.decode, DecodePath::kAuto);
    EXPECT_EQ(ParseOptions({"--decode=reference"}).decode, DecodePath::kReference);
    EXPECT_EQ(ParseOptions({"--decode", "auto"}).decode, DecodePath::kAuto);
    EXPECT_EQ(ParseOptions({"--decode=libjpeg"}).decode, DecodePath::kLibjpeg);
}

TEST(OptionsTest, OperandsStayInPlaceAmongOptionsWhateverTheEnvironment) {
    for (const bool posixlyCorrect : {false, true}) {
        SCOPED_TRACE(posixlyCorrect ? "POSIXLY_CORRECT set" : "POSIXLY_CORRECT unset");
        if (posixlyCorrect) {
            ::setenv("POSIXLY_CORRECT", "1", 1);
        } else {
            ::unsetenv("POSIXLY_CORRECT");
        }
        // GNU getopt stops at the first operand when POSIXLY_CORRECT is set, which would turn -v
        // here into an operand. The result must be the same on both passes.
        const Options o = ParseOptions({"a.jpg", "-v", "-", "--mask", "--", "b", "--", "-q"});
        EXPECT_TRUE(o.verbose);
        // "--" as the value of --mask is the value; the next "--" ends the options.
        EXPECT_EQ(o.mask, "--");
        EXPECT_FALSE(o.quiet);
        EXPECT_EQ(o.operands, (std::vector<std::string>{"a.jpg", "-", "b", "-q"}));
    }
    ::unsetenv("POSIXLY_CORRECT");
    // Unique abbreviations of the long names are taken, as in other GNU programs.
    EXPECT_TRUE(ParseOptions({"--verb"}).verbose);
    EXPECT_EQ(ParseOptions({"--mas=*.bmp"}).mask, "*.bmp");
    // The cache file only glued: a separate argument is an operand.
    const Options cached = ParseOptions({"--cache", "photos"});
    EXPECT_TRUE(cached.cache);
    EXPECT_EQ(cached.cacheFile, "");
    EXPECT_EQ(cached.operands, (std::vector<std::string>{"photos"}));
    EXPECT_EQ(ParseOptions({"--cache=v.sqlite"}).cacheFile, "v.sqlite");
    EXPECT_FALSE(ParseOptions({"--prune", "--no-cache"}).cache);
    // Asking for a refresh turns the cache on by itself, without --cache.
    EXPECT_TRUE(ParseOptions({"--refresh"}).cache);
}

TEST(OptionsTest, RefusesWhatCannotBeRun) {
    EXPECT_THAT([] { ParseOptions({"--jobs"}); },
                ThrowsMessage<UsageError>(HasSubstr("'--jobs' needs a value")));
    EXPECT_THAT([] { ParseOptions({"-j1025"}); },
                ThrowsMessage<UsageError>(HasSubstr("from 1 to 1024")));
    EXPECT_THAT(
        [] {
            // The digits alone fit in 64 bits; the unit is what overflows, taking the product to
            // about 10^26 against a limit near 9.2 * 10^18.
            ParseOptions({"--max-memory", "99999999999999T"});
        },
        ThrowsMessage<UsageError>(HasSubstr("--max-memory")));
    EXPECT_THAT([] { ParseOptions({"--verbose=1"}); },
                ThrowsMessage<UsageError>(HasSubstr("takes no value")));
    // Only the unknown letter is named, not the whole cluster.
    EXPECT_THAT([] { ParseOptions({"-rx"}); },
                ThrowsMessage<UsageError>(StrEq("unknown option '-x'")));
    EXPECT_THAT([] { ParseOptions({"--bogus=1"}); },
                ThrowsMessage<UsageError>(StrEq("unknown option '--bogus'")));
    EXPECT_THAT([] { ParseOptions({"-rj"}); },
                ThrowsMessage<UsageError>(StrEq("option '-j' needs a value")));
    // An abbreviation is reported under its full name, unlike the unknown and ambiguous ones,
    // which are echoed as typed.
    EXPECT_THAT([] { ParseOptions({"--jo"}); },
                ThrowsMessage<UsageError>(StrEq("option '--jobs' needs a value")));
    EXPECT_THAT([] { ParseOptions({"--json=yes"}); },
                ThrowsMessage<UsageError>(StrEq("option '--json' takes no value")));
    EXPECT_THAT(
        [] { ParseOptions({"--no"}); },
        ThrowsMessage<UsageError>(StrEq("option '--no' is ambiguous: --no-progress, --no-cache")));
    // Differs from a bare --cache, which is accepted and leaves cacheFile empty.
    EXPECT_THAT([] { ParseOptions({"--cache="}); },
                ThrowsMessage<UsageError>(StrEq("--cache= needs a file name")));
    EXPECT_THAT([] { ParseOptions({"--decode=fast"}); },
                ThrowsMessage<UsageError>(
                    HasSubstr("--decode needs auto, libjpeg or reference, not 'fast'")));
}

TEST(OptionsTest, AnArgumentHoldingANulByteIsRefusedNeverCut) {
    using namespace std::string_literals;
    // The s suffix keeps the bytes after the NUL, which a conversion from const char* would drop.
    // Cut at the NUL, the first would name another file, good.jpg, and the last would become the
    // operand "-".
    for (const std::string& arg :
         {"good.jpg\0/nothing/here.jpg"s, "--mask=*.jpg\0*.bmp"s, "--cache=v\0.sqlite"s, "-\0"s}) {
        SCOPED_TRACE(QuoteName(arg));
        EXPECT_THAT(
            [&] {
                ParseOptions({"-v", arg});
            },
            ThrowsMessage<UsageError>(
                StrEq("an argument cannot hold a NUL byte: " + QuoteName(arg))));
    }
    // A value given as a separate argument is checked as well, and the message shows its NUL as
    // \000.
    EXPECT_THAT(
        [] {
            ParseOptions({"--mask", "a\0b"s});
        },
        ThrowsMessage<UsageError>(HasSubstr("$'a\\000b'")));
}

TEST(OptionsTest, ThreadsParseAtOnceWithoutSharedState) {
    // Each thread's arguments give its own options; shared parser state would mix them up.
    // The last line is refused, with its own message.
    const std::vector<std::vector<std::string>> lines = {
        {"-rvj3", "--mask=*.jpg", "a", "--", "-q"},
        {"--jobs", "7", "--one-line", "b", "--no-progress", "c"},
        {"-q0", "--pru", "d"},
        {"x", "--bogus"},
    };
    const size_t refused = lines.size() - 1;
    std::vector<Options> expected;
    // Worked out on one thread before the others start. The refused line gets no entry, so
    // expected is one shorter than lines.
    for (size_t i = 0; i < refused; ++i) expected.push_back(ParseOptions(lines[i]));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < lines.size(); ++t) {
        // The index is captured by value because the loop goes on changing it; the rest is shared
        // by reference and must outlive the threads.
        threads.emplace_back([&, t] {
            for (int n = 0; n < 2000; ++n) {
                try {
                    const Options o = ParseOptions(lines[t]);
                    // Testing for the refused line first also keeps expected[t] from being read
                    // past its end.
                    if (t == refused || o.operands != expected[t].operands ||
                        o.jobs != expected[t].jobs || o.mask != expected[t].mask ||
                        o.quiet != expected[t].quiet || o.prune != expected[t].prune) {
                        ++wrong;
                    }
                } catch (const UsageError& e) {
                    // Counts a refusal of a good line as well as a wrong message for the bad one.
                    if (t != refused || std::string(e.what()) != "unknown option '--bogus'") {
                        ++wrong;
                    }
                }
            }
        });
    }
    // Joining comes before the count is read and before the vectors the threads use are destroyed.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace velbrin::cli
