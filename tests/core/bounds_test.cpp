// Small hostile files that declare far more work or memory than their bytes: each fails before
// the work, with the limit it met, and a huge limit admits small pictures without wrapping.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "check/scan.h"
#include "formats/decode_budget.h"
#include "formats/format_settings.h"
#include "formats/heif_reader.h"
#include "formats/tiff_reader.h"
#include "formats/webp_reader.h"
#include "jpeg/jpeg_complete.h"
#include "jpeg/jpeg_settings.h"
#include "support/jpeg_builder.h"
#include "support/picture_builders.h"
#include "support/webp_tiff_builders.h"

namespace velbrin {
namespace {

using testing::Bytes;
using testing::MakeWebP;
using testing::WebPKind;

struct Outcome {
    bool passed = true;
    std::string message;
    std::string detail;
    Limit limit = Limit::kNone;
};

using Create = std::unique_ptr<TGraphic> (*)(const FormatSettings&);

Outcome Load(Create create, const Bytes& bytes, const FormatSettings& settings) {
    try {
        create(settings)->LoadFromBytes(bytes);
        return {};
    } catch (const EVelbrinError& e) {
        return {false, e.what(), e.Detail(), e.LimitMet()};
    }
}

FormatSettings StrictWithin(uint64_t budget, uint64_t maxPixels = kDefaultMaxPixels) {
    FormatSettings settings;
    settings.strict = true;
    settings.maxPixels = maxPixels;
    settings.budget = std::make_shared<DecodeBudget>(budget);
    return settings;
}

constexpr uint64_t k64MiB = uint64_t{64} << 20;

void PutU24le(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
    b[at + 2] = static_cast<uint8_t>(v >> 16);
}

// A lossless still whose header declares width x height (its data are an 8 x 8 picture's).
Bytes LosslessDeclaring(uint32_t width, uint32_t height) {
    Bytes still = MakeWebP({8, 8, WebPKind::kLossless, 1});
    // RIFF header (12), "VP8L" and its size (8), the signature byte: then 14 + 14 bits of size.
    constexpr size_t kBits = 21;
    uint32_t bits = still[kBits] | (still[kBits + 1] << 8) | (still[kBits + 2] << 16) |
                    (static_cast<uint32_t>(still[kBits + 3]) << 24);
    bits = (bits & 0xF0000000u) | (width - 1) | ((height - 1) << 14);
    for (int i = 0; i < 4; ++i) still[kBits + i] = static_cast<uint8_t>(bits >> (8 * i));
    return still;
}

TEST(BoundsTest, WebPStillDeclaringAHugeCanvasFailsBeforeItsStrictDecode) {
    const Bytes still = LosslessDeclaring(16383, 16383);
    const Outcome strict = Load(CreateWebPReader, still, StrictWithin(k64MiB));
    EXPECT_EQ(strict.message, "WebP image exceeds the memory limit");
    EXPECT_EQ(strict.detail, "decoding needs about 3 GiB, more than the memory limit of 64 MiB");
    EXPECT_EQ(strict.limit, Limit::kMemory);
    // Without --strict nothing is decoded, and the header alone is within the pixel limit.
    FormatSettings plain = StrictWithin(k64MiB);
    plain.strict = false;
    EXPECT_TRUE(Load(CreateWebPReader, still, plain).passed);
}

TEST(BoundsTest, WebPAnimationOnAHugeCanvasFailsBeforeItsFrames) {
    // Sixteen 8 x 8 frames on a canvas declared 16383 x 16383: each frame would touch it all.
    Bytes animation = MakeWebP({8, 8, WebPKind::kLossless, 16});
    // RIFF header (12), "VP8X" and its size (8), flags and reserved (4): then the canvas.
    PutU24le(animation, 24, 16383 - 1);
    PutU24le(animation, 27, 16383 - 1);
    const Outcome small = Load(CreateWebPReader, animation, StrictWithin(k64MiB));
    EXPECT_EQ(small.message, "WebP image exceeds the memory limit");
    EXPECT_EQ(small.limit, Limit::kMemory);
    // With memory enough for the canvas, the frames' canvases together exceed the pixel limit.
    const Outcome roomy = Load(CreateWebPReader, animation, StrictWithin(uint64_t{8} << 30));
    EXPECT_EQ(roomy.message, "WebP image exceeds the pixel limit");
    EXPECT_EQ(roomy.detail,
              "16 frames of 4294443024 pixels in all, more than the pixel limit of 1073741824");
    EXPECT_EQ(roomy.limit, Limit::kPixels);
}

TEST(BoundsTest, AHugePixelLimitAdmitsSmallPicturesWithoutWrapping) {
    // 2^60: sixteen times it, or four, wraps a 64-bit product.
    const uint64_t huge = uint64_t{1} << 60;
    FormatSettings settings;
    settings.maxPixels = huge;
    settings.strict = true;
    const Bytes tiff = testing::MakeTiff({16, 12});
    EXPECT_TRUE(Load(CreateTiffReader, tiff, settings).passed);
    const Bytes webp = MakeWebP({8, 8, WebPKind::kLossless, 3});
    EXPECT_TRUE(Load(CreateWebPReader, webp, settings).passed);
    settings.maxPixels = UINT64_MAX;
    EXPECT_TRUE(Load(CreateTiffReader, tiff, settings).passed);
    EXPECT_TRUE(Load(CreateWebPReader, webp, settings).passed);
}

// A progressive picture whose last scan is repeated until it has `scans` scans in all.
Bytes WithScans(size_t scans) {
    Bytes jpeg = testing::NoisyJpeg(16, 16, true);
    size_t last = 0;
    size_t count = 0;
    for (size_t at = testing::FindMarker(jpeg, 0xDA); at != std::string::npos && at < jpeg.size();
         at = testing::FindMarker(jpeg, 0xDA, at + 2)) {
        last = at;
        ++count;
    }
    const size_t end = jpeg.size() - 2;  // FF D9
    const Bytes scan(jpeg.begin() + static_cast<long>(last), jpeg.begin() + static_cast<long>(end));
    Bytes more;
    for (size_t i = count; i < scans; ++i) more.insert(more.end(), scan.begin(), scan.end());
    jpeg.insert(jpeg.begin() + static_cast<long>(end), more.begin(), more.end());
    return jpeg;
}

TEST(BoundsTest, AProgressiveJpegOfThousandsOfScansFailsBeforeAnyDecode) {
    DecodeLimits limits;
    limits.maxScans = kDefaultMaxScans;
    for (const size_t scans : {size_t{3000}, size_t{20000}}) {
        try {
            JpegBytesLookComplete(WithScans(scans), 16, 16, limits);
            ADD_FAILURE() << scans << " scans passed";
        } catch (const EInvalidGraphic& e) {
            EXPECT_STREQ(e.what(), "JPEG image exceeds the scan limit");
            EXPECT_EQ(e.Detail(),
                      std::to_string(scans) + " scans, more than the scan limit of 500");
            EXPECT_EQ(e.LimitMet(), Limit::kScans);
        }
    }
    // At the limit the picture is decoded as always; without one (the window's rules), too.
    EXPECT_TRUE(JpegBytesLookComplete(WithScans(500), 16, 16, limits));
    EXPECT_TRUE(JpegBytesLookComplete(WithScans(501), 16, 16, DecodeLimits{}));
}

TEST(BoundsTest, AProgressiveJpegsDecodeHoldsItsCoefficientsFromTheBudget) {
    FileTestSettings settings;
    settings.formats.budget = std::make_shared<DecodeBudget>(uint64_t{1} << 30);
    const Bytes progressive = testing::NoisyJpeg(64, 48, true);
    EXPECT_TRUE(TestFileContent("p.jpg", progressive, settings).good);
    EXPECT_EQ(settings.formats.budget->PeakInUse(), 64u * 48 * 6);
    // Afterwards the budget holds only the buffer of the file's bytes, kept for the next file.
    EXPECT_EQ(settings.formats.budget->InUse(), progressive.size());
    // A picture of one scan streams: nothing more than its bytes is held for it.
    settings.formats.budget = std::make_shared<DecodeBudget>(uint64_t{1} << 30);
    const Bytes baseline = testing::NoisyJpeg(64, 48, false);
    EXPECT_TRUE(TestFileContent("b.jpg", baseline, settings).good);
    EXPECT_EQ(settings.formats.budget->PeakInUse(), baseline.size());
}

// ---- an ISO base media file made box by box

void PutU32be(Bytes& b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}
void PutU16be(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
Bytes Box(const std::string& type, const Bytes& payload, bool full = false) {
    Bytes box;
    PutU32be(box, static_cast<uint32_t>(8 + (full ? 4 : 0) + payload.size()));
    box.insert(box.end(), type.begin(), type.end());
    if (full) PutU32be(box, 0);  // version 0, no flags
    box.insert(box.end(), payload.begin(), payload.end());
    return box;
}
Bytes Join(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A HEIC whose primary image is a grid of `tiles` HEVC tiles, with no data at all: its item table
// alone (ftyp, and a meta box of hdlr, pitm, iinf, iref, then `freeBoxes` empty free boxes).
Bytes HeicGridOf(uint32_t tiles, int freeBoxes = 0) {
    const Bytes ftyp = Box(
        "ftyp", Join({{'h', 'e', 'i', 'c', 0, 0, 0, 0}, {'m', 'i', 'f', '1', 'h', 'e', 'i', 'c'}}));
    Bytes handler = {0, 0, 0, 0, 'p', 'i', 'c', 't'};
    handler.resize(handler.size() + 13);  // reserved, and an empty name
    Bytes pitm;
    PutU16be(pitm, 1);
    Bytes infos;
    PutU16be(infos, tiles + 1);
    Bytes refs;
    PutU16be(refs, 1);
    PutU16be(refs, tiles);
    for (uint32_t id = 1; id <= tiles + 1; ++id) {
        Bytes infe = {2, 0, 0, 0};  // version 2
        PutU16be(infe, id);
        PutU16be(infe, 0);
        const std::string type = id == 1 ? "grid" : "hvc1";
        infe.insert(infe.end(), type.begin(), type.end());
        infe.push_back(0);
        const Bytes entry = Box("infe", infe);
        infos.insert(infos.end(), entry.begin(), entry.end());
        if (id > 1) PutU16be(refs, id);
    }
    Bytes children = Join({Box("hdlr", handler, true), Box("pitm", pitm, true),
                           Box("iinf", infos, true), Box("iref", Box("dimg", refs), true)});
    const Bytes free = Box("free", {});
    for (int i = 0; i < freeBoxes; ++i) children.insert(children.end(), free.begin(), free.end());
    const Bytes meta = Box("meta", children, true);
    return Join({ftyp, meta});
}

TEST(BoundsTest, AHeifGridOfTensOfThousandsOfTilesFailsBeforeLibheifReadsIt) {
    for (const uint32_t tiles : {19600u, 65280u}) {
        const Outcome grid = Load(CreateHeifReader, HeicGridOf(tiles), FormatSettings{});
        EXPECT_EQ(grid.message, "HEIF image exceeds the item limit");
        EXPECT_EQ(grid.detail, std::to_string(tiles + 1) + " items (a grid of " +
                                   std::to_string(tiles) + " tiles), more than the item limit " +
                                   "of 4096");
        EXPECT_EQ(grid.limit, Limit::kItems);
    }
    // Under the limit the same table goes on to libheif, which finds the tiles' data missing.
    const Outcome small = Load(CreateHeifReader, HeicGridOf(48), FormatSettings{});
    EXPECT_FALSE(small.passed);
    EXPECT_EQ(small.message, "HEIF image is not valid");
    // libheif takes no box of more than 20,000 children and then says the meta box is missing:
    // our reading, which found it, says what it holds.
    const Outcome crowded = Load(CreateHeifReader, HeicGridOf(2, 25000), FormatSettings{});
    EXPECT_EQ(crowded.message, "HEIF image is not valid");
    EXPECT_EQ(crowded.detail,
              "HEIF: libheif cannot read the meta box, which holds 3 items (it "
              "says: Invalid input: no meta box)");
}

}  // namespace
}  // namespace velbrin
