#include "listing/mask.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "base/text.h"

namespace velbrin {

namespace {

// The length of the character that starts at s[i]: a well-formed UTF-8 sequence, or else the
// one byte. Pattern and name are cut into characters by the same rule, so "?" takes one
// character of either kind.
size_t CharLength(const std::string& s, size_t i) {
    return std::max<size_t>(1, Utf8SequenceLength(s, i));
}

// A pattern of one leading "*" and then ASCII characters that are no wildcards ("*.jpg", the
// shape of nearly every mask): its tail matches the name's last bytes without regard to case.
// The character matching below gives the same answer, since an ASCII byte is never part of a
// longer UTF-8 sequence, so the name's ASCII tail always starts on a character of its own.
std::optional<bool> MatchesStarSuffix(const std::string& pattern, const std::string& name) {
    if (pattern.empty() || pattern[0] != '*') return std::nullopt;
    const std::string_view tail = std::string_view(pattern).substr(1);
    for (const char c : tail) {
        if (c == '*' || c == '?' || static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    }
    if (name.size() < tail.size()) return false;
    return EqualsIgnoringCase(std::string_view(name).substr(name.size() - tail.size()), tail);
}

}  // namespace

std::vector<std::string> SplitMask(const std::string& mask) {
    std::vector<std::string> patterns;
    size_t start = 0;
    for (;;) {
        const size_t semicolon = mask.find(';', start);
        if (semicolon == std::string::npos) {
            patterns.push_back(mask.substr(start));
            return patterns;
        }
        patterns.push_back(mask.substr(start, semicolon - start));
        start = semicolon + 1;
    }
}

// Greedy matching that remembers only the last "*": when the rest fails to match, that star
// takes one more character and matching resumes behind it. An earlier star never needs to take
// more, because the last one can absorb whatever it would have; so no pattern, however many
// stars it has, makes the work grow beyond pattern length times name length.
bool MatchesPattern(const std::string& pattern, const std::string& name) {
    if (const std::optional<bool> matched = MatchesStarSuffix(pattern, name)) return *matched;
    constexpr size_t kNoStar = std::string::npos;
    size_t p = 0, n = 0;
    size_t afterStar = kNoStar, starTakenTo = 0;
    while (n < name.size()) {
        if (p < pattern.size()) {
            if (pattern[p] == '*') {
                afterStar = ++p;
                starTakenTo = n;
                continue;
            }
            const size_t nameChar = CharLength(name, n);
            if (pattern[p] == '?') {
                ++p;
                n += nameChar;
                continue;
            }
            const size_t patternChar = CharLength(pattern, p);
            if (patternChar == nameChar &&
                EqualsIgnoringCase(std::string_view(pattern).substr(p, patternChar),
                                   std::string_view(name).substr(n, nameChar))) {
                p += patternChar;
                n += nameChar;
                continue;
            }
        }
        if (afterStar == kNoStar) return false;
        starTakenTo += CharLength(name, starTakenTo);
        p = afterStar;
        n = starTakenTo;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace velbrin
