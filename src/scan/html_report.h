#pragma once
// The HTML form of a scan's report: one self-contained page (styles inside, pictures as data:
// URIs, no script) with the summary, a chart of the failures by reason and by how much of each
// picture survives, and a card for every failed file with a thumbnail of what decodes, the
// damaged part shaded.

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scan/scan_report.h"
#include "scan/scan_request.h"
#include "scan/scan_run.h"
#include "scan/thumbnail.h"

namespace velbrin::scan {

// At most this many failed files, the first in list order, get a picture; the others get cards
// without one, so that the page stays of bounded size however many files fail.
inline constexpr size_t kHtmlThumbnailLimit = 2000;

// Text for an HTML text node or attribute value: & < > " ' escaped. The bytes are kept; the
// caller makes them valid UTF-8 first (names go through QuoteName).
std::string HtmlEscape(std::string_view text);

// The bytes as base64, for a data: URI.
std::string Base64(const std::vector<uint8_t>& bytes);

// Whether a failed file gets a card (and a thumbnail): every failed file under the classic
// rules; under the thorough ones each but those no reader took, with its outcome on the card.
bool HasCard(const FileVerdict& verdict, Rules rules);

// What a failure's text says, without the name it may hold: "Found a bad one", "Cannot open
// file", "Unknown picture file extension"; other texts ("JPEG error #53") as they are.
std::string ReasonOf(const std::string& error);

// Thumbnails of the failed files, made on the workers as the verdicts come, for the first
// `limit` failed files in list order. Thread-safe.
class ThumbnailStore {
public:
    explicit ThumbnailStore(DecodeLimits limits, size_t limit = kHtmlThumbnailLimit,
                            FormatSettings formats = {}, Rules rules = Rules::kClassic)
        : limits_(limits), formats_(std::move(formats)), limit_(limit), rules_(rules) {}

    // On a worker, once item `index` has its verdict: a failed file's thumbnail is made while no
    // more than a few beyond the limit have been (the workers run a little ahead of the list).
    void Offer(size_t index, const ScanItem& item, const FileVerdict& verdict);

    // On the reporting thread, for each failed file in list order: its thumbnail, made now if
    // no worker made it; nothing past the limit, and for what does not decode.
    std::optional<Thumbnail> Take(size_t index, const ScanItem& item, const FileVerdict& verdict);

    // The failed files past the limit (given cards without pictures), so far.
    size_t LeftOut() const { return leftOut_; }

private:
    DecodeLimits limits_;
    FormatSettings formats_;  // the pixel cap and decode budget the decodes keep to
    size_t limit_;
    Rules rules_;
    std::atomic<size_t> offered_{0};
    std::mutex mutex_;
    std::map<size_t, std::optional<Thumbnail>> made_;  // by index; nothing: tried, none made
    size_t taken_ = 0;
    size_t leftOut_ = 0;
};

// Writes the page: opened before the scan (so that a file that cannot be written is said at
// once), a card added for each failed file in list order, the whole written at the end. The
// cards wait in a temporary file, so memory does not grow with the number of failures.
class HtmlReport {
public:
    // Opens `path` for writing; raises std::runtime_error with the system's words when it
    // cannot.
    HtmlReport(const std::string& path, const ScanRequest& request);
    ~HtmlReport();
    HtmlReport(const HtmlReport&) = delete;
    HtmlReport& operator=(const HtmlReport&) = delete;

    // A tested file, in list order; good files are only counted. `thumbnail` is the failed
    // file's picture, if it has one; pictureLeftOut: it has none for being past the limit.
    void File(const ReportEntry& entry, const std::optional<Thumbnail>& thumbnail,
              bool pictureLeftOut);

    // Writes the page for the finished scan; false, with the system's words in *error, when
    // writing failed.
    bool Finish(const ScanReport& report, size_t picturesLeftOut, std::string* error);

private:
    std::string path_;
    std::string options_;  // the scan's options, for a person
    Rules rules_;
    std::FILE* out_ = nullptr;
    std::FILE* cards_ = nullptr;
    bool cardsFailed_ = false;
    std::map<std::string, size_t> byReason_;
    // Failed files by how much survives: unknown, nothing, under a quarter, under a half, under
    // three quarters, under all, all.
    size_t bySurvival_[7] = {};
    OutcomeCounts outcomes_;  // of every file handed in
};

// The HTML report hooked into one scan: thumbnails made on the workers, a card as each file is
// reported, the page written at the end.
class HtmlReportRun {
public:
    // Opens `path`; raises std::runtime_error with the system's words when it cannot be written.
    HtmlReportRun(const std::string& path, const ScanRequest& request);
    // Sets hooks.tested and chains hooks.file (the one already there runs first).
    void Attach(ScanHooks& hooks);
    // Writes the page; false, with the words in *error, when writing failed.
    bool Finish(const ScanReport& report, std::string* error);

private:
    std::shared_ptr<ThumbnailStore> store_;  // shared with workers a stop may abandon
    HtmlReport page_;
};

}  // namespace velbrin::scan
