#pragma once
// The picture holder and the picture load test: the reader chosen by the file's extension, or in
// the content mode by its content, through the format registry.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "formats/format_settings.h"
#include "formats/picture.h"

namespace velbrin {

// The picture holder: at most one picture, the last that loaded. A failed load leaves it as it
// was.
class TPicture : public THeldPicture {
public:
    TPicture() = default;
    explicit TPicture(const FormatSettings& formats) : formats_(formats) {}
    TPicture(TPicture&&) noexcept = default;
    TPicture& operator=(TPicture&& other) noexcept;
    ~TPicture();
    // The formats the holder reads: by default the built-in formats, chosen by extension.
    const FormatSettings& Formats() const { return formats_; }
    void SetFormats(const FormatSettings& formats) { formats_ = formats; }
    // Whether the held picture is a JPEG (whatever the name of its file).
    bool HoldsJpeg() const;
    // The picture load test: chooses the reader by the extension of target.name, reads the file
    // at target.path and keeps the picture. Raises the reader's error on failure. In the content
    // mode (Formats().ByContent()) the extension must be one of a format on, else the same
    // "Unknown picture file extension" error; the file's content then chooses the reader among
    // the formats on, and a content no format on recognises goes to the extension's reader.
    void LoadFromFile(const TestTarget& target);
    // The same load on a file's content already in memory, as if it had been read from a file
    // called `name`: what the fuzz targets and tools without a file go through.
    void LoadFromBytes(const std::string& name, std::vector<uint8_t> file);
    // With a memory budget (Formats().budget), a file's bytes are admitted before they are read:
    // the holder reserves the file's size, waiting while the scan's other workers hold the rest,
    // and holds it as long as it holds the picture; the bytes' buffer then goes back to the
    // budget, for another read.
    // Shown the whole of every file's bytes that a load reads, before its reader takes them
    // (whether the reader then takes them or not). Optional.
    void SetFileInspector(std::function<void(std::span<const uint8_t>)> inspector) {
        inspector_ = std::move(inspector);
    }
    // For a file the holder would read where it lies (TIFF), which the inspector is then never
    // shown: whether the inspector has nothing to find in it, told from the file open for
    // reading. Without it, or when it says no, such a file is read whole and shown. Optional.
    void SetWhereItLiesInspector(std::function<bool(const platform::OpenedFile&)> nothingToFind) {
        nothingToFind_ = std::move(nothingToFind);
    }

private:
    // Chooses the reader by the extension of name before `read` is asked for the bytes, so that
    // a name no reader takes never opens its file.
    void Load(const std::string& name, const std::function<std::vector<uint8_t>()>& read);
    // In the content mode with a memory budget, a file larger than the whole budget whose reader
    // can read it where it lies (TIFF) is read so, piece by piece, instead of whole and alone;
    // and so is a file of a format read where it lies of any size but the smallest
    // (ContentFormat::readWhereItLies), unless the inspector has to see it whole. False when it
    // is not such a file: Load then reads it.
    bool LoadWhereItLies(const TestTarget& target);
    // Gives the bytes a picture kept back to the budget, for another read.
    void GiveBackBytes(TGraphic* graphic) noexcept;

    FormatSettings formats_;
    DecodeBudget::Reservation held_;  // the held picture's file, in the budget
    std::function<void(std::span<const uint8_t>)> inspector_;
    std::function<bool(const platform::OpenedFile&)> nothingToFind_;
};

}  // namespace velbrin
