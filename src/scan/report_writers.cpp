/*
 * Turns scan results into text as plain lines, NUL-ended paths, JSON or CSV, with the quoting,
 * list parsing and summary helpers these forms share. Writers return strings and leave the output
 * to the caller, who joins what Begin, File for each entry and End give, in that order. The plain,
 * NUL and JSON writers keep a small copy of the report from Begin, which File needs to name and
 * filter entries. The totals come from the report handed to End, so they need not be known
 * earlier.
 */
#include "scan/report_writers.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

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
                // JSON forbids raw control characters below 0x20; those without a short escape
                // above get the six-character one.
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
    // std::to_chars writes no terminating NUL, so the string is built from the range up to end. It
    // also ignores the locale, which keeps the decimal point a dot as JSON needs.
    const auto [end, ec] = std::to_chars(text, text + sizeof text, IntactShare(*part));
    return ec == std::errc() ? std::string(text, end) : std::string("null");
}

// All or nothing: the first word that is no outcome token ends the parse, is copied to *unknown if
// that is given, and no partial set is returned. Repeated words are harmless, since their bits are
// merged with OR.
std::optional<OutcomeSet> ParseOutcomeList(const std::string& list, std::string* unknown) {
    OutcomeSet set = 0;
    size_t at = 0;
    while (true) {
        const size_t comma = list.find(',', at);
        // Without a further comma the length is npos, which takes the rest. After a trailing comma
        // `at` equals the list's size, which substr allows, giving an empty word that is looked up
        // like the others.
        const std::string word = list.substr(at, comma == std::string::npos ? comma : comma - at);
        const std::optional<Outcome> outcome = OutcomeFromToken(word);
        if (!outcome) {
            if (unknown != nullptr) *unknown = word;
            return std::nullopt;
        }
        set |= OutcomeBit(*outcome);
        if (comma == std::string::npos) return set;
        at = comma + 1;
    }
}

namespace {

// At most this many extensions of not-checked files are named in the summary.
constexpr size_t kExtensionsNamed = 10;

// Whether the entry is written by a listing of `list` (0: as the rules have it, `printGood` or
// else `failedDefault` under the thorough rules, the failed files under the classic ones).
bool Listed(const ScanReport& shape, const FileVerdict& verdict, OutcomeSet list, bool printGood,
            OutcomeSet failedDefault) {
    // An explicit list wins over both printGood and the defaults of the rules.
    if (list == 0) {
        if (printGood) return verdict.good;
        // The classic rules go by the good flag alone, so failedDefault has no effect here.
        if (shape.rules == Rules::kClassic) return !verdict.good;
        list = failedDefault;
    }
    return (list & OutcomeBit(OutcomeOf(verdict))) != 0;
}

// The shape of a report that its writer keeps from Begin: what naming and listing a file needs.
ScanReport ShapeOf(const ScanReport& report) {
    // The entries, counts and mask are not copied, so shape_ must not be used for totals; End
    // reads those from its own argument.
    ScanReport shape;
    shape.directory = report.directory;
    shape.pathPrefix = report.pathPrefix;
    shape.rules = report.rules;
    return shape;
}

}  // namespace

std::string OutcomeSummaryText(const ScanReport& report) {
    return OutcomeSummaryText(report.outcomes, report.counts.tested);
}

