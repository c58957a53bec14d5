#pragma once
// The bad-image scan: tests the listed (or selected) files and reports the bad ones.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "check/file_verdict.h"
#include "check/scan_list.h"
#include "formats/picture.h"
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
};

// The tests of the core, loading into a picture holder. `warnings` (optional) receives the damage
// warnings of the last completeness test.
class CoreFileChecker : public IFileChecker {
public:
    explicit CoreFileChecker(TPicture& holder, DecodeLimits limits = {},
                             JpegWarnings* warnings = nullptr)
        : holder_(holder), limits_(limits), warnings_(warnings ? warnings : &ownWarnings_) {}
    void LoadPicture(const TestTarget& target) override;
    bool IsJpegComplete(const TestTarget& target) override;
    bool IsJpegCompleteWithReason(const TestTarget& target, std::string* why) override;
    std::optional<IntactPart> LastIntactPart() const override;
    // In the holder's content mode, when the picture loaded is a JPEG, whatever its name.
    bool WantsJpegTest(const TestTarget& target) override;

private:
    TPicture& holder_;
    DecodeLimits limits_;
    JpegWarnings ownWarnings_;
    JpegWarnings* warnings_;
    // The holder's picture was loaded by the last LoadPicture, with no test in between: the
    // completeness test takes that read for its own.
    bool justLoaded_ = false;
};

// The same tests on a file's content already in memory, as if it had been read from a file
// called by the target's name: bytes fetched from object storage or a database. The rules about
// the file itself (that it exists and can be opened, its last-write time, no other process
// writing it) do not apply. `warnings` (optional) receives the completeness decode's warnings.
class ContentFileChecker : public IFileChecker {
public:
    ContentFileChecker(TPicture& holder, std::span<const uint8_t> content, DecodeLimits limits = {},
                       JpegWarnings* warnings = nullptr)
        : holder_(holder),
          content_(content),
          limits_(limits),
          warnings_(warnings ? warnings : &ownWarnings_) {}
    void LoadPicture(const TestTarget& target) override;
    bool IsJpegComplete(const TestTarget& target) override;
    bool IsJpegCompleteWithReason(const TestTarget& target, std::string* why) override;
    std::optional<IntactPart> LastIntactPart() const override;
    // In the holder's content mode, when the picture loaded is a JPEG, whatever its name.
    bool WantsJpegTest(const TestTarget& target) override;

private:
    TPicture& holder_;
    std::span<const uint8_t> content_;
    DecodeLimits limits_;
    JpegWarnings ownWarnings_;
    JpegWarnings* warnings_;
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
// detail and, where the checker knows it, how much of the picture is intact. The file opened is
// `path`, by default the listed name itself.
void TestListedFile(const std::string& listed, IFileChecker& checker, const std::string& path = {});

// Records a failed file in the Results box: its listed name as a line of its own or, with
// oneLine, followed by ";" on the one line.
void RecordFailedName(ITextBox& results, bool oneLine, const std::string& listed);

// How the front ends without a window may vary the scan's tests of one file.
struct FileTestSettings {
    bool loadOnly = false;  // the picture load test alone
    bool strict = false;    // libjpeg's damage warnings fail a file too
    DecodeLimits limits;
    // Which formats are read and how; by default the built-in formats, chosen by extension.
    // `strict` above reaches the readers of the content mode too.
    FormatSettings formats = {};
};

// Tests one listed file as the window's scan does (TestListedFile), with a picture holder of its
// own, and says why it failed. With strict, a file that passed fails on the first of libjpeg's
// damage warnings of its completeness decode, with libjpeg's text of that warning as the error.
// Thread-safe; never raises: whatever goes wrong is the file's failure.
FileVerdict TestFile(const std::string& listed, const std::string& path,
                     const FileTestSettings& settings);

// The same on a file's content already in memory, as if it were the file `listed`; the rules
// about the file itself do not apply (see ContentFileChecker). Thread-safe, never raises.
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
