#include "report.h"

#include "scan.h"

namespace velbrin::cli {

namespace {

// The length of the valid UTF-8 sequence that starts at text[i], or 0 when none does. Overlong
// forms, surrogates and code points above U+10FFFF are not valid.
size_t Utf8SequenceLength(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const auto continuation = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
        return k < text.size() && byte(k) >= lo && byte(k) <= hi;
    };
    const unsigned c = byte(i);
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return continuation(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned hi = c == 0xED ? 0x9F : 0xBF;
        return continuation(i + 1, lo, hi) && continuation(i + 2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
        const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
        return continuation(i + 1, lo, hi) && continuation(i + 2) && continuation(i + 3) ? 4 : 0;
    }
    return 0;
}

void AppendHexEscape(std::string& out, const char* prefix, unsigned value) {
    static const char kHex[] = "0123456789abcdef";
    out += prefix;
    out += kHex[(value >> 4) & 0xF];
    out += kHex[value & 0xF];
}

// A reason on one line of text output: the Win32 error's text, for one, holds a line feed.
std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

void Write(std::FILE* out, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace

std::string JsonString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t length = Utf8SequenceLength(text, i);
        if (length == 0) {
            AppendHexEscape(out, "\\udc", c);
            ++i;
            continue;
        }
        if (length > 1) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    AppendHexEscape(out, "\\u00", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
    return out;
}

void TextReport::File(const ScanItem& item, const Verdict& verdict) {
    if (verdict.good) return;
    anyFailed_ = true;
    std::string entry = item.shown;
    if (settings_.verbose) {
        entry += ": " + OneLine(verdict.error);
        if (!verdict.detail.empty()) entry += " (" + OneLine(verdict.detail) + ")";
    }
    entry += settings_.oneLine ? ";" : "\n";
    Write(out_, entry);
}

void TextReport::End(const ScanTotals& totals) {
    // The one-line Results box ends without a line break; on a terminal the summary gets its own.
    if (settings_.oneLine && anyFailed_) Write(out_, "\n");
    Write(out_, ScanSummaryText(totals.good, totals.failed, totals.tested) + "\n");
}

void JsonReport::Begin(const ScanPlan& plan) {
    Write(out_, "{\"directory\": " + JsonString(plan.directory) +
                    ", \"mask\": " + JsonString(plan.mask) + ", \"files\": [");
}

void JsonReport::File(const ScanItem& item, const Verdict& verdict) {
    std::string entry = first_ ? "\n" : ",\n";
    first_ = false;
    entry += "{\"name\": " + JsonString(item.shown) +
             ", \"good\": " + (verdict.good ? "true" : "false") +
             ", \"error\": " + (verdict.good ? std::string("null") : JsonString(verdict.error)) +
             ", \"detail\": " +
             (verdict.detail.empty() ? std::string("null") : JsonString(verdict.detail)) + "}";
    Write(out_, entry);
}

void JsonReport::End(const ScanTotals& totals) {
    Write(out_, std::string(first_ ? "" : "\n") + "], \"good\": " + std::to_string(totals.good) +
                    ", \"failed\": " + std::to_string(totals.failed) +
                    ", \"tested\": " + std::to_string(totals.tested) + ", \"summary\": " +
                    JsonString(ScanSummaryText(totals.good, totals.failed, totals.tested)) + "}\n");
}

}  // namespace velbrin::cli
