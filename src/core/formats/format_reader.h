#pragma once
// What a reader of the --formats modes is handed and what it may use: the settings the scan
// passes down, the base class that keeps a picture's size and admits what a file may cost, and
// the one way a reader reports damage. A reader of this kind checks the whole file in LoadFromBytes
// and keeps nothing of it but its size: it never holds a whole frame.
//
// A new reader is one file (a TFormatReader subclass, its content sniffer and a create function)
// and one row of the table in format_registry.cpp; see format_registry.h.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/platform.h"
#include "formats/format_settings.h"
#include "formats/picture.h"

namespace velbrin {

// The base of a reader of the content mode. LoadFromBytes does the whole check and raises on
// damage; a reader that loaded has its picture's size and nothing else.
class TFormatReader : public TGraphic {
public:
    explicit TFormatReader(const FormatSettings& settings) : settings_(settings) {}
    // Checks the file, then gives its buffer back for the thread's next read: nothing of it is
    // kept.
    void LoadFromVector(std::vector<uint8_t> file) override;
    // Whether the reader can read a file where it lies (LoadFromOpenedFile), piece by piece, as
    // the holder asks of a file larger than the scan's whole memory budget.
    virtual bool ReadsWhereItLies() const { return false; }
    // The same check as LoadFromBytes on a file open for reading; only where ReadsWhereItLies.
    virtual void LoadFromOpenedFile(const platform::OpenedFile& file);
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    bool Empty() const override { return width_ == 0 || height_ == 0; }

protected:
    const FormatSettings& Settings() const { return settings_; }

    // ---- The reader contract: the one place a reader asks what a file may cost. Each check
    // comes before the work it admits; each failure is EInvalidGraphic in the core's words
    // ("<format> image exceeds the pixel limit", "... the memory limit"), carrying the limit it
    // met (Limit) so that a front end can name the setting behind it.

    // Records the picture's size once its header is read, after admitting it (AdmitPicture).
    void SetSize(const char* format, uint64_t width, uint64_t height);
    // A picture, frame, page or tile of width x height pixels, against the pixel limit.
    void AdmitPicture(const char* format, uint64_t width, uint64_t height) const;
    // A file's total: `count` parts ("pages", "frames", "tiles") of `pixels` in all, every one
    // of which is decoded, against `passes` times the pixel limit (what bounds a file's time).
    void AdmitTotal(const char* format, const char* parts, uint64_t count, uint64_t pixels,
                    uint64_t passes) const;
    // The most one decode of this scan may hold: the scan's whole memory budget.
    uint64_t MemoryLimit() const;
    // A decode that needs about `bytes`: fails when that is more than the whole budget, else
    // waits until the scan's other workers leave that much free and holds it until the
    // reservation ends. `what` says what needs it ("decoding", "a strip").
    [[nodiscard]] DecodeBudget::Reservation ReserveDecode(const char* format, const char* what,
                                                          uint64_t bytes) const;

private:
    FormatSettings settings_;
    int width_ = 0;
    int height_ = 0;
};

// The damage a reader found: EInvalidGraphic "<format> image is not valid", with what was wrong
// and where as its detail ("PNG: IDAT data end before the last row (row 412 of 600)") and, where
// the reader knows it, how much of the picture decoded before the damage.
[[noreturn]] void ThrowInvalidPicture(const char* format, std::string detail,
                                      std::optional<IntactPart> intact = std::nullopt);

// The limits' arithmetic and texts, for the readers above and for the JPEG test, which is no
// TFormatReader: each raises the failure the reader contract describes. Nothing multiplies a
// limit: a total is compared by dividing it, and what is shown saturates.
uint64_t SaturatingProduct(uint64_t a, uint64_t b);
void AdmitPixels(const char* format, uint64_t width, uint64_t height, uint64_t limit);
void AdmitPixelTotal(const char* format, const char* parts, uint64_t count, uint64_t pixels,
                     uint64_t passes, uint64_t limit);
void AdmitMemory(const char* format, const char* what, uint64_t bytes, uint64_t limit);
// A count of parts against a limit of its own (0: none): a JPEG's scans (Limit::kScans, "the
// scan limit"), a HEIF file's items (Limit::kItems, "the item limit"). `what` says more of the
// parts, or is empty: "(a grid of 19600 tiles)".
void AdmitCount(const char* format, Limit limit, uint64_t count, uint64_t most,
                const std::string& what = {});
// A decode refused more memory than `limit` part-way (libjxl's allocator): the same failure.
[[noreturn]] void RefuseMemory(const char* format, const char* what, uint64_t limit);
// The detail of that refusal, "needs more than the memory limit of 1 GiB", for libjpeg's own cap,
// whose failure is libjpeg's error.
std::string MemoryLimitDetail(uint64_t limit);

// Whether `bytes` begins with `magic`.
bool StartsWith(std::span<const uint8_t> bytes, std::span<const uint8_t> magic);

}  // namespace velbrin
