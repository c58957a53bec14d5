/*
 * Builds a self-contained HTML page about the files that failed a scan, with small pictures
 * embedded as base64. Verdicts come in through two hooks: one makes thumbnails early and stores
 * them under the file's list index, the other takes the thumbnail back and turns the file into a
 * card. Cards go to a temporary file during the scan, because the title, summary and charts above
 * them need totals known only at the end. Finishing writes that head, copies the cards behind it
 * and closes the page, so it comes after the last file and can be done once.
 */
#include "scan/html_report.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "base/errors.h"
#include "base/text.h"
#include "names/quote.h"
#include "scan/report_writers.h"

namespace velbrin::scan {

namespace {

// How far the workers may make thumbnails beyond the limit: they run ahead of the list by at
// most the pool's window, and a file past the limit that got one is simply not shown.
constexpr size_t kThumbnailSlack = 256;

// A text shorter than the prefix simply compares unequal, since compare clamps the length it is
// given.
bool StartsWith(const std::string& text, std::string_view start) {
    return text.compare(0, start.size(), start) == 0;
}

// The part of a message pattern before its "%s" or "%d".
std::string_view Lead(const char* pattern) {
    // A pattern without '%' comes back whole, because find then gives npos and substr takes
    // everything. The view points into the pattern, so the pattern must outlive it.
    const std::string_view text = pattern;
    return text.substr(0, text.find('%'));
}

// Text from outside (names hold any bytes) as it may stand in the page: valid UTF-8, control
// characters and stray bytes written as the terminal output writes them, then escaped.
std::string PageText(std::string_view text) { return HtmlEscape(QuoteName(text)); }

std::string Thousands(size_t value) { return GroupedDigits(value); }

// SurvivalBucket returns indexes into this array and Finish walks it beside bySurvival_, so the
// order and the count of seven must stay in step in all three places.
constexpr const char* kSurvivalLabels[7] = {
    "not known", "nothing", "under 25 %", "25 to 49 %", "50 to 74 %", "75 to 99 %", "all",
};

// Turns the intact share into an index of kSurvivalLabels. The exact cases are settled first, so
// "nothing" and "all" mean precisely that: 1 of 1000 is 0 percent after division, yet lands in
// "under 25 %".
size_t SurvivalBucket(const std::optional<IntactPart>& part) {
    // A total of zero counts as not known, which also keeps it away from the division below.
    if (!part || part->total == 0) return 0;
    if (part->intact == 0) return 1;
    if (part->intact >= part->total) return 6;
    // The division rounds down, so 299 of 400 gives 74 and stays in "50 to 74 %", and 999 of 1000
    // gives 99 rather than "all".
    const uint64_t percent = part->intact * 100 / part->total;
    return percent < 25 ? 2 : percent < 50 ? 3 : percent < 75 ? 4 : 5;
}

// A file's size for a person, or empty when it cannot be told.
std::string SizeText(const std::string& path) {
    // stat follows symbolic links, so the size is that of the file a link leads to.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return ReadableByteCount(static_cast<long long>(st.st_size));
}

// Local time with its zone, taken when Finish builds the head, so it dates the end of the report
// and not the start of the scan. Empty if the text does not fit the buffer.
std::string Now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M %Z", &local) == 0) return {};
    return text;
}

// Names only the settings that differ from the plain run, joined by commas, or "none" when nothing
// does. The constructor keeps the result, so the page shows the options as they were when the
// report was opened.
std::string OptionsText(const ScanRequest& request) {
    std::vector<std::string> parts;
    if (request.recursive) parts.push_back("recursive");
    const FileTestSettings& s = request.settings;
    if (s.rules == Rules::kThorough) parts.push_back("thorough rules");
    if (s.loadOnly) parts.push_back("load test only");
    if (s.strict) parts.push_back("strict");
    if (s.limits.path == DecodePath::kReference) parts.push_back("full decode");
    if (s.limits.path == DecodePath::kLibjpeg) parts.push_back("no lean pass");
    // The memory limit is listed only when changed from the default; zero stands for no limit and
    // is written as such.
    if (s.limits.maxMemoryToUse != kDefaultMaxMemory) {
        parts.push_back("max memory " + (s.limits.maxMemoryToUse == 0
                                             ? std::string("unlimited")
                                             : ReadableByteCount(s.limits.maxMemoryToUse)));
    }
    if (request.cache.use) parts.push_back("verdict cache");
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text.empty() ? "none" : text;
}

// The page's look. The damaged part of a thumbnail is hatched red over what the decoder made
// of the missing data, so that it reads the same on a gray fill and on garbage.
constexpr const char* kStyle = R"CSS(
body{font:14px/1.45 system-ui,-apple-system,"Segoe UI",sans-serif;margin:24px;color:#1d1d1f;background:#f6f6f4}
h1{font-size:22px;margin:0 0 4px}
h2{font-size:16px;margin:24px 0 8px}
.summary{font-size:16px;margin:0 0 12px}
dl.facts{display:grid;grid-template-columns:max-content 1fr;gap:2px 16px;margin:0 0 16px}
dl.facts dt{color:#666}
dl.facts dd{margin:0;overflow-wrap:anywhere}
.charts{display:flex;flex-wrap:wrap;gap:24px}
.chart{background:#fff;border:1px solid #ddd;border-radius:6px;padding:10px 14px;min-width:320px;flex:1}
.chart h3{font-size:14px;margin:0 0 8px}
.row{display:grid;grid-template-columns:minmax(120px,220px) 3em 1fr;gap:8px;align-items:center;margin:3px 0}
.row .label{overflow-wrap:anywhere}
.row .count{text-align:right;font-variant-numeric:tabular-nums}
.bar{height:12px;background:#c0392b;border-radius:2px;min-width:2px}
.bar.survival{background:#2e7d5b}
.legend{display:flex;align-items:center;gap:8px;margin:12px 0}
.swatch{display:inline-block;width:28px;height:16px;border:1px solid #c0392b}
.hatch{background:repeating-linear-gradient(135deg,rgba(192,57,43,.62) 0 5px,rgba(192,57,43,.28) 5px 10px)}
.cards{display:grid;grid-template-columns:repeat(auto-fill,minmax(280px,1fr));gap:14px}
.card{background:#fff;border:1px solid #ddd;border-radius:6px;padding:12px;overflow-wrap:anywhere}
.card p{margin:4px 0}
.thumb{position:relative;display:block;margin:0 0 8px;line-height:0}
.thumb img{display:block}
.damage{position:absolute;left:0;right:0;bottom:0;border-top:2px solid #c0392b}
.damage.top{top:0;border-top:0;border-bottom:2px solid #c0392b}
.plain{display:flex;align-items:center;justify-content:center;width:100%;max-width:256px;height:72px;margin:0 0 8px;background:#eee;color:#777;border-radius:4px;font-size:13px}
.name{font-weight:600;font-size:14px;margin:0 0 4px}
.reason{color:#a12d22}
.detail,.size{color:#555}
.intact{color:#2e7d5b}
.note{color:#666}
)CSS";

// The result of the write is not returned. A failed write sets the stream's error flag, which
// Finish checks with ferror before it reports success.
void Put(std::FILE* out, std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); }

// One bar chart: a row per label, its count and a bar as long as its share of the largest.
std::string Chart(const char* title, const std::vector<std::pair<std::string, size_t>>& rows,
                  const char* barClass) {
    // Bars are scaled to the largest count, not to the sum, so the longest one always fills its
    // column. Labels go into the markup unescaped, so the caller has to pass them ready for the
    // page.
    size_t most = 0;
    for (const auto& row : rows) most = std::max(most, row.second);
    std::string html = "<section class=\"chart\"><h3>" + std::string(title) + "</h3>\n";
    if (rows.empty()) html += "<p class=\"note\">No failures.</p>\n";
    for (const auto& [label, count] : rows) {
        // The width is in tenths of a percent, rounded to nearest: a count of 1 beside a largest
        // of 3 gives (1000 + 1) / 3 = 333, written "33.3%". Whole-number arithmetic keeps the
        // decimal separator a dot in every locale, as CSS needs.
        const size_t width = most == 0 ? 0 : (count * 1000 + most / 2) / most;
        html += "<div class=\"row\"><span class=\"label\">" + label +
                "</span><span class=\"count\">" + Thousands(count) + "</span><span class=\"bar " +
                barClass + "\" style=\"width:" + std::to_string(width / 10) + "." +
                std::to_string(width % 10) + "%\"></span></div>\n";
    }
    return html + "</section>\n";
}

}  // namespace

// Escapes both kinds of quote as well as the markup characters, so the result can stand inside an
// attribute value such as a picture's alt text. Each input character is looked at once, so the
// ampersands added here are not escaped again; calling it twice on a text would do that.
std::string HtmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Three bytes become four digits of six bits each, and a shorter tail is padded with '=' to a full
// group of four. The single byte 0x4D gives "TQ==": its top six bits are 19, T, and its last two
// bits followed by four zeros are 16, Q.
std::string Base64(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += kDigits[v & 63];
    }
    // At most two bytes are left here. They are shifted to the same places as in a full group, so
    // the missing bytes read as zero bits.
    if (i + 1 == bytes.size()) {
        const uint32_t v = uint32_t{bytes[i]} << 16;
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8;
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Reduces an error to the part that does not depend on the file, so that failures differing only
// in a name or a number are counted as one bar in the chart. The first pattern whose lead matches
// wins; an error that matches none is its own reason.
std::string ReasonOf(const std::string& error) {
    for (const char* pattern :
         {msg::kFoundBadOne, msg::kCannotOpenFile, msg::kUnknownExtension, msg::kInvalidFileName}) {
        std::string_view lead = Lead(pattern);
        if (!StartsWith(error, lead)) continue;
        // "Found a bad one: " and "Unknown picture file extension (." without their punctuation.
        while (!lead.empty() && (lead.back() == ' ' || lead.back() == ':' || lead.back() == '(' ||
                                 lead.back() == '.' || lead.back() == '-')) {
            lead.remove_suffix(1);
        }
        return std::string(lead);
    }
    return error;
}

// Decides which verdicts appear as failed files. Under the classic rules each one that is not good
// does; under other rules a file that was not checked is left out. The thumbnail store and the
// page both ask here, so they agree on which files count toward the picture limit.
bool HasCard(const FileVerdict& verdict, Rules rules) {
    if (verdict.good) return false;
    if (rules == Rules::kClassic) return true;
    const Outcome outcome = OutcomeOf(verdict);
    return outcome != Outcome::kNotChecked;
}

// Makes a picture ahead of time for a file that will get a card and could be read. The decoding
// happens before the lock is taken, so threads hold each other up only for the short insertion
// into the map.
void ThumbnailStore::Offer(size_t index, const ScanItem& item, const FileVerdict& verdict) {
    if (!HasCard(verdict, rules_) || OutcomeOf(verdict) == Outcome::kUnreadable) return;
    // The counter rises for each eligible file, whether or not a picture comes of it. Files may be
    // offered out of list order, so the slack keeps those near the limit from being skipped in
    // favour of later ones.
    if (offered_.fetch_add(1) >= limit_ + kThumbnailSlack) return;
    std::optional<Thumbnail> thumbnail =
        MakeFileThumbnail(item.path, verdict.intact, limits_, formats_);
    const std::lock_guard<std::mutex> lock(mutex_);
    // An empty thumbnail is stored too: it records that the attempt was made, so Take does not
    // decode the file a second time.
    made_[index] = std::move(thumbnail);
}

// Hands over the picture for one file, in list order, and applies the exact limit. The check of
// taken_ and its increment are separate steps outside the lock, so calls must not overlap.
std::optional<Thumbnail> ThumbnailStore::Take(size_t index, const ScanItem& item,
                                              const FileVerdict& verdict) {
    // Two levels of optional: the outer one is empty when no attempt was made, the inner one when
    // an attempt gave no picture. Only the first case leads to decoding here.
    std::optional<std::optional<Thumbnail>> made;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // The entry is removed before the limit is checked, so a picture made within the slack but
        // not shown still frees its memory.
        if (const auto found = made_.find(index); found != made_.end()) {
            made = std::move(found->second);
            made_.erase(found);
        }
    }
    if (!HasCard(verdict, rules_) || OutcomeOf(verdict) == Outcome::kUnreadable) {
        return std::nullopt;
    }
    if (taken_ >= limit_) {
        ++leftOut_;
        return std::nullopt;
    }
    // A place is used up even if the file turns out to have no picture, so the limit counts failed
    // files and not pictures shown.
    ++taken_;
    if (made) return std::move(*made);
    // No worker made it (the list ran ahead, or the files were tested elsewhere).
    return MakeFileThumbnail(item.path, verdict.intact, limits_, formats_);
}

// Opens the target before any file is reported, so a path that cannot be written raises at once
// and not after a long scan.
HtmlReport::HtmlReport(const std::string& path, const ScanRequest& request)
    : path_(path), options_(OptionsText(request)), rules_(request.settings.rules) {
    out_ = std::fopen(path.c_str(), "wb");
    if (out_ == nullptr) {
        throw EReportUnwritable("cannot write " + QuoteName(path) + ": " +
                                std::generic_category().message(errno));
    }
    // tmpfile gives a file that vanishes when it is closed, so the cards need no cleaning up.
    cards_ = std::tmpfile();
    if (cards_ == nullptr) {
        // The destructor does not run for an object whose constructor throws, so out_ has to be
        // closed by hand. The error number is saved first because fclose may change it.
        const int err = errno;
        std::fclose(out_);
        out_ = nullptr;
        throw EReportUnwritable("no room for the HTML report's cards: " +
                                std::generic_category().message(err));
    }
}

HtmlReport::~HtmlReport() {
    if (cards_ != nullptr) std::fclose(cards_);
    if (out_ != nullptr) std::fclose(out_);
}

// Adds one file to the totals and, if it failed, appends its card to the temporary file. Good
// files count too, as the thorough summary is built from outcomes_, so it must be called for them
// as well.
void HtmlReport::File(const ReportEntry& entry, const std::optional<Thumbnail>& thumbnail,
                      bool pictureLeftOut) {
    const FileVerdict& verdict = entry.verdict;
    outcomes_.Add(entry.item, verdict);
    if (!HasCard(verdict, rules_)) return;
    ++byReason_[ReasonOf(verdict.error)];
    ++bySurvival_[SurvivalBucket(verdict.intact)];
    const std::string name = PageText(entry.item.shown);
    std::string card = "<article class=\"card\">\n";
    if (thumbnail) {
        const int w = thumbnail->width, h = thumbnail->height;
        card += "<figure class=\"thumb\" style=\"width:" + std::to_string(w) +
                "px;height:" + std::to_string(h) + "px\"><img src=\"data:image/jpeg;base64," +
                Base64(thumbnail->jpeg) + "\" width=\"" + std::to_string(w) + "\" height=\"" +
                std::to_string(h) + "\" alt=\"what decodes of " + name + "\">";
        // The hatching covers the rows outside the intact ones. With 30 intact rows in a height of
        // 100, a picture stored from the bottom gets bottom:30px and is hatched over its upper 70
        // rows; otherwise top:30px hatches the lower 70. A fully intact picture gets no overlay.
        if (thumbnail->intactHeight < h && thumbnail->intactFromBottom) {
            // A picture stored bottom row first loses its top rows.
            card += "<div class=\"damage top hatch\" style=\"bottom:" +
                    std::to_string(thumbnail->intactHeight) + "px\"></div>";
        } else if (thumbnail->intactHeight < h) {
            card += "<div class=\"damage hatch\" style=\"top:" +
                    std::to_string(thumbnail->intactHeight) + "px\"></div>";
        }
        card += "</figure>\n";
    } else if (pictureLeftOut) {
        card += "<div class=\"plain\">no picture: only the first " +
                Thousands(kHtmlThumbnailLimit) + " failed files get one</div>\n";
    } else if (verdict.intact && verdict.intact->intact > 0) {
        // Part of it decodes, but nothing here draws its kind (a metafile), or the decoder
        // gives nothing of it.
        card += "<div class=\"plain\">no picture of this kind of file</div>\n";
    } else {
        card += "<div class=\"plain\">nothing decodes</div>\n";
    }
    card += "<p class=\"name\">" + name + "</p>\n";
    if (rules_ == Rules::kThorough) {
        card += std::string("<p class=\"outcome\">") + OutcomeToken(OutcomeOf(verdict)) + "</p>\n";
    }
    card += "<p class=\"reason\">" + PageText(verdict.error) + "</p>\n";
    if (!verdict.detail.empty())
        card += "<p class=\"detail\">" + PageText(verdict.detail) + "</p>\n";
    if (verdict.intact) {
        card += "<p class=\"intact\">" + HtmlEscape(IntactText(*verdict.intact)) + "</p>\n";
    }
    // The size is read from disk as the card is written; if the file can no longer be examined,
    // the line is dropped.
    if (const std::string size = SizeText(entry.item.path); !size.empty()) {
        card += "<p class=\"size\">" + size + "</p>\n";
    }
    card += "</article>\n";
    // A failed write does not stop the scan; the flag makes Finish return false instead.
    if (std::fwrite(card.data(), 1, card.size(), cards_) != card.size()) cardsFailed_ = true;
}

// Writes head, cards and closing tags in that order and returns whether all of it reached the
// file. It closes out_ whatever the result, so it must not be called again.
bool HtmlReport::Finish(const ScanReport& report, size_t picturesLeftOut, std::string* error) {
    const ScanCounts& counts = report.counts;
    // The content policy allows only data: images and inline styles, which is all the page uses; a
    // script or an outside resource added to it would be blocked.
    std::string head =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src "
        "data:; style-src 'unsafe-inline'\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>Velbrin: " +
        Thousands(static_cast<size_t>(counts.failed)) + " damaged of " +
        Thousands(static_cast<size_t>(counts.tested)) + " in " + PageText(report.directory) +
        "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
    const std::string summary = rules_ == Rules::kThorough
                                    ? OutcomeSummaryText(outcomes_, counts.tested)
                                    : ScanSummaryText(counts.good, counts.failed, counts.tested);
    head += "<header>\n<h1>Velbrin: damaged pictures</h1>\n<p class=\"summary\">" +
            HtmlEscape(summary) + "</p>\n";
    head += "<dl class=\"facts\">\n<dt>Directory</dt><dd>" + PageText(report.directory) + "</dd>\n";
    if (!report.mask.empty()) head += "<dt>Mask</dt><dd>" + PageText(report.mask) + "</dd>\n";
    head += "<dt>Options</dt><dd>" + HtmlEscape(options_) + "</dd>\n";
    head += "<dt>Date</dt><dd>" + HtmlEscape(Now()) + "</dd>\n";
    if (report.interrupted) {
        head += "<dt>Interrupted</dt><dd>" + Thousands(static_cast<size_t>(counts.tested)) +
                " of " + Thousands(report.listed) + " files tested</dd>\n";
    }
    head += "</dl>\n</header>\n";

    std::vector<std::pair<std::string, size_t>> reasons;
    for (const auto& [reason, count] : byReason_) reasons.emplace_back(PageText(reason), count);
    // The largest count comes first, and the stable sort leaves reasons with equal counts in the
    // order byReason_ gives them.
    std::stable_sort(reasons.begin(), reasons.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::pair<std::string, size_t>> survival;
    if (counts.failed > 0) {
        for (size_t i = 0; i < 7; ++i) {
            // Empty classes are dropped, so the chart shows only the ones that occurred, in the
            // order of the labels.
            if (bySurvival_[i] > 0) survival.emplace_back(kSurvivalLabels[i], bySurvival_[i]);
        }
    }
    head += "<div class=\"charts\">\n" + Chart("Failures by reason", reasons, "") +
            Chart("Failures by how much of the picture survives", survival, "survival") +
            "</div>\n";
    head += "<h2>Failed files</h2>\n";
    if (counts.failed > 0) {
        head += std::string(
                    "<p class=\"legend\"><span class=\"swatch hatch\"></span>Damaged: the rows "
                    "from where the data ran out or turned corrupt") +
                (rules_ == Rules::kThorough ? " or zero bytes took its place" : "") +
                "; what shows there is the decoder's filler.</p>\n";
    }
    if (picturesLeftOut > 0) {
        head += "<p class=\"note\">Only the first " + Thousands(kHtmlThumbnailLimit) +
                " failed files have pictures; " + Thousands(picturesLeftOut) +
                " more are listed without.</p>\n";
    }
    head += "<div class=\"cards\">\n";
    Put(out_, head);
    // The cards, as they were written while the scan went on.
    bool failed = cardsFailed_ || std::fflush(cards_) != 0 || std::fseek(cards_, 0, SEEK_SET) != 0;
    char buffer[1 << 16];
    for (size_t n; !failed && (n = std::fread(buffer, 1, sizeof buffer, cards_)) > 0;) {
        if (std::fwrite(buffer, 1, n, out_) != n) failed = true;
    }
    if (std::ferror(cards_)) failed = true;
    Put(out_, "</div>\n</body>\n</html>\n");
    const int err = errno;
    // The earlier result stands last so that the flush runs even after a failure.
    failed = std::fflush(out_) != 0 || std::ferror(out_) || failed;
    // fclose can itself report a failed write, so its result counts too. The stream is gone either
    // way, and clearing out_ keeps the destructor from closing it twice.
    const bool closed = std::fclose(out_) == 0;
    out_ = nullptr;
    if (failed || !closed) {
        if (error != nullptr) {
            *error = "cannot write " + QuoteName(path_) + ": " +
                     std::generic_category().message(errno ? errno : err);
        }
        return false;
    }
    return true;
}

HtmlReportRun::HtmlReportRun(const std::string& path, const ScanRequest& request)
    : store_(std::make_shared<ThumbnailStore>(request.settings.limits, kHtmlThumbnailLimit,
                                              RulesApplied(request.settings).formats,
                                              request.settings.rules)),
      page_(path, request) {}

// Connects the store and the page to a scan. The first hook holds its own share of the store, but
// the second uses this object directly, so the run must outlive the scan. A file hook set earlier
// is kept and called first.
void HtmlReportRun::Attach(ScanHooks& hooks) {
    hooks.tested = [store = store_](size_t index, const ScanItem& item,
                                    const FileVerdict& verdict) {
        store->Offer(index, item, verdict);
    };
    hooks.file = [this, before = std::move(hooks.file)](const ScanReport& report,
                                                        const ReportEntry& entry) {
        if (before) before(report, entry);
        // The report counts the file before it is handed on: its index in the list follows.
        const auto index = static_cast<size_t>(report.counts.good + report.counts.failed) - 1;
        const size_t leftOutBefore = store_->LeftOut();
        // An empty result alone does not say why there is no picture. A rise in the left-out count
        // shows that the limit refused this one, and the card then says so instead of "nothing
        // decodes".
        const std::optional<Thumbnail> thumbnail = store_->Take(index, entry.item, entry.verdict);
        page_.File(entry, thumbnail, store_->LeftOut() > leftOutBefore);
    };
}

bool HtmlReportRun::Finish(const ScanReport& report, std::string* error) {
    return page_.Finish(report, store_->LeftOut(), error);
}

}  // namespace velbrin::scan
