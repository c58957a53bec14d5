#pragma once
// The two forms of velbrin-scan's output on stdout: the Results box and the summary as text, or
// one JSON object.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "file_test.h"
#include "plan.h"
#include "scan.h"

namespace velbrin::cli {

// A JSON string holding the bytes of text. Valid UTF-8 is kept as it is; a byte that is not part
// of a valid UTF-8 sequence becomes \udcXX, XX its value in lower-case hex (Python's
// "surrogateescape"), so that any bytes give valid JSON and can be recovered exactly. Quotes,
// backslashes and control characters are escaped.
std::string JsonString(std::string_view text);

// The JSON value of a verdict's intact share: a number from 0 to 1, or null where it is unknown.
std::string JsonIntact(const std::optional<IntactPart>& part);

class Report {
public:
    virtual ~Report() = default;
    virtual void Begin(const ScanPlan& plan) = 0;
    // Called for each tested file in list order.
    virtual void File(const ScanItem& item, const Verdict& verdict) = 0;
    // The totals of the files tested; interrupted: a signal stopped the scan before every
    // listed file was tested.
    virtual void End(const ScanCounts& totals, bool interrupted) = 0;
};

struct TextReportSettings {
    bool oneLine = false;
    bool verbose = false;
    bool quiet = false;      // no summary line
    bool nulls = false;      // each name raw, followed by a NUL byte, and nothing else
    bool printGood = false;  // the good files' names instead of the failed ones
};

// What the Results box would hold, line breaks as on Linux, then the summary on its own line.
// A name (and a reason) that could steer a terminal or break the line is written in the $'...'
// form of QuoteName; with nulls every name is written as its bytes.
class TextReport : public Report {
public:
    TextReport(std::FILE* out, TextReportSettings settings) : out_(out), settings_(settings) {}
    void Begin(const ScanPlan&) override {}
    void File(const ScanItem& item, const Verdict& verdict) override;
    void End(const ScanCounts& totals, bool interrupted) override;

private:
    std::FILE* out_;
    TextReportSettings settings_;
    bool anyWritten_ = false;
};

class JsonReport : public Report {
public:
    explicit JsonReport(std::FILE* out) : out_(out) {}
    void Begin(const ScanPlan& plan) override;
    void File(const ScanItem& item, const Verdict& verdict) override;
    // An interrupted scan's object ends with "interrupted": true.
    void End(const ScanCounts& totals, bool interrupted) override;

private:
    std::FILE* out_;
    bool first_ = true;
};

}  // namespace velbrin::cli
