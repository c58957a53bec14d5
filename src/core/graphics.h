#pragma once
// Picture kinds, the format registry keyed by extension, the picture holder and the picture
// load test.

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "text.h"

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

// A JPEG picture: the file's bytes and what its header says. No pixel is decoded.
class TJPEGImage : public TGraphic {
public:
    void LoadFromBytes(std::span<const uint8_t> file) override;
    void LoadFromVector(std::vector<uint8_t> file) override;
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    bool Empty() const override { return bytes_.empty(); }
    const char* KindName() const override { return "TJPEGImage"; }
    bool Grayscale() const { return grayscale_; }
    bool ProgressiveEncoding() const { return progressive_; }
    std::span<const uint8_t> Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    int width_ = 0;
    int height_ = 0;
    bool grayscale_ = false;
    bool progressive_ = false;
};

// A device-independent bitmap read from a BMP file. Only what the load decides by is kept: the
// reader checks the pixel data with a cursor and never builds a pixel store, so memory does not
// depend on the width and height a header declares.
class TBitmap : public TGraphic {
public:
    // Reads a BMP file. An empty file makes an empty bitmap. Fails with EReadError when the file
    // header, the masks or the colour table are cut short, and with EInvalidGraphic "Bitmap
    // image is not valid" for a wrong signature or planes value, a header cut short or of an
    // unknown size, a header no bitmap can be made from, or run-length data that do not decode.
    void LoadFromBytes(std::span<const uint8_t> file) override;
    int Width() const override { return width_; }
    int Height() const override { return height_; }  // the number of rows, top-down or not
    bool Empty() const override { return width_ == 0 || height_ == 0; }
    const char* KindName() const override { return "TBitmap"; }
    int BitsPerPixel() const { return bitsPerPixel_; }
    uint32_t Compression() const { return compression_; }
    bool TopDown() const { return topDown_; }
    int ColourCount() const { return colourCount_; }
    // How many bytes after the colour table the reader took as pixel data: the header's image
    // size, or row size x rows when that is 0, and never more than the file holds.
    uint64_t PixelByteCount() const { return pixelByteCount_; }

private:
    int width_ = 0;
    int height_ = 0;
    bool topDown_ = false;
    int bitsPerPixel_ = 0;
    uint32_t compression_ = 0;
    int colourCount_ = 0;
    uint64_t pixelByteCount_ = 0;
};

// An icon file: its bytes, parsed no further than the 6-byte header.
class TIcon : public TGraphic {
public:
    // Keeps a copy of the file. Fails with EReadError when it is shorter than 6 bytes, and with
    // EInvalidGraphic "Icon image is not valid" when its type is neither 0 nor 1.
    void LoadFromBytes(std::span<const uint8_t> file) override;
    void LoadFromVector(std::vector<uint8_t> file) override;
    int Width() const override { return 0; }
    int Height() const override { return 0; }
    bool Empty() const override { return bytes_.empty(); }
    const char* KindName() const override { return "TIcon"; }
    std::span<const uint8_t> Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// An enhanced metafile, read from EMF bytes or converted from a placeable Windows metafile. The
// form is chosen by the content, never by the extension.
class TMetafile : public TGraphic {
public:
    // Reads an enhanced metafile (more than 100 bytes, a header record with the " EMF"
    // signature) or else a placeable Windows metafile. Fails with EReadError when an enhanced
    // metafile is shorter than its header or its declared size, and with EInvalidGraphic
    // "Metafile is not valid" for a placeable header that is short or has a wrong key or
    // checksum, or records the platform would refuse.
    void LoadFromBytes(std::span<const uint8_t> file) override;
    void LoadFromVector(std::vector<uint8_t> file) override;
    int Width() const override { return mmWidth_; }
    int Height() const override { return mmHeight_; }
    bool Empty() const override { return bytes_.empty(); }
    const char* KindName() const override { return "TMetafile"; }
    int MMWidth() const { return mmWidth_; }    // in 0.01 mm
    int MMHeight() const { return mmHeight_; }  // in 0.01 mm
    int Inch() const { return inch_; }          // units per inch of a placeable file, else 0
    bool Enhanced() const { return enhanced_; }
    // The metafile's bytes: the N declared bytes of an enhanced metafile, or the Windows
    // metafile that follows a placeable header.
    std::span<const uint8_t> Bytes() const { return bytes_; }

private:
    // What a successful read found: where the metafile's bytes lie in the file, and its sizes.
    struct Parsed {
        size_t offset = 0;
        size_t length = 0;
        int mmWidth = 0;
        int mmHeight = 0;
        int inch = 0;
        bool enhanced = true;
    };
    static Parsed Read(std::span<const uint8_t> file);
    void Keep(const Parsed& parsed, std::vector<uint8_t> bytes);

    std::vector<uint8_t> bytes_;
    int mmWidth_ = 0;
    int mmHeight_ = 0;
    int inch_ = 0;
    bool enhanced_ = true;
};

// One entry of the format registry.
struct FileFormat {
    std::string extension;  // lower case, without the dot
    std::string description;
    std::function<std::unique_ptr<TGraphic>()> create;
};

// The format registry: the four built-in formats, then whatever registers itself.
class FormatRegistry {
public:
    static FormatRegistry& Instance();
    void Register(FileFormat format);
    // The last entry whose extension equals ext byte for byte, or nullptr.
    const FileFormat* Find(const std::string& ext) const;
    const std::vector<FileFormat>& Entries() const { return entries_; }

private:
    FormatRegistry();
    std::vector<FileFormat> entries_;
};

// Adds "jpeg" and "jpg" to the registry, once; what start-up does before any window exists.
void RegisterJpegImageFormat();

// The extension of a file name: the text after its last ".", as it stands in the name; empty
// when there is no dot or a "/" follows the last one.
std::string ExtractFileExt(const std::string& name);

// The picture holder: at most one picture, the last that loaded. A failed load leaves it as it
// was.
class TPicture {
public:
    const TGraphic* Graphic() const { return graphic_.get(); }
    // The picture load test: chooses the reader by the extension of target.name, reads the file
    // at target.path and keeps the picture. Raises the reader's error on failure.
    void LoadFromFile(const TestTarget& target);
    // The same load on a file's content already in memory, as if it had been read from a file
    // called `name`: what the fuzz targets and tools without a file go through.
    void LoadFromBytes(const std::string& name, std::vector<uint8_t> file);

private:
    // Chooses the reader by the extension of name before `read` is asked for the bytes, so that
    // a name no reader takes never opens its file.
    void Load(const std::string& name, const std::function<std::vector<uint8_t>()>& read);

    std::unique_ptr<TGraphic> graphic_;
};

}  // namespace velbrin
