#pragma once
// What a reader of the --formats modes is handed and what it may use: the settings the scan
// passes down, the base class that keeps a picture's size and enforces the pixel cap, and the
// one way a reader reports damage. A reader of this kind checks the whole file in LoadFromBytes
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
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    bool Empty() const override { return width_ == 0 || height_ == 0; }

protected:
    const FormatSettings& Settings() const { return settings_; }
    // Records the picture's size, once the header is read and before any of its data is decoded:
    // a picture (or a frame, a page) of more pixels than the cap fails here with
    // EInvalidGraphic "<format> image exceeds the pixel limit", its detail naming the cap.
    void SetSize(const char* format, uint64_t width, uint64_t height);
    // The cap check alone, for a frame or a page after the first.
    void CheckPixelCount(const char* format, uint64_t width, uint64_t height) const;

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

// Whether `bytes` begins with `magic`.
bool StartsWith(std::span<const uint8_t> bytes, std::span<const uint8_t> magic);

}  // namespace velbrin
