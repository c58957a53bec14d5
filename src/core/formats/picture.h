#pragma once
// The picture kinds' common base, the file a test reads, and what a picture holder holds.

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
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

// What a picture holder holds: at most one picture, the last that loaded, and the identity of
// the file it was read from (check/picture_holder.h loads it).
class THeldPicture {
public:
    const TGraphic* Graphic() const { return graphic_.get(); }
    // The identity of the file the held picture was read from, at that read; unset when it came
    // from bytes in memory or when nothing is held.
    const platform::FileIdentity& Source() const { return source_; }
    // The path that read was of, and the first two bytes it read as a little-endian word
    // (nothing when the file held fewer); empty and nothing when Source() is unset.
    const std::string& SourcePath() const { return sourcePath_; }
    std::optional<uint16_t> SourceHeaderWord() const { return sourceHeaderWord_; }

protected:
    std::unique_ptr<TGraphic> graphic_;
    platform::FileIdentity source_;
    std::string sourcePath_;
    std::optional<uint16_t> sourceHeaderWord_;
};

}  // namespace velbrin
