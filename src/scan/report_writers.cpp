#include "scan/report_writers.h"

#include <charconv>

#include "base/text.h"
#include "check/scan.h"
#include "names/quote.h"

namespace velbrin::scan {

namespace {

void AppendHexEscape(std::string& out, const char* prefix, unsigned value) {
    static const char kHex[] = "0123456789abcdef";
    out += prefix;
    out += kHex[(value >> 4) & 0xF];
    out += kHex[value & 0xF];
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

std::string JsonIntact(const std::optional<IntactPart>& part) {
    if (!part) return "null";
    // The shortest text that reads back as the same number.
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, IntactShare(*part));
    return ec == std::errc() ? std::string(text, end) : std::string("null");
}

std::string TextReportWriter::File(const ReportEntry& entry) {
    const FileVerdict& verdict = entry.verdict;
    if (verdict.good != settings_.printGood) return {};
    anyWritten_ = true;
    // The reason quoted as a whole: a failure's text holds the file's upper-case name.
    std::string text = QuoteName(entry.item.shown);
    if (settings_.verbose && !verdict.good) {
        std::string reason = verdict.error;
        std::string detail = verdict.detail;
        if (verdict.intact) detail += (detail.empty() ? "" : "; ") + IntactText(*verdict.intact);
        if (!detail.empty()) reason += " (" + detail + ")";
        text += ": " + QuoteName(reason);
    }
    text += settings_.oneLine ? ";" : "\n";
    return text;
}

std::string TextReportWriter::End(const ScanReport& report) {
    std::string text;
    // The one-line Results box ends without a line break; on a terminal the summary gets its own.
    // An interrupted scan is said on stderr.
    if (settings_.oneLine && anyWritten_) text += "\n";
    if (settings_.quiet) return text;
    const ScanCounts& totals = report.counts;
    return text + ScanSummaryText(totals.good, totals.failed, totals.tested) + "\n";
}

std::string NullReportWriter::File(const ReportEntry& entry) {
    if (entry.verdict.good != printGood_) return {};
    return entry.item.shown + std::string(1, '\0');
}

std::string JsonReportWriter::Begin(const ScanReport& report) {
    return "{\"directory\": " + JsonString(report.directory) +
           ", \"mask\": " + JsonString(report.mask) + ", \"files\": [";
}

std::string JsonReportWriter::File(const ReportEntry& entry) {
    const FileVerdict& verdict = entry.verdict;
    std::string text = first_ ? "\n" : ",\n";
    first_ = false;
    text += "{\"name\": " + JsonString(entry.item.shown) +
            ", \"good\": " + (verdict.good ? "true" : "false") +
            ", \"error\": " + (verdict.good ? std::string("null") : JsonString(verdict.error)) +
            ", \"detail\": " +
            (verdict.detail.empty() ? std::string("null") : JsonString(verdict.detail)) +
            ", \"intact\": " + JsonIntact(verdict.intact) + "}";
    return text;
}

std::string JsonReportWriter::End(const ScanReport& report) {
    const ScanCounts& totals = report.counts;
    return std::string(first_ ? "" : "\n") + "], \"good\": " + std::to_string(totals.good) +
           ", \"failed\": " + std::to_string(totals.failed) +
           ", \"tested\": " + std::to_string(totals.tested) + ", \"summary\": " +
           JsonString(ScanSummaryText(totals.good, totals.failed, totals.tested)) +
           (report.interrupted ? ", \"interrupted\": true" : "") + "}\n";
}

std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string CsvReportWriter::Begin(const ScanReport&) {
    return "name,good,error,detail,intact\r\n";
}

std::string CsvReportWriter::File(const ReportEntry& entry) {
    const FileVerdict& verdict = entry.verdict;
    const std::string intact = JsonIntact(verdict.intact);
    return CsvField(entry.item.shown) + (verdict.good ? ",true," : ",false,") +
           CsvField(verdict.error) + "," + CsvField(verdict.detail) + "," +
           (intact == "null" ? std::string() : intact) + "\r\n";
}

std::string WriteReport(const ScanReport& report, ReportWriter& writer) {
    std::string text = writer.Begin(report);
    for (const auto& entry : report.files) text += writer.File(entry);
    return text + writer.End(report);
}

}  // namespace velbrin::scan
