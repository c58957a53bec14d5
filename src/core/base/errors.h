#pragma once
// The one error vocabulary of the core and the scan layer. Every failure is an exception derived
// from EVelbrinError; the base itself is never thrown. The message texts are the program's own.
//
// Two families: a file's failures, which a verdict is made of (VerdictOf, check/file_verdict.h,
// turns whatever a test raises into one), and a run's failures, which trouble a scan or a report
// and are no file's verdict. Not an error and so not here: scan::ScanAborted (scan/scan_run.h),
// a runner's request to end a scan at once, which everything passes on untouched. The front ends
// add the words of their own users: the command line's cli::UsageError (cli/options.h, under the
// same base), and the Python package's ValueError and TypeError for what a caller handed it.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace velbrin {

// How much of a damaged picture decoded before the damage: its first `intact` of `total` rows
// (or frames, for an animation whose frames are judged whole).
struct IntactPart {
    enum class Unit { kRows, kFrames };
    uint64_t intact = 0;
    uint64_t total = 0;
    Unit unit = Unit::kRows;
    bool operator==(const IntactPart&) const = default;
};

// The limit a failure met, when it is one: a picture or a file's total of pixels over the pixel
// limit, a decode that needs more than the memory limit, a JPEG of more scans than the scan
// limit, a HEIF file of more items (tiles) than the item limit. The core's texts name a limit in
// its own words ("the pixel limit"); each front end knows which of its settings sets it
// (velbrin-scan's --max-pixels, Python's max_pixels=).
enum class Limit { kNone, kPixels, kMemory, kScans, kItems };

class EVelbrinError : public std::runtime_error {
public:
    // What the message leaves out, for a person reading a report: libjpeg's own text behind a
    // "JPEG error #N", what the completeness test saw behind "Found a bad one: ". Empty when the
    // message says it all. Never part of what() and never shown by the window.
    const std::string& Detail() const { return detail_; }
    // How much of the picture survives the damage this error reports, where the reader knows it.
    const std::optional<IntactPart>& Intact() const { return intact_; }
    void SetIntact(const IntactPart& part) { intact_ = part; }
    // The limit this failure met; kNone for a failure that met none.
    Limit LimitMet() const { return limit_; }
    void SetLimitMet(Limit limit) { limit_ = limit; }

protected:
    explicit EVelbrinError(const std::string& message, std::string detail = {})
        : std::runtime_error(message), detail_(std::move(detail)) {}

private:
    std::string detail_;
    std::optional<IntactPart> intact_;
    Limit limit_ = Limit::kNone;
};

// Name is a class name, which cannot be put in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define VELBRIN_ERROR_KIND(Name)                                           \
    class Name : public EVelbrinError {                                    \
    public:                                                                \
        explicit Name(const std::string& message, std::string detail = {}) \
            : EVelbrinError(message, std::move(detail)) {}                 \
    }
// NOLINTEND(bugprone-macro-parentheses)

VELBRIN_ERROR_KIND(EInvalidGraphic);           // extension, signature or header a reader rejects
VELBRIN_ERROR_KIND(EReadError);                // a part that is read exactly is missing
VELBRIN_ERROR_KIND(EFOpenError);               // a picture file that cannot be opened
VELBRIN_ERROR_KIND(EJPEG);                     // libjpeg reported an error
VELBRIN_ERROR_KIND(EStreamError);              // no memory to hold a file's bytes
VELBRIN_ERROR_KIND(EOutOfMemory);              // no memory for a reader's tables
VELBRIN_ERROR_KIND(EInvalidGraphicOperation);  // a row asked of an empty render
VELBRIN_ERROR_KIND(EOutOfResources);           // the platform ran out of resources
VELBRIN_ERROR_KIND(EListError);        // a File list index out of range, or a refused insert
VELBRIN_ERROR_KIND(ECheckFailure);     // the scan's own "Found a bad one: " failure
VELBRIN_ERROR_KIND(EInvalidFileName);  // path application: a file vanished in between
// A file of a kind a reader knows, sound as far as it can be read, whose content its decoder
// cannot judge (a camera RAW file of a camera the RAW library does not know): not checked,
// never damage.
VELBRIN_ERROR_KIND(ENotChecked);

