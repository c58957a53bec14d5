#pragma once
// The two forms of velbrin-scan's output on stdout: the Results box and the summary as text, or
// one JSON object.

#include <cstdio>
#include <string>
#include <string_view>

#include "file_test.h"
#include "plan.h"

namespace velbrin::cli {

// A JSON string holding the bytes of text. Valid UTF-8 is kept as it is; a byte that is not part
// of a valid UTF-8 sequence becomes \udcXX, XX its value in lower-case hex (Python's
// "surrogateescape"), so that any bytes give valid JSON and can be recovered exactly. Quotes,
// backslashes and control characters are escaped.
std::string JsonString(std::string_view text);

class Report {
public:
    virtual ~Report() = default;
    virtual void Begin(const ScanPlan& plan) = 0;
    // Called for each tested file in list order.
    virtual void File(const ScanItem& item, const Verdict& verdict) = 0;
    virtual void End(const ScanCounts& totals) = 0;
};

struct TextReportSettings {
    bool oneLine = false;
    bool verbose = false;
};

// What the Results box would hold, line breaks as on Linux, then the summary on its own line.
class TextReport : public Report {
public:
    TextReport(std::FILE* out, TextReportSettings settings) : out_(out), settings_(settings) {}
    void Begin(const ScanPlan&) override {}
    void File(const ScanItem& item, const Verdict& verdict) override;
    void End(const ScanCounts& totals) override;

private:
    std::FILE* out_;
    TextReportSettings settings_;
    bool anyFailed_ = false;
};

class JsonReport : public Report {
public:
    explicit JsonReport(std::FILE* out) : out_(out) {}
    void Begin(const ScanPlan& plan) override;
    void File(const ScanItem& item, const Verdict& verdict) override;
    void End(const ScanCounts& totals) override;

private:
    std::FILE* out_;
    bool first_ = true;
};

}  // namespace velbrin::cli
