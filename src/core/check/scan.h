#pragma once
// The bad-image scan: tests the listed (or selected) files and reports the bad ones.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "check/file_verdict.h"
#include "check/picture_holder.h"
#include "check/scan_list.h"
#include "formats/zero_fill.h"
#include "jpeg/jpeg_settings.h"

namespace velbrin {

// The Results box: one text with CR LF line breaks.
class ITextBox {
public:
    virtual ~ITextBox() = default;
    virtual void Clear() = 0;
    virtual void AppendLine(const std::string& line) = 0;
    virtual std::string Text() const = 0;
    virtual void SetText(const std::string& text) = 0;
};

// The Message box: shows one text and returns when it is closed.
class IMessageSink {
public:
    virtual ~IMessageSink() = default;
    virtual void Show(const std::string& text) = 0;
};

// The two tests a file goes through.
class IFileChecker {
public:
    virtual ~IFileChecker() = default;
    // The picture load test; raises when the file does not load.
    virtual void LoadPicture(const TestTarget& target) = 0;
    // The JPEG completeness test; may raise too.
    virtual bool IsJpegComplete(const TestTarget& target) = 0;
    // The same test, saying in `why` what decided a false verdict; a checker that cannot tell
    // leaves it empty.
    virtual bool IsJpegCompleteWithReason(const TestTarget& target, std::string* why) {
        (void)why;
        return IsJpegComplete(target);
    }
    // How much of the picture the last completeness test decoded before the damage, where it
    // knows; a checker that cannot tell gives nothing.
    virtual std::optional<IntactPart> LastIntactPart() const { return std::nullopt; }
    // Whether the file just loaded goes on to the completeness test: by default when its
    // upper-case name holds "JPEG" or "JPG".
    virtual bool WantsJpegTest(const TestTarget& target);
    // What decided the last false verdict of the completeness test; a checker that cannot tell
    // says the file's bytes.
    virtual IncompleteBasis LastIncompleteBasis() const { return IncompleteBasis::kBytes; }
};

// The tests of the core, loading into a picture holder: of the file the target names, or, given
// `content`, of that content as if it had been read from a file called by the target's name
// (bytes fetched from object storage or a database). For content the rules about the file itself
// (that it exists and can be opened, its last-write time, no other process writing it) do not
// apply. `warnings` (optional) receives the damage warnings of the last completeness test.
class CoreFileChecker : public IFileChecker {
public:
    explicit CoreFileChecker(TPicture& holder, DecodeLimits limits = {},
                             JpegWarnings* warnings = nullptr, CompletenessRules rules = {})
        : holder_(holder),
          limits_(limits),
          warnings_(warnings ? warnings : &ownWarnings_),
          rules_(rules) {}
    CoreFileChecker(TPicture& holder, std::span<const uint8_t> content, DecodeLimits limits = {},
                    JpegWarnings* warnings = nullptr, CompletenessRules rules = {})
        : CoreFileChecker(holder, limits, warnings, rules) {
        content_ = content;
    }
    CoreFileChecker(const CoreFileChecker&) = delete;  // warnings_ may point at its own
    CoreFileChecker& operator=(const CoreFileChecker&) = delete;
    void LoadPicture(const TestTarget& target) override;
    bool IsJpegComplete(const TestTarget& target) override;
    bool IsJpegCompleteWithReason(const TestTarget& target, std::string* why) override;
    std::optional<IntactPart> LastIntactPart() const override;
    // In the holder's content mode, when the picture loaded is a JPEG, whatever its name.
    bool WantsJpegTest(const TestTarget& target) override;
    IncompleteBasis LastIncompleteBasis() const override { return basis_; }

private:
    TPicture& holder_;
    std::optional<std::span<const uint8_t>> content_;
    DecodeLimits limits_;
    JpegWarnings ownWarnings_;
    JpegWarnings* warnings_;
    CompletenessRules rules_;
    IncompleteBasis basis_ = IncompleteBasis::kBytes;
    // The holder's picture was read from the file by the last LoadPicture, with no test in
    // between: the completeness test takes that read for its own.
    bool justLoaded_ = false;
};

// A Results box kept as a string, for the command line and for tests.
class StringTextBox : public ITextBox {
public:
    void Clear() override { text_.clear(); }
    void AppendLine(const std::string& line) override { text_ += line + "\r\n"; }
    std::string Text() const override { return text_; }
    void SetText(const std::string& text) override { text_ = text; }

private:
    std::string text_;
};

// Whether the upper-case name asks for the JPEG completeness test: it holds "JPEG" or "JPG".
bool NameWantsJpegTest(const std::string& upperName);

// Whether the file just loaded into holder goes on to the completeness test: in the holder's
// content mode when it holds a JPEG, whatever the name; else by the name (NameWantsJpegTest).
bool HolderWantsJpegTest(const TPicture& holder, const TestTarget& target);

// Tests one listed file: the picture load test on its upper-case name, then, when that name
// holds "JPEG" or "JPG" (in the content mode: when the content loaded as a JPEG; see
// IFileChecker::WantsJpegTest), the completeness test. Raises whatever failed; a false completeness
// verdict raises ECheckFailure "Found a bad one: <upper-case name>", with what decided it as its
// detail and, where the checker knows it, how much of the picture is intact: as ECheckSuspicion
// when the bottom rows alone or the time rule decided it, as EFileGone when the file was gone.
// The file opened is `path`, by default the listed name itself.
void TestListedFile(const std::string& listed, IFileChecker& checker, const std::string& path = {});

// Records a failed file in the Results box: its listed name as a line of its own or, with
// oneLine, followed by ";" on the one line.
void RecordFailedName(ITextBox& results, bool oneLine, const std::string& listed);

// The rules a file is judged by.
enum class Rules {
    // The window's: the formats chosen by extension unless the settings' formats say otherwise,
    // the completeness test's inspection of the bottom rows and its last-write-time rule.
    kClassic,
    // Every format of the content mode on (unless the settings name some) and judged by
    // content; libjpeg's damage warnings fail a file, as `strict` has them; no last-write-time
    // rule; the bottom rows alone make a picture suspicious, and only when a band of exact
    // mid-gray ends it; zero bytes where picture data should be are damage.
    kThorough,
};

// "classic" or "thorough".
const char* RulesToken(Rules rules);
// The rules a token names; nothing for any other text.
std::optional<Rules> RulesFromToken(const std::string& token);

// How the front ends without a window may vary the scan's tests of one file.
// How a front end names the settings behind the core's limits ("--max-pixels", "max_pixels="):
// a failure that met one of them says so after its detail ("... more than the pixel limit of
// 1073741824 set by --max-pixels"). Empty: the detail stays in the core's words.
struct LimitNames {
    std::string pixels;
    std::string memory;
};

struct FileTestSettings {
    Rules rules = Rules::kClassic;
    bool loadOnly = false;  // the picture load test alone
    bool strict = false;    // libjpeg's damage warnings fail a file too
    DecodeLimits limits;
    // Which formats are read and how; by default the built-in formats, chosen by extension.
    // `strict` above reaches the readers of the content mode too.
    FormatSettings formats = {};
    // Under the thorough rules, a run of at least this many zero bytes where picture data should
    // be is damage (see FindZeroFilledData); 0: no search.
    uint64_t zeroRunMinimum = kZeroRunMinimum;
    LimitNames limitNames = {};
};

// The settings as the tests apply them: under the thorough rules strict, and every format of the
// content mode on when none is. What a verdict depends on is read from these.
FileTestSettings RulesApplied(const FileTestSettings& settings);

// Tests one listed file as the window's scan does (TestListedFile), with a picture holder of its
// own, and says why it failed. With strict, a file that passed fails on the first of libjpeg's
// damage warnings of its completeness decode, with libjpeg's text of that warning as the error.
// Thread-safe; never raises: whatever goes wrong is the file's failure.
FileVerdict TestFile(const std::string& listed, const std::string& path,
                     const FileTestSettings& settings);

// The same on a file's content already in memory, as if it were the file `listed`; the rules
// about the file itself do not apply (see CoreFileChecker). Thread-safe, never raises.
FileVerdict TestFileContent(const std::string& listed, std::span<const uint8_t> content,
                            const FileTestSettings& settings);

// "3 Good Images. 1 Images would not load. 4 Total Tested Images."
std::string ScanSummaryText(int good, int failed, int tested);

struct ScanCounts {
    int good = 0;
    int failed = 0;
    int tested = 0;
};

// Runs one scan: clears the Results box, tests each item that is selected (every item when
// none is), records each failed item's listed name as a line or, with oneLine, followed by ";",
// then shows the summary. Errors of the list and of the sinks are not caught.
ScanCounts BadImageScan(const IScanList& list, bool oneLine, ITextBox& results,
                        IMessageSink& messages, IFileChecker& checker);

}  // namespace velbrin
