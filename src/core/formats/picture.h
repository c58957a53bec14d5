#pragma once
// The picture kinds' common base, the file a test reads, and the picture holder that chooses a
// reader by the file's extension.

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "base/platform.h"
#include "formats/format_settings.h"

namespace velbrin {

// A file handed to a test: the name the test decides by and reports (the scan's upper-case
// name), and the path that is opened (the name as the File list holds it). Names are bytes and
// letter case matters on Linux, so the file opened is always the listed one, never another file
// whose name differs only in case.
struct TestTarget {
    TestTarget(std::string name_) : name(name_), path(std::move(name_)) {}  // NOLINT: implicit
    TestTarget(std::string name_, std::string path_)
        : name(std::move(name_)), path(std::move(path_)) {}
    std::string name;
    std::string path;
};

// The base of every picture kind. A picture is read once, from a whole file.
class TGraphic {
public:
    virtual ~TGraphic() = default;
    // Reads the picture from the whole content of a file.
    virtual void LoadFromBytes(std::span<const uint8_t> file) = 0;
    // The same, for a kind that keeps the file's bytes and may take them without a copy.
    virtual void LoadFromVector(std::vector<uint8_t> file) { LoadFromBytes(file); }
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual bool Empty() const = 0;
    virtual const char* KindName() const = 0;
};

// A copy of bytes for a picture to keep; raises Error(message) when there is no memory for it.
template <typename Error>
std::vector<uint8_t> CopyBytes(std::span<const uint8_t> bytes, const char* message) {
    try {
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    } catch (const std::bad_alloc&) {
        throw Error(message);
    }
}

// A picture kind that keeps the bytes it was read from (or the part of them that is the
// picture), taking the file's own buffer when it is handed one.
class TKeptBytesGraphic : public TGraphic {
public:
    // Reads a copy of the file; no memory for the copy raises EStreamError.
    void LoadFromBytes(std::span<const uint8_t> file) override;
    void LoadFromVector(std::vector<uint8_t> file) override = 0;
    bool Empty() const override { return bytes_.empty(); }
    std::span<const uint8_t> Bytes() const { return bytes_; }
    // The bytes' buffer, given up for another file's read; the picture is empty afterwards.
    std::vector<uint8_t> TakeBytes() { return std::move(bytes_); }

protected:
    std::vector<uint8_t> bytes_;
};

// The extension of a file name: the text after its last ".", as it stands in the name; empty
// when there is no dot or a "/" follows the last one.
std::string ExtractFileExt(const std::string& name);

// The picture holder: at most one picture, the last that loaded. A failed load leaves it as it
// was.
class TPicture {
public:
    TPicture() = default;
    explicit TPicture(const FormatSettings& formats) : formats_(formats) {}
    TPicture(TPicture&&) noexcept = default;
    TPicture& operator=(TPicture&& other) noexcept;
    ~TPicture();
    const TGraphic* Graphic() const { return graphic_.get(); }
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
    // and holds it as long as it holds the picture.
    // The identity of the file the held picture was read from, at that read; unset when it came
    // from bytes in memory or when nothing is held.
    const platform::FileIdentity& Source() const { return source_; }

private:
    // Chooses the reader by the extension of name before `read` is asked for the bytes, so that
    // a name no reader takes never opens its file.
    void Load(const std::string& name, const std::function<std::vector<uint8_t>()>& read);

    // Gives the bytes a picture kept back to the budget, for another read.
    void GiveBackBytes(TGraphic* graphic) noexcept;

    FormatSettings formats_;
    DecodeBudget::Reservation held_;  // the held picture's file, in the budget
    std::unique_ptr<TGraphic> graphic_;
    platform::FileIdentity source_;
};

}  // namespace velbrin