// For example "3 good, 1 damaged, 0 suspicious, 0 unreadable, 2 not checked: 2 without an
// extension. 6 files." The total is the caller's number, not a sum of the counts.
std::string OutcomeSummaryText(const OutcomeCounts& counts, int tested) {
    std::string text = std::to_string(counts.Of(Outcome::kGood)) + " good, " +
                       std::to_string(counts.Of(Outcome::kDamaged)) + " damaged, " +
                       std::to_string(counts.Of(Outcome::kSuspicious)) + " suspicious, " +
                       std::to_string(counts.Of(Outcome::kUnreadable)) + " unreadable, " +
                       std::to_string(counts.Of(Outcome::kNotChecked)) + " not checked";
    std::vector<std::pair<std::string, size_t>> extensions(counts.notCheckedByExtension.begin(),
                                                           counts.notCheckedByExtension.end());
    // Most frequent first; the stable sort leaves equal counts in the order they were stored, so
    // the same scan gives the same text.
    std::stable_sort(extensions.begin(), extensions.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (size_t i = 0; i < extensions.size() && i < kExtensionsNamed; ++i) {
        const std::string& ext = extensions[i].first;
        text += (i == 0 ? ": " : ", ") + std::to_string(extensions[i].second) + " " +
                (ext.empty() ? std::string("without an extension") : ext);
    }
    // The UTF-8 bytes of an ellipsis, added from the eleventh extension on to show that the list
    // was cut.
    if (extensions.size() > kExtensionsNamed) text += ", \xe2\x80\xa6";
    return text + ". " + std::to_string(tested) + (tested == 1 ? " file." : " files.");
}

// The prefix is joined without a separator, so it has to bring its own.
std::string ScriptPath(const ScanReport& report, const ReportEntry& entry) {
    if (report.rules == Rules::kClassic) return entry.item.shown;
    return report.pathPrefix + entry.item.shown;
}

std::string TextReportWriter::Begin(const ScanReport& report) {
    shape_ = ShapeOf(report);
    return {};
}

// Returns an empty string for an entry that is not listed. Under the thorough rules the default
// leaves out not-checked files, and a good file is named by its prefixed path, a failed one by its
// shown name.
std::string TextReportWriter::File(const ReportEntry& entry) {
    const FileVerdict& verdict = entry.verdict;
    const bool thorough = shape_.rules == Rules::kThorough;
    if (!Listed(shape_, verdict, settings_.list, settings_.printGood,
                OutcomeBit(Outcome::kDamaged) | OutcomeBit(Outcome::kSuspicious) |
                    OutcomeBit(Outcome::kUnreadable))) {
        return {};
    }
    // Set only past the filter, so that End closes the one-line form only when something stands on
    // that line.
    anyWritten_ = true;
    // The reason quoted as a whole: a failure's text holds the file's upper-case name.
    std::string text =
        QuoteName(thorough && verdict.good ? ScriptPath(shape_, entry) : entry.item.shown);
    if (settings_.verbose && thorough) text += std::string(": ") + OutcomeToken(OutcomeOf(verdict));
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
    // Quiet drops the summary but keeps the line break that closes a one-line listing.
    if (settings_.quiet) return text;
    if (report.rules == Rules::kThorough) return text + OutcomeSummaryText(report) + "\n";
    const ScanCounts& totals = report.counts;
    return text + ScanSummaryText(totals.good, totals.failed, totals.tested) + "\n";
}

std::string NullReportWriter::Begin(const ScanReport& report) {
    shape_ = ShapeOf(report);
    return {};
}

std::string NullReportWriter::File(const ReportEntry& entry) {
    // By default the thorough rules list only damaged files here; suspicious and unreadable ones
    // need an explicit list.
    if (!Listed(shape_, entry.verdict, list_, printGood_, OutcomeBit(Outcome::kDamaged))) return {};
    // The path goes out unquoted, as NUL cannot occur in a file name. The terminator is built by
    // count because appending the literal "\0" would add nothing.
    return ScriptPath(shape_, entry) + std::string(1, '\0');
}

// Opens an object and its files array, which End closes; the pieces are valid JSON only when
// joined.
std::string JsonReportWriter::Begin(const ScanReport& report) {
    shape_ = ShapeOf(report);
    return "{\"directory\": " + JsonString(report.directory) +
           ", \"mask\": " + JsonString(report.mask) + ", \"files\": [";
}

std::string JsonReportWriter::File(const ReportEntry& entry) {
    const FileVerdict& verdict = entry.verdict;
    // The comma goes before each entry but the first, because File cannot know which entry is the
    // last.
    std::string text = first_ ? "\n" : ",\n";
    first_ = false;
    text += "{\"name\": " + JsonString(entry.item.shown);
    if (shape_.rules == Rules::kThorough) {
        text += ", \"path\": " + JsonString(ScriptPath(shape_, entry)) +
                ", \"outcome\": " + JsonString(OutcomeToken(OutcomeOf(verdict)));
    }
    text += std::string(", \"good\": ") + (verdict.good ? "true" : "false") +
            ", \"error\": " + (verdict.good ? std::string("null") : JsonString(verdict.error)) +
            ", \"detail\": " +
            (verdict.detail.empty() ? std::string("null") : JsonString(verdict.detail)) +
            ", \"intact\": " + JsonIntact(verdict.intact) + "}";
    return text;
}

std::string JsonReportWriter::End(const ScanReport& report) {
    const ScanCounts& totals = report.counts;
    std::string text = std::string(first_ ? "" : "\n") +
                       "], \"good\": " + std::to_string(totals.good) +
                       ", \"failed\": " + std::to_string(totals.failed) +
                       ", \"tested\": " + std::to_string(totals.tested);
    if (report.rules == Rules::kThorough) {
        const OutcomeCounts& counts = report.outcomes;
        text += ", \"outcomes\": {";
        // The index serves both as the Outcome value and as the position in counts.of, so the
        // enumerators must stay 0 to 4 in the order of that array.
        for (int i = 0; i < 5; ++i) {
            text += std::string(i == 0 ? "" : ", ") +
                    JsonString(OutcomeToken(static_cast<Outcome>(i))) + ": " +
                    std::to_string(counts.of[i]);
        }
        text += "}, \"not_checked\": {";
        bool firstExtension = true;
        for (const auto& [ext, count] : counts.notCheckedByExtension) {
            text += (firstExtension ? "" : ", ") + JsonString(ext) + ": " + std::to_string(count);
            firstExtension = false;
        }
        text += "}, \"summary\": " + JsonString(OutcomeSummaryText(report));
    } else {
        text += ", \"summary\": " +
                JsonString(ScanSummaryText(totals.good, totals.failed, totals.tested));
    }
    // The key appears only for an interrupted scan, so readers must take its absence as false.
    return text + (report.interrupted ? ", \"interrupted\": true" : "") + "}\n";
}

// A field is quoted only if it holds a comma, quote, CR or LF, and inner quotes are doubled: a"b
// becomes "a""b".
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
    // A missing value is an empty column here, not the word null. Unlike the JSON form, the error
    // is written as it stands even for a good file.
    const std::string intact = JsonIntact(verdict.intact);
    return CsvField(entry.item.shown) + (verdict.good ? ",true," : ",false,") +
           CsvField(verdict.error) + "," + CsvField(verdict.detail) + "," +
           (intact == "null" ? std::string() : intact) + "\r\n";
}

// Builds the whole report in memory. Use a fresh writer for each report: Begin does not reset
// first_ or anyWritten_, so a reused one would start with a stray comma or line break.
std::string WriteReport(const ScanReport& report, ReportWriter& writer) {
    std::string text = writer.Begin(report);
    for (const auto& entry : report.files) text += writer.File(entry);
    return text + writer.End(report);
}

}  // namespace velbrin::scan
