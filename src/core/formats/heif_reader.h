#pragma once
// The HEIF (HEIC) and AVIF reader of the content mode, through libheif.

#include <cstdint>
#include <memory>
#include <span>

#include "formats/format_reader.h"
#include "formats/heif_items.h"
#include "formats/row_sink.h"

namespace velbrin {

// The decoder a HEIF or AVIF picture's data go to in libheif: HEVC to libde265, AV1 to aom.
enum class HeifDecoder { kLibde265, kAom };
// How a picture's chroma is sampled, as far as the memory of its decode goes: at half the
// resolution both ways (4:2:0) or not at all (monochrome), or otherwise.
enum class HeifChroma { kSubsampled, kFull };

// A HEIF or AVIF file (the brands of its ftyp box say which). The check: libheif parses the
// container, which fails when any item's data lie outside the file; every top-level image has
// its data and every tile of a grid exists and lies inside the file; no top-level image exceeds
// the pixel cap. With strict, the primary image (every tile of a grid) is also decoded and any
// decoder error fails the file. Failures raise EInvalidGraphic "HEIF image is not valid" (or
// "AVIF ...") with what was wrong as the detail: "HEIF: tile 12 of 48 lies past the end of the
// file".
class THeifImage : public TFormatReader {
public:
    explicit THeifImage(const FormatSettings& settings) : THeifImage(settings, HeifBrand::kHeif) {}
    void LoadFromBytes(std::span<const uint8_t> file) override;
    const char* KindName() const override { return "THeifImage"; }

protected:
    THeifImage(const FormatSettings& settings, HeifBrand brand)
        : TFormatReader(settings), brand_(brand) {}

private:
    const char* Format() const { return brand_ == HeifBrand::kAvif ? "AVIF" : "HEIF"; }
    HeifBrand brand_;
};

// An AVIF file: the same check, in AVIF's name.
class TAvifImage : public THeifImage {
public:
    explicit TAvifImage(const FormatSettings& settings) : THeifImage(settings, HeifBrand::kAvif) {}
    const char* KindName() const override { return "TAvifImage"; }
};

// The content sniffers of the two rows: a first box "ftyp" whose brands say HEIF, or AVIF.
bool LooksLikeHeif(std::span<const uint8_t> file);
bool LooksLikeAvif(std::span<const uint8_t> file);

// The rows' create functions.
std::unique_ptr<TGraphic> CreateHeifReader(const FormatSettings& settings);
std::unique_ptr<TGraphic> CreateAvifReader(const FormatSettings& settings);

// Decodes the primary image (every tile of a grid) into `sink` (formats/row_sink.h) as red, green
// and blue, within the scan's decode budget; nothing when libheif cannot decode it.
DecodedRows DecodeHeifRows(std::span<const uint8_t> file, RowSink& sink,
                           const FormatSettings& settings);

// What decoding a HEIF or AVIF picture of `pixels` pixels with samples of `bitsPerSample` bits
// (0 when unknown, reckoned as deep) and chroma sampled as `chroma` is reckoned to take in
// `decoder`, in bytes: what --strict reserves of the scan's decode budget.
uint64_t HeifDecodeBytes(uint64_t pixels, HeifDecoder decoder, int bitsPerSample,
                         HeifChroma chroma);

}  // namespace velbrin
