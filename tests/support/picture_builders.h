#pragma once
// Builds BMP, EMF and placeable WMF files byte by byte, for fixtures made in the test. Each
// builder starts from a small valid file; every field can be set to anything, sound or not.

#include <cstdint>
#include <optional>
#include <vector>

namespace velbrin::testing {

using Bytes = std::vector<uint8_t>;

// Little-endian writers shared by the builders and by tests that patch bytes.
void PutU16(Bytes& out, uint16_t v);
void PutU32(Bytes& out, uint32_t v);
void SetU16(Bytes& out, size_t at, uint16_t v);
void SetU32(Bytes& out, size_t at, uint32_t v);
// The first length bytes.
Bytes Cut(Bytes bytes, size_t length);

// A BMP file. By default a 2 x 2 bitmap at 1 bit per pixel with a 40-byte info header, its
// 2-entry colour table and two full rows of pixel bytes.
class BmpBuilder {
public:
    BmpBuilder& signature(uint8_t first, uint8_t second);
    // 12 makes a core header (16-bit width and height); any other size writes the 40 standard
    // bytes and then zeros, or the masks first when bit fields are asked for and the size holds
    // them.
    BmpBuilder& headerSize(uint32_t size);
    BmpBuilder& width(int32_t v);
    BmpBuilder& height(int32_t v);
    BmpBuilder& planes(uint16_t v);
    BmpBuilder& bitsPerPixel(uint16_t v);
    BmpBuilder& compression(uint32_t v);
    BmpBuilder& imageSize(uint32_t v);
    BmpBuilder& coloursUsed(uint32_t v);
    BmpBuilder& fileSizeField(uint32_t v);
    BmpBuilder& pixelOffsetField(uint32_t v);
    // Whether the 12 mask bytes follow a 40-byte header (by default: when the compression is
    // bit fields).
    BmpBuilder& masksAfterHeader(bool write);
    // How many colour-table entries are written (by default: as many as the header calls for).
    BmpBuilder& colourEntries(uint32_t n);
    // The bytes after the colour table (by default: row size x |height| bytes, or none when
    // that is above 1 MiB).
    BmpBuilder& pixels(Bytes bytes);

    Bytes build() const;

private:
    uint8_t sig_[2] = {'B', 'M'};
    uint32_t headerSize_ = 40;
    int32_t width_ = 2;
    int32_t height_ = 2;
    uint16_t planes_ = 1;
    uint16_t bpp_ = 1;
    uint32_t compression_ = 0;
    uint32_t imageSize_ = 0;
    uint32_t coloursUsed_ = 0;
    std::optional<uint32_t> fileSizeField_;
    std::optional<uint32_t> pixelOffsetField_;
    std::optional<bool> masksAfterHeader_;
    std::optional<uint32_t> colourEntries_;
    std::optional<Bytes> pixels_;
};

// An enhanced metafile: a 108-byte header record, any records added, and an end-of-file record.
// The total size in the header is the real one unless set.
class EmfBuilder {
public:
    EmfBuilder& frame(int32_t left, int32_t top, int32_t right, int32_t bottom);
    // The header record's size: its fields are cut short or padded with zeros to it (never
    // below the 52 bytes that hold the total size).
    EmfBuilder& headerRecordSize(uint32_t size);
    EmfBuilder& signature(uint32_t v);
    EmfBuilder& declaredSize(uint32_t n);
    // A record of this type with these parameter bytes (padded to 4); size overrides the size
    // field written for it.
    EmfBuilder& record(uint32_t type, Bytes params = {}, std::optional<uint32_t> size = {});
    EmfBuilder& withoutEof();
    EmfBuilder& trailing(Bytes bytes);  // after the end-of-file record, outside the total size

    Bytes build() const;

private:
    int32_t frame_[4] = {0, 0, 2000, 1000};
    uint32_t headerRecordSize_ = 108;
    uint32_t signature_ = 0x464D4520;
    std::optional<uint32_t> declaredSize_;
    Bytes records_;
    bool eof_ = true;
    Bytes trailing_;
};

// A placeable Windows metafile: the 22-byte placeable header (checksum computed unless set),
// the 18-byte metafile header, any records added, and the end record.
class WmfBuilder {
public:
    WmfBuilder& withoutPlaceableHeader();
    WmfBuilder& key(uint32_t v);
    WmfBuilder& bounds(int16_t left, int16_t top, int16_t right, int16_t bottom);
    WmfBuilder& unitsPerInch(uint16_t v);
    WmfBuilder& checksum(uint16_t v);
    WmfBuilder& metaType(uint16_t v);
    WmfBuilder& metaHeaderWords(uint16_t v);
    WmfBuilder& metaVersion(uint16_t v);
    // A record with this function and these 16-bit parameters; words overrides its size field.
    WmfBuilder& record(uint16_t function, std::vector<uint16_t> params = {},
                       std::optional<uint32_t> words = {});
    WmfBuilder& withoutEnd();

    Bytes build() const;

private:
    bool placeable_ = true;
    uint32_t key_ = 0x9AC6CDD7;
    int16_t bounds_[4] = {0, 0, 1000, 500};
    uint16_t inch_ = 1000;
    std::optional<uint16_t> checksum_;
    uint16_t metaType_ = 1;
    uint16_t metaHeaderWords_ = 9;
    uint16_t metaVersion_ = 0x0300;
    Bytes records_;
    uint32_t maxRecordWords_ = 3;
    bool end_ = true;
};

}  // namespace velbrin::testing
