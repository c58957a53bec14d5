#include "json_reader.h"

#include <cstdint>
#include <cstdlib>

namespace velbrin::testing {

namespace {

// Takes the length and top bits from the lead byte, then adds six bits per following byte: C3 A9
// gives 3, then 3 << 6 | 0x29 = 0xE9. An empty string is valid.
bool IsValidUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
        const unsigned c = b(i);
        size_t n;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 2, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 3, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 4, cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            if ((b(i + k) & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b(i + k) & 0x3F);
        }
        // Indexed by sequence length, this is the smallest code point that needs that many bytes.
        // C0 AF decodes to 0x2F, below 0x80, and is refused as overlong; surrogates and values
        // above 0x10FFFF are refused too.
        static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

// Writes the shortest form, so 0xE9 becomes C3 A9. Nothing is checked here: the caller must rule
// out surrogates and values above 0x10FFFF, as String does.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Each reading method expects i_ at the start of its piece and leaves it just past the end. The
// offset is never reset, so a Reader serves for one document.
class Reader {
public:
    explicit Reader(const std::string& text) : s_(text) {}

    JsonValue Document() {
        // With the encoding checked up front, String can copy bytes from 0x80 up without looking
        // at them.
        if (!IsValidUtf8(s_)) throw JsonError("not UTF-8");
        SkipSpace();
        JsonValue v = Value();
        SkipSpace();
        // Only one value is allowed: "1 2" fails at offset 2.
        if (i_ != s_.size()) Fail("text after the value");
        return v;
    }

private:
    [[noreturn]] void Fail(const std::string& what) {
        throw JsonError(what + " at offset " + std::to_string(i_));
    }
    void SkipSpace() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
            ++i_;
    }
    void Expect(char c) {
        if (i_ >= s_.size() || s_[i_] != c) Fail(std::string("expected '") + c + "'");
        ++i_;
    }
    // Moves on only after a match, so the words can be tried in turn. The end of the word is not
    // checked: "nullx" matches here, and the x is refused by whoever reads on.
    bool Literal(const char* word) {
        const std::string w(word);
        if (s_.compare(i_, w.size(), w) != 0) return false;
        i_ += w.size();
        return true;
    }

    // Picks the kind from the first character and calls itself for nested values, so the call
    // depth follows the nesting of the text.
    JsonValue Value() {
        if (i_ >= s_.size()) Fail("end of text");
        JsonValue v;
        const char c = s_[i_];
        if (c == '{') {
            v.kind = JsonValue::Kind::Object;
            ++i_;
            SkipSpace();
            // The empty object is accepted only here, before the loop. After a comma a key is
            // required, so {"a":1,} fails.
            if (i_ < s_.size() && s_[i_] == '}') {
                ++i_;
                return v;
            }
            for (;;) {
                SkipSpace();
                if (i_ >= s_.size() || s_[i_] != '"') Fail("expected a key");
                std::string key = String();
                SkipSpace();
                Expect(':');
                SkipSpace();
                // Members keep the order of the text, and a repeated key is stored again rather
                // than replaced or refused.
                v.members.emplace_back(std::move(key), Value());
                SkipSpace();
                if (i_ < s_.size() && s_[i_] == ',') {
                    ++i_;
                    continue;
                }
                Expect('}');
                return v;
            }
        }
        if (c == '[') {
            v.kind = JsonValue::Kind::Array;
            ++i_;
            SkipSpace();
            if (i_ < s_.size() && s_[i_] == ']') {
                ++i_;
                return v;
            }
            for (;;) {
                SkipSpace();
                // After a comma a value must follow, so for [1,] this call meets the ] and fails.
                v.items.push_back(Value());
                SkipSpace();
                if (i_ < s_.size() && s_[i_] == ',') {
                    ++i_;
                    continue;
                }
                Expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.kind = JsonValue::Kind::String;
            v.text = String();
            return v;
        }
        if (Literal("true")) {
            v.kind = JsonValue::Kind::Bool;
            v.boolean = true;
            return v;
        }
        if (Literal("false")) {
            v.kind = JsonValue::Kind::Bool;
            return v;
        }
        // Null returns v untouched, so it relies on the kind that a new JsonValue starts with.
        if (Literal("null")) return v;
        if (c == '-' || (c >= '0' && c <= '9')) {
            v.kind = JsonValue::Kind::Number;
            const size_t start = i_;
            if (s_[i_] == '-') ++i_;
            if (i_ >= s_.size() || s_[i_] < '0' || s_[i_] > '9') Fail("bad number");
            // Refuses 01 and -01, while 0 and 0.5 pass.
            if (s_[i_] == '0' && i_ + 1 < s_.size() && s_[i_ + 1] >= '0' && s_[i_ + 1] <= '9') {
                Fail("leading zero");
            }
            // Requires at least one digit, which is what refuses "1." and "1e".
            const auto digits = [this] {
                const size_t from = i_;
                while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
                if (i_ == from) Fail("bad number");
            };
            digits();
            if (i_ < s_.size() && s_[i_] == '.') {
                ++i_;
                digits();
            }
            if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
                ++i_;
                if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
                digits();
            }
            // The token has been checked by now, so strtod never sees the hex or inf forms it
            // would also take. A number too large, such as 1e999, becomes infinity and not an
            // error.
            v.number = std::strtod(s_.substr(start, i_ - start).c_str(), nullptr);
            return v;
        }
        Fail("unexpected character");
    }

