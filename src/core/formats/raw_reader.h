#pragma once
// The camera RAW reader of the content mode: a walk of the file's own structure, then LibRaw.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "formats/format_reader.h"
#include "formats/row_sink.h"

namespace velbrin {

// A camera RAW file: the TIFF-based kinds (DNG, CR2, NEF, ARW, PEF, SRW, and ORF and RW2 under
// their own signatures), Fujifilm's RAF and Canon's CR3.
//
// First the file's structure is walked through the checked cursor: every IFD, SubIFD and EXIF
// IFD with every out-of-line value, strip, tile and embedded preview of a TIFF-based file; the
// header's regions of a RAF; every box and every track chunk of a CR3. Cameras write the sensor
// data last, so any cut that removes referenced bytes fails here, the last byte's included. The
// embedded JPEG previews then go through the JPEG completeness test (and, under --strict, fail on
// libjpeg's damage warnings too); the JPEG tiles of a lossy DNG are decoded, and under --strict
// libjpeg's damage warnings about them, which LibRaw drops, fail the file too.
//
// Then LibRaw (libraw_r, opened when the first RAW file is read) reads the sensor data from the
// bytes in memory, in the calling thread alone, after the raw picture's size has been checked
// against the pixel cap and its memory against the decode budget. Any non-zero return, any data
// error LibRaw counts and any call of its data-error callback fails the file: LibRaw's unpack
// itself returns success on data it filled with zeros. Failures raise EInvalidGraphic "RAW
// image is not valid" with what was wrong as the detail; a file whose structure is sound but
// whose camera LibRaw does not know raises ENotChecked "RAW image is not checked": it was not
// read, so it is never called damaged.
// What a RAW file's embedded JPEGs are put through. The JPEG layer, above this one, supplies it
// (jpeg/embedded_jpeg.h) and the registry hands it over. A preview gets the JPEG completeness
// test, a lossy DNG's tile a whole decode (before LibRaw's: LibRaw 0.20 leaks libjpeg's
// decompressor on a tile libjpeg rejects part-way); when `strict`, libjpeg's damage warnings fail
// either. Returns what was wrong, in words, or nothing for a sound JPEG. `memoryLimit` is the
// most libjpeg may hold.
enum class EmbeddedJpeg { kPreview, kLossyTile };
using EmbeddedJpegTest = std::optional<std::string> (*)(std::span<const uint8_t> jpeg,
                                                        EmbeddedJpeg kind, bool strict,
                                                        uint64_t memoryLimit);

class TRawImage : public TFormatReader {
public:
    TRawImage(const FormatSettings& settings, EmbeddedJpegTest jpegTest)
        : TFormatReader(settings), jpegTest_(jpegTest) {}
    void LoadFromBytes(std::span<const uint8_t> file) override;
    const char* KindName() const override { return "TRawImage"; }
    // The embedded JPEG previews the last load tested.
    int PreviewsTested() const { return previews_; }

private:
    EmbeddedJpegTest jpegTest_;
    int previews_ = 0;
};

// The content sniffer: the signatures of CR2, ORF, RW2, RAF and CR3, and a TIFF header whose
// first directory (or one of its SubIFDs) says camera data: a DNG version, colour-filter-array
// or linear raw photometry, or a camera maker's own compression.
bool SniffRaw(std::span<const uint8_t> file);

// Decodes the sensor data as LibRaw unpacks it into `sink` (formats/row_sink.h), a block of 2 x 2
// sensor pixels (3 x 3 for X-Trans) a pixel, within the scan's decode budget; the damage is
// below the last row with any light, where LibRaw filled a cut file's missing data with zeros.
DecodedRows DecodeRawRows(std::span<const uint8_t> file, RowSink& sink,
                          const FormatSettings& settings);

// The row's create function, given the JPEG layer's test.
std::unique_ptr<TGraphic> CreateRawReader(const FormatSettings& settings,
                                          EmbeddedJpegTest jpegTest);

// What unpacking a raw picture of `pixels` sensor pixels is reckoned to take, in bytes: what the
// reader reserves of the scan's decode budget.
uint64_t RawDecodeBytes(uint64_t pixels);

}  // namespace velbrin