// A run's failures.
VELBRIN_ERROR_KIND(EUnreadableDirectory);  // the one directory a scan lists cannot be listed
VELBRIN_ERROR_KIND(EReportUnwritable);     // a report's file cannot be written

#undef VELBRIN_ERROR_KIND

// A read the system failed part-way through a file (an I/O error of a disk or of a network file
// system): the file's bytes may well be whole, and another read may succeed. Its text is that of
// any missing part, "Stream read error"; what tells it apart is its kind.
class EReadFault : public EReadError {
public:
    using EReadError::EReadError;
};

// A file whose extension names none of the formats on: no reader looked at it.
class EUnknownExtension : public EInvalidGraphic {
public:
    using EInvalidGraphic::EInvalidGraphic;
};

// A completeness verdict that no damage of the bytes decided: the bottom rows alone, with no
// warning of the decoder, or the last-write-time rule. Its text is the scan's own "Found a bad
// one: " failure.
class ECheckSuspicion : public ECheckFailure {
public:
    using ECheckFailure::ECheckFailure;
};

// The file the completeness test was to read is no longer there.
class EFileGone : public ECheckFailure {
public:
    using ECheckFailure::ECheckFailure;
};

// Whether a failure says something about the file's bytes, so that the same bytes would fail the
// same way again (lasting), or only about one attempt to read them: a file that could not be
// opened (another process writing it, no permission, no descriptor left), a read the system
// failed part-way, memory or other resources that ran out. Only an error of this vocabulary can
// say so: any other exception is not lasting.
bool IsLastingFailure(const std::exception& e);

// An I/O error of the file system, with the code that decides its text.
class EInOutError : public EVelbrinError {
public:
    explicit EInOutError(int code);
    int ErrorCode() const { return code_; }

private:
    int code_;
};

namespace msg {
inline constexpr const char* kUnknownExtension = "Unknown picture file extension (.%s)";
inline constexpr const char* kCannotOpenFile = "Cannot open file %s";
inline constexpr const char* kStreamRead = "Stream read error";
inline constexpr const char* kJpegError = "JPEG error #%d";
inline constexpr const char* kStreamOutOfMemory = "Out of memory while expanding memory stream";
inline constexpr const char* kOutOfMemory = "Out of memory";
inline constexpr const char* kBitmapInvalid = "Bitmap image is not valid";
inline constexpr const char* kIconInvalid = "Icon image is not valid";
inline constexpr const char* kMetafileInvalid = "Metafile is not valid";
inline constexpr const char* kOutOfResources = "Out of system resources";
inline constexpr const char* kScanLineRange = "Scan line index out of range";
inline constexpr const char* kFoundBadOne = "Found a bad one: ";
inline constexpr const char* kListIndex = "List index out of bounds (%d)";
inline constexpr const char* kInsertLine = "Unable to insert a line";
inline constexpr const char* kInvalidFileName = "Invalid file name - %s";
// The readers of the --formats modes; "%s" is the format's name ("PNG").
inline constexpr const char* kPictureInvalid = "%s image is not valid";
inline constexpr const char* kPixelLimit = "%s image exceeds the pixel limit";
inline constexpr const char* kPictureNotChecked = "%s image is not checked";
// Zero bytes where a picture's data should be (the thorough rules).
inline constexpr const char* kZeroFilled = "Zero-filled data";
inline constexpr const char* kMemoryLimit = "%s image exceeds the memory limit";
inline constexpr const char* kScanLimit = "%s image exceeds the scan limit";
inline constexpr const char* kItemLimit = "%s image exceeds the item limit";
}  // namespace msg

// Replaces the first "%s" or "%d" of a message pattern.
std::string FormatMessage(const char* pattern, const std::string& arg);
std::string FormatMessage(const char* pattern, long long arg);

// The Error box's form of an error text: "." appended when the last character comes after "."
// in character order ("File not found" becomes "File not found."). The window's Error box and
// velbrin-scan's reasons both show errors this way.
std::string ErrorBoxText(const std::string& text);

// The text of an I/O error code: "File not found" for 2 and so on.
std::string InOutErrorText(int code);

}  // namespace velbrin