    unsigned Hex4() {
        if (i_ + 4 > s_.size()) Fail("short \\u escape");
        unsigned value = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = s_[i_++];
            value <<= 4;
            if (h >= '0' && h <= '9') {
                value |= static_cast<unsigned>(h - '0');
            } else if (h >= 'a' && h <= 'f') {
                value |= static_cast<unsigned>(h - 'a' + 10);
            } else if (h >= 'A' && h <= 'F') {
                value |= static_cast<unsigned>(h - 'A' + 10);
            } else {
                Fail("bad hex digit");
            }
        }
        return value;
    }

    std::string String() {
        Expect('"');
        std::string out;
        for (;;) {
            if (i_ >= s_.size()) Fail("unterminated string");
            // Unsigned, because bytes from 0x80 up could be negative as plain char and would then
            // fail the control character test below.
            const unsigned char c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return out;
            }
            if (c < 0x20) Fail("raw control character in a string");
            if (c != '\\') {
                out += static_cast<char>(c);
                ++i_;
                continue;
            }
            ++i_;
            if (i_ >= s_.size()) Fail("unterminated escape");
            const char e = s_[i_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    const unsigned u = Hex4();
                    if (u >= 0xD800 && u <= 0xDBFF) {
                        if (s_.compare(i_, 2, "\\u") != 0) Fail("lone high surrogate");
                        i_ += 2;
                        const unsigned low = Hex4();
                        if (low < 0xDC00 || low > 0xDFFF) Fail("bad surrogate pair");
                        // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) +
                        // 0x200 = 0x1F600.
                        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                    } else if (u >= 0xDC80 && u <= 0xDCFF) {
                        out += static_cast<char>(u - 0xDC00);  // an escaped byte
                    } else if (u >= 0xDC00 && u <= 0xDFFF) {
                        Fail("lone low surrogate");
                    } else {
                        AppendUtf8(out, u);
                    }
                    break;
                }
                default:
                    Fail("bad escape");
            }
        }
    }

    // Only a reference, so the text must outlive the Reader.
    const std::string& s_;
    size_t i_ = 0;
};

}  // namespace

// Searches in text order, so the first of several equal keys wins. A missing key throws, as does
// any lookup in a value without members. The reference points into this value and lives no longer
// than it.
const JsonValue& JsonValue::operator[](const std::string& key) const {
    for (const auto& [k, v] : members) {
        if (k == key) return v;
    }
    throw JsonError("no member \"" + key + "\"");
}

// Keys come in text order, repeated ones included, so callers can check both.
std::vector<std::string> JsonValue::Keys() const {
    std::vector<std::string> keys;
    for (const auto& member : members) keys.push_back(member.first);
    return keys;
}

// The result holds copies of the decoded strings and does not depend on the text afterwards.
JsonValue ParseJson(const std::string& text) { return Reader(text).Document(); }

}  // namespace velbrin::testing
