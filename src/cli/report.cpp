/*
 * Writes scan results to a stdio stream, either as lines of text or as one JSON object built up in
 * pieces. The JSON form needs Begin, then File for each entry, then End, because the first call
 * opens the object and its array and the last one closes them. Each report keeps one flag between
 * calls, telling whether an entry has gone out yet, and separators or the closing line break
 * depend on it. Names and reasons pass through a quoting step on the way, except in the nulls
 * mode.
 */
#include "report.h"

#include <charconv>

#include "quote.h"
#include "scan.h"
#include "text.h"

namespace velbrin::cli {

namespace {

void AppendHexEscape(std::string& out, const char* prefix, unsigned value) {
    static const char kHex[] = "0123456789abcdef";
    out += prefix;
    out += kHex[(value >> 4) & 0xF];
    out += kHex[value & 0xF];
}

void Write(std::FILE* out, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace

std::string JsonIntact(const std::optional<IntactPart>& part) {
    if (!part) return "null";
    // The shortest text that reads back as the same number.
    char text[32];
    // to_chars writes no terminating NUL, so the string is cut at end. It also ignores the locale,
    // which keeps the decimal point a dot as JSON requires.
    const auto [end, ec] = std::to_chars(text, text + sizeof text, IntactShare(*part));
    return ec == std::errc() ? std::string(text, end) : std::string("null");
}

std::string JsonString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    // The loop header has no step because each branch advances i by the bytes it has used.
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
    if (verdict.good != settings_.printGood) return;
    anyWritten_ = true;
    // Returns before quoting and reasons, so verbose and oneLine have no effect on the entries
    // here.
    if (settings_.nulls) {
        std::fwrite(item.shown.data(), 1, item.shown.size(), out_);
        std::fputc('\0', out_);
        return;
    }
    // The reason quoted as a whole: a failure's text holds the file's upper-case name.
    std::string entry = QuoteName(item.shown);
    // With error "E", detail "D" and an intact part the entry reads name: E (D; intact text). An
    // empty detail drops the "; ", and with neither the parentheses go too.
    if (settings_.verbose && !verdict.good) {
        std::string reason = verdict.error;
        std::string detail = verdict.detail;
        if (verdict.intact) detail += (detail.empty() ? "" : "; ") + IntactText(*verdict.intact);
        if (!detail.empty()) reason += " (" + detail + ")";
        entry += ": " + QuoteName(reason);
    }
    entry += settings_.oneLine ? ";" : "\n";
    Write(out_, entry);
}

void TextReport::End(const ScanCounts& totals, bool /*interrupted: said on stderr*/) {
    if (settings_.nulls) return;
    // The one-line Results box ends without a line break; on a terminal the summary gets its own.
    if (settings_.oneLine && anyWritten_) Write(out_, "\n");
    // Tested after the line break above, so a quiet one-line box still ends its line.
    if (settings_.quiet) return;
    Write(out_, ScanSummaryText(totals.good, totals.failed, totals.tested) + "\n");
}

void JsonReport::Begin(const ScanPlan& plan) {
    Write(out_, "{\"directory\": " + JsonString(plan.directory) +
                    ", \"mask\": " + JsonString(plan.mask) + ", \"files\": [");
}

void JsonReport::File(const ScanItem& item, const Verdict& verdict) {
    // The separator goes before an entry, not after it, since JSON forbids a trailing comma and
    // File cannot know which entry is last.
    std::string entry = first_ ? "\n" : ",\n";
    first_ = false;
    entry += "{\"name\": " + JsonString(item.shown) +
             ", \"good\": " + (verdict.good ? "true" : "false") +
             ", \"error\": " + (verdict.good ? std::string("null") : JsonString(verdict.error)) +
             ", \"detail\": " +
             (verdict.detail.empty() ? std::string("null") : JsonString(verdict.detail)) +
             ", \"intact\": " + JsonIntact(verdict.intact) + "}";
    Write(out_, entry);
}

void JsonReport::End(const ScanCounts& totals, bool interrupted) {
    // Without entries first_ is still true and the array closes as []. The interrupted key appears
    // only when it is true.
    Write(out_, std::string(first_ ? "" : "\n") + "], \"good\": " + std::to_string(totals.good) +
                    ", \"failed\": " + std::to_string(totals.failed) +
                    ", \"tested\": " + std::to_string(totals.tested) + ", \"summary\": " +
                    JsonString(ScanSummaryText(totals.good, totals.failed, totals.tested)) +
                    (interrupted ? ", \"interrupted\": true" : "") + "}\n");
}

}  // namespace velbrin::cli
