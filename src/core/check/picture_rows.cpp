#include "check/picture_rows.h"

#include <exception>

#include "formats/bitmap_reader.h"
#include "formats/gif_reader.h"
#include "formats/heif_reader.h"
#include "formats/icon_reader.h"
#include "formats/jp2_reader.h"
#include "formats/jxl_reader.h"
#include "formats/png_reader.h"
#include "formats/raw_reader.h"
#include "formats/tiff_reader.h"
#include "formats/webp_reader.h"
#include "jpeg/jpeg_reader.h"
#include "jpeg/jpeg_rows.h"

namespace velbrin {

namespace {

// One kind's row decoder, asked when its sniffer recognises the content.
struct RowDecoder {
    bool (*sniff)(std::span<const uint8_t> content);
    DecodedRows (*decode)(std::span<const uint8_t> content, RowSink& sink,
                          const FormatSettings& formats);
};

constexpr RowDecoder kRowDecoders[] = {
    {SniffPng, DecodePngRows},
    {SniffGif, DecodeGifRows},
    {SniffBitmap, DecodeBitmapRows},
    {SniffIcon, DecodeIconRows},
    {SniffWebP, DecodeWebPRows},
    {SniffRaw, DecodeRawRows},  // before TIFF: most RAW files are TIFF files too
    {SniffTiff, DecodeTiffRows},
    {[](std::span<const uint8_t> content) {
         const HeifBrand brand = SniffHeifBrand(content);
         return brand == HeifBrand::kHeif || brand == HeifBrand::kAvif;
     },
     DecodeHeifRows},
    {LooksLikeJxl, DecodeJxlRows},
    {SniffJp2, DecodeJp2Rows},
};

// Notes whether the decoder began, for a decode that ends in an exception.
class BeganSink final : public RowSink {
public:
    explicit BeganSink(RowSink& sink) : sink_(sink) {}
    bool Begin(uint32_t width, uint32_t height) noexcept override {
        began_ = sink_.Begin(width, height);
        return began_;
    }
    void Pixels(uint32_t y, uint32_t x, uint32_t step, int channels,
                std::span<const uint8_t> samples) noexcept override {
        sink_.Pixels(y, x, step, channels, samples);
    }
    uint32_t WantedSide() const noexcept override { return sink_.WantedSide(); }
    bool Began() const { return began_; }

private:
    RowSink& sink_;
    bool began_ = false;
};

}  // namespace

DecodedRows DecodePictureRows(std::span<const uint8_t> content, RowSink& sink,
                              const DecodeLimits& limits, const FormatSettings& formats) {
    if (SniffJpeg(content)) return DecodeJpegRows(content, sink, limits);
    BeganSink began(sink);
    try {
        for (const RowDecoder& decoder : kRowDecoders) {
            if (decoder.sniff(content)) return decoder.decode(content, began, formats);
        }
    } catch (const std::exception&) {
        // What the decoder did not get to say: where the damage lies. Nothing is known intact.
        DecodedRows decoded;
        decoded.began = began.Began();
        if (decoded.began) decoded.damage = IntactPart{0, 1};
        return decoded;
    }
    return {};
}

}  // namespace velbrin
