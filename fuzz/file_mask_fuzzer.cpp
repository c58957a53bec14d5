// The File list's mask splitting, wildcard matching and name order on any bytes. The input is a
// mask, a 0 byte, a name, and optionally a 0 byte and a second name.
//
// Matching is checked against a plain dynamic-programming matcher written from the rules the
// File list states (characters are well-formed UTF-8 sequences or single bytes, "*" any run of
// them, "?" exactly one, others equal without regard to ASCII case), so a wrong answer is a
// finding as much as a crash or a slow match is.

#include <string>
#include <vector>

#include "base/text.h"
#include "fuzz_target.h"
#include "listing/mask.h"

namespace {

// The characters of a text, by the File list's rule: a well-formed UTF-8 sequence (no overlong
// form, no surrogate, nothing above U+10FFFF), or else one byte.
std::vector<std::string> Characters(const std::string& s) {
    std::vector<std::string> chars;
    for (size_t i = 0; i < s.size();) {
        const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
        size_t n = 1;
        unsigned lo = 0x80, hi = 0xBF;
        if (b(i) >= 0xC2 && b(i) <= 0xDF) {
            n = 2;
        } else if (b(i) >= 0xE0 && b(i) <= 0xEF) {
            n = 3;
            lo = b(i) == 0xE0 ? 0xA0 : 0x80;
            hi = b(i) == 0xED ? 0x9F : 0xBF;
        } else if (b(i) >= 0xF0 && b(i) <= 0xF4) {
            n = 4;
            lo = b(i) == 0xF0 ? 0x90 : 0x80;
            hi = b(i) == 0xF4 ? 0x8F : 0xBF;
        }
        bool wellFormed = n == 1 || (i + n <= s.size() && b(i + 1) >= lo && b(i + 1) <= hi);
        for (size_t k = 2; wellFormed && k < n; ++k)
            wellFormed = b(i + k) >= 0x80 && b(i + k) <= 0xBF;
        if (!wellFormed) n = 1;
        chars.push_back(s.substr(i, n));
        i += n;
    }
    return chars;
}

std::string Folded(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

bool ReferenceMatch(const std::string& pattern, const std::string& name) {
    const auto p = Characters(pattern);
    const auto n = Characters(name);
    // match[j]: the pattern so far matches the first j characters of the name.
    std::vector<char> match(n.size() + 1, 0);
    match[0] = 1;
    for (const std::string& pc : p) {
        std::vector<char> next(n.size() + 1, 0);
        for (size_t j = 0; j <= n.size(); ++j) {
            if (pc == "*") {
                next[j] = match[j] || (j > 0 && next[j - 1]);
            } else if (j > 0) {
                next[j] = match[j - 1] && (pc == "?" || Folded(pc) == Folded(n[j - 1]));
            }
        }
        match.swap(next);
    }
    return match[n.size()] != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\0');
    const std::string mask = input.substr(0, cut);
    const std::string rest = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    const size_t cut2 = rest.find('\0');
    const std::string name = rest.substr(0, cut2);
    const std::string other = cut2 == std::string::npos ? name : rest.substr(cut2 + 1);

    // Split at every ";", nothing trimmed: the patterns joined by ";" give the mask back.
    const std::vector<std::string> patterns = velbrin::SplitMask(mask);
    std::string joined;
    for (size_t i = 0; i < patterns.size(); ++i) {
        FUZZ_CHECK(patterns[i].find(';') == std::string::npos);
        joined += (i ? ";" : "") + patterns[i];
    }
    FUZZ_CHECK(joined == mask);

    for (const std::string& pattern : patterns) {
        FUZZ_CHECK(velbrin::MatchesPattern(pattern, name) == ReferenceMatch(pattern, name));
    }
    FUZZ_CHECK(velbrin::MatchesPattern("*", name));
    // A name without wildcards is a pattern that matches itself.
    FUZZ_CHECK(name.find_first_of("*?") != std::string::npos ||
               velbrin::MatchesPattern(name, name));

    // The list's order is a strict weak order that tells every two different names apart.
    using velbrin::NameLess;
    FUZZ_CHECK(!NameLess(name, name));
    const bool less = NameLess(name, other), greater = NameLess(other, name);
    FUZZ_CHECK(!(less && greater));
    FUZZ_CHECK((less || greater) == (name != other));
    FUZZ_CHECK(velbrin::EqualsIgnoringCase(name, other) ==
               velbrin::EqualsIgnoringCase(other, name));
    FUZZ_CHECK(velbrin::EqualsIgnoringCase(name, other) == (Folded(name) == Folded(other)));
    return 0;
}
