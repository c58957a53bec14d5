#include "listing/mask.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>

#include "base/text.h"
#include "check/format_registry.h"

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

std::string ContentModeMask(const std::string& defaultMask, uint32_t enabled) {
    // The default mask's patterns of the formats on keep their places; a pattern that names no
    // single extension of the table stays as it is.
    std::vector<std::string> patterns;
    for (const std::string& pattern : SplitMask(defaultMask)) {
        const std::string ext = pattern.rfind("*.", 0) == 0 ? AsciiLower(pattern.substr(2)) : "";
        const bool known = FindFormatByExtension(ext, AllContentFormats()) != nullptr;
        if (!known || FindFormatByExtension(ext, enabled) != nullptr) patterns.push_back(pattern);
    }
    // Then the extensions of the formats only this mode reads: those the default mode's
    // registry has no reader for.
    const std::span<const ContentFormat> table = ContentFormats();
    for (size_t row = 0; row < table.size(); ++row) {
        if ((enabled & (uint32_t{1} << row)) == 0) continue;
        for (const char* ext : table[row].extensions) {
            if (FormatRegistry::Instance().Find(ext) != nullptr) continue;
            const std::string pattern = std::string("*.") + ext;
            if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end()) {
                patterns.push_back(pattern);
            }
        }
    }
    std::string mask;
    for (const std::string& pattern : patterns) {
        if (!mask.empty()) mask += ';';
        mask += pattern;
    }
    return mask;
}

}  // namespace velbrin
