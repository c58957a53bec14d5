#include "names/quote.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace velbrin {
namespace {

TEST(QuoteNameTest, ControlsAndBadUtf8GetTheDollarQuoteFormAndNothingElseDoes) {
    struct Row {
        std::string in, out;
    };
    const std::vector<Row> rows = {
        // Written as they are: plain, spaces, quotes and backslashes, shell characters, UTF-8.
        {"plain.jpg", "plain.jpg"},
        {"", ""},
        {"two words.jpg", "two words.jpg"},
        {"it's a \"quote\".jpg", "it's a \"quote\".jpg"},
        {"a$'b'.jpg", "a$'b'.jpg"},
        {"$HOME;`x`|&*?.jpg", "$HOME;`x`|&*?.jpg"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7.jpg",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7.jpg"},
        {"\xc2\xa0nbsp.jpg", "\xc2\xa0nbsp.jpg"},  // U+00A0 is past the C1 controls
        // C0 controls: the seven with a letter, the rest in octal.
        {"e\x1b[41mred.jpg", "$'e\\033[41mred.jpg'"},
        {"line\nbreak.jpg", "$'line\\nbreak.jpg'"},
        {"\a\b\t\n\v\f\r", "$'\\a\\b\\t\\n\\v\\f\\r'"},
        {"\x01x\x1f", "$'\\001x\\037'"},
        {"del\x7f.jpg", "$'del\\177.jpg'"},
        // An octal escape always has three digits, so a digit after it stays a digit.
        {"\x01"
         "7.jpg",
         "$'\\0017.jpg'"},
        // C1 controls in UTF-8: both bytes. CSI (U+009B) would start a control sequence.
        {"a\xc2\x9b"
         "31m.jpg",
         "$'a\\302\\23331m.jpg'"},
        {"\xc2\x80\xc2\x9f", "$'\\302\\200\\302\\237'"},
        // Bytes that are not valid UTF-8, one by one; valid characters beside them stay.
        {"bad\xff\xfe.jpg", "$'bad\\377\\376.jpg'"},
        {"\xc3", "$'\\303'"},
        {"\xc3(", "$'\\303('"},
        {"\xc0\xaf", "$'\\300\\257'"},
        {"\xed\xa0\x80", "$'\\355\\240\\200'"},
        {"\xf4\x90\x80\x80", "$'\\364\\220\\200\\200'"},
        {"caf\xc3\xa9\x80", "$'caf\xc3\xa9\\200'"},
        // In the quoted form a quote and a backslash are escaped.
        {"it's\n\\n", "$'it\\'s\\n\\\\n'"},
        // A backslash alone is quoted too: a name written as it is never looks like an escape.
        {"not\\033red.jpg", "$'not\\\\033red.jpg'"},
        {"back\\", "$'back\\\\'"},
        // A name that itself begins with $' is quoted, so that $' always means the quoted form.
        {"$'x'", "$'$\\'x\\''"},
        {"$'", "$'$\\''"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(QuoteName(row.in), row.out);
        EXPECT_EQ(NeedsQuoting(row.in), row.out != row.in);
    }
}

TEST(QuoteNameTest, TheQuotedFormHoldsNoControlCharacterAndIsValidUtf8) {
    for (int b = 1; b < 256; ++b) {
        const std::string name = "x" + std::string(1, static_cast<char>(b)) + "7";
        const std::string quoted = QuoteName(name);
        SCOPED_TRACE(b);
        for (const char c : quoted) {
            const auto u = static_cast<unsigned char>(c);
            EXPECT_TRUE(u >= 0x20 && u < 0x7F)
                << quoted;  // ASCII: the name had one byte >= 0x80 alone
        }
    }
}

// What bash makes of words: the bytes `printf '%s\0' WORD...` writes, split at the NULs.
std::vector<std::string> BashWords(const std::vector<std::string>& words) {
    std::string script = "printf '%s\\0'";
    for (const auto& word : words) script += " " + word;
    int fds[2];
    if (::pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> args = {"bash", "--norc", "-c", script};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, "bash", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
            if (n > 0) out.append(buffer, static_cast<size_t>(n));
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ::close(fds[0]);
    std::vector<std::string> split;
    for (size_t start = 0, nul; (nul = out.find('\0', start)) != std::string::npos; start = nul + 1)
        split.push_back(out.substr(start, nul - start));
    return split;
}

TEST(QuoteNameTest, AQuotedNamePastedIntoBashGivesBackItsExactBytes) {
    // Every byte but NUL and "/" (which no file name holds), beside digits and letters that an
    // escape could swallow, and in runs that make C1 controls and cut UTF-8 sequences.
    std::vector<std::string> names;
    for (int b = 1; b < 256; ++b) {
        if (b == '/') continue;
        names.push_back("7" + std::string(1, static_cast<char>(b)) + "0a");
    }
    names.push_back("e\x1b[41mred.jpg");
    names.push_back("$'x'\\'\n");
    names.push_back("\xc2\x9b\xc2\x80\xe2\x82\xac\xe2\x82");
    names.push_back("it's \\033 and \\x1b\t.jpg");
    // A name written as it is needs no shell to read it back.
    std::vector<std::string> quotedNames, words;
    for (const auto& name : names) {
        if (!NeedsQuoting(name)) continue;
        quotedNames.push_back(name);
        words.push_back(QuoteName(name));
    }
    EXPECT_GT(quotedNames.size(), 150u);
    EXPECT_EQ(BashWords(words), quotedNames);
}

}  // namespace
}  // namespace velbrin
