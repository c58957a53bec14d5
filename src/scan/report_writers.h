#pragma once
// The forms of a scan's report: the Results box and the summary as text, the names alone for
// xargs -0, one JSON object, or CSV lines. Each is a function of the structured report
// (scan_report.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "scan/scan_report.h"

namespace velbrin::scan {

// A JSON string holding the bytes of text. Valid UTF-8 is kept as it is; a byte that is not part
// of a valid UTF-8 sequence becomes \udcXX, XX its value in lower-case hex (Python's
// "surrogateescape"), so that any bytes give valid JSON and can be recovered exactly. Quotes,
// backslashes and control characters are escaped.
std::string JsonString(std::string_view text);

// The JSON value of a verdict's intact share: a number from 0 to 1, or null where it is unknown.
std::string JsonIntact(const std::optional<IntactPart>& part);

// Which outcomes a listing names: one bit per Outcome.
using OutcomeSet = uint32_t;
constexpr OutcomeSet OutcomeBit(Outcome outcome) { return 1u << static_cast<int>(outcome); }

// The outcomes a list of their words names, separated by ',' ("damaged,suspicious"); nothing
// when a word is no outcome's, with that word in *unknown.
std::optional<OutcomeSet> ParseOutcomeList(const std::string& list, std::string* unknown = nullptr);

// The thorough rules' summary: "3 good, 1 damaged, 0 suspicious, 0 unreadable, 720 not checked:
// 360 .xmp, 240 .CR2, 120 .MOV. 724 files." (the not-checked files' extensions most frequent
// first, the first ten).
std::string OutcomeSummaryText(const ScanReport& report);
// The same of these counts, of `tested` files.
std::string OutcomeSummaryText(const OutcomeCounts& counts, int tested);

// The name a script can use: the shown name as a path from the current directory under the
// thorough rules (ScanReport::pathPrefix in front), the shown name as it is under the classic.
std::string ScriptPath(const ScanReport& report, const ReportEntry& entry);

// Writes a report's text as the scan goes: Begin once the listing is done, File for each tested
// file in list order, End at the end. Each returns the bytes to write.
class ReportWriter {
public:
    virtual ~ReportWriter() = default;
    virtual std::string Begin(const ScanReport& report) = 0;
    virtual std::string File(const ReportEntry& entry) = 0;
    // The totals of the files tested; report.interrupted: a stop ended the scan before every
    // listed file was tested.
    virtual std::string End(const ScanReport& report) = 0;
};

struct TextReportSettings {
    bool oneLine = false;
    bool verbose = false;
    bool quiet = false;      // no summary line
    bool printGood = false;  // the good files' names instead of the failed ones
    // The files of these outcomes are written; 0: the failed ones (the good with printGood) and,
    // under the thorough rules, the damaged, suspicious and unreadable ones.
    OutcomeSet list = 0;
};

// What the Results box would hold, line breaks as on Linux, then the summary on its own line.
// A name (and a reason) that could steer a terminal or break the line is written in the $'...'
// form of QuoteName.
// Under the thorough rules -v gives the outcome before the reason ("a.jpg: damaged: ..."),
// printGood the good files' paths (ScriptPath), and the summary is OutcomeSummaryText.
class TextReportWriter : public ReportWriter {
public:
    explicit TextReportWriter(TextReportSettings settings) : settings_(settings) {}
    std::string Begin(const ScanReport& report) override;
    std::string File(const ReportEntry& entry) override;
    std::string End(const ScanReport& report) override;

private:
    TextReportSettings settings_;
    ScanReport shape_;  // the directory, the prefix of paths and the rules, from Begin
    bool anyWritten_ = false;
};

// -0: the failed (or with printGood the good) files' names as their bytes, each followed by a
// NUL byte, and nothing else. Under the thorough rules, the damaged files' paths (ScriptPath),
// or those of the outcomes in `list`.
class NullReportWriter : public ReportWriter {
public:
    explicit NullReportWriter(bool printGood, OutcomeSet list = 0)
        : printGood_(printGood), list_(list) {}
    std::string Begin(const ScanReport& report) override;
    std::string File(const ReportEntry& entry) override;
    std::string End(const ScanReport&) override { return {}; }

private:
    bool printGood_;
    OutcomeSet list_;
    ScanReport shape_;
};

// One JSON object: the directory, the mask, every tested file, the counts and the summary.
// Under the thorough rules each file has its "path" (ScriptPath) and "outcome" too, and the
// counts have "outcomes" and "not_checked" (by extension) beside them.
class JsonReportWriter : public ReportWriter {
public:
    std::string Begin(const ScanReport& report) override;
    std::string File(const ReportEntry& entry) override;
    // An interrupted scan's object ends with "interrupted": true.
    std::string End(const ScanReport& report) override;

private:
    bool first_ = true;
    ScanReport shape_;
};

// CSV (RFC 4180): a header line, then one line for every tested file: name, good (true or false),
// error, detail and intact share as in the JSON object. A field holding a comma, a quote or a line
// break is quoted, its quotes doubled; the bytes of names are kept as they are.
class CsvReportWriter : public ReportWriter {
public:
    std::string Begin(const ScanReport& report) override;
    std::string File(const ReportEntry& entry) override;
    std::string End(const ScanReport&) override { return {}; }
};

// A CSV field holding the bytes of text.
std::string CsvField(std::string_view text);

// A whole report at once, for a report that kept its files.
std::string WriteReport(const ScanReport& report, ReportWriter& writer);

}  // namespace velbrin::scan
