// The WebP reader. It walks the RIFF container in the file's own order (RIFF header, then each
// chunk: VP8X, ICCP, ANIM, ANMF with its frame's chunks, ALPH, VP8 or VP8L, metadata) and checks
// every size against the bytes that are there, then asks libwebp's parser and demuxer, and with
// strict limits libwebp's decoders. libwebp reports by status codes and calls nothing back, so
// its wall is a few noexcept functions that hand the status over; the throwing is done here.

#include "formats/webp_reader.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "formats/byte_reader.h"
#include "formats/decode_budget.h"

namespace velbrin {

namespace {

constexpr size_t kRiffHeaderSize = 12;  // "RIFF", size, "WEBP"
constexpr size_t kChunkHeaderSize = 8;  // fourcc, size
constexpr size_t kVp8xSize = 10;
constexpr size_t kAnimSize = 6;
constexpr size_t kAnmfHeaderSize = 16;
constexpr size_t kVp8FrameHeaderSize = 10;  // frame tag, start code, width, height
constexpr size_t kVp8lHeaderSize = 5;       // signature, 32 bits of size, alpha and version
constexpr uint8_t kVp8lSignature = 0x2F;
constexpr uint8_t kVp8StartCode[3] = {0x9D, 0x01, 0x2A};
constexpr uint8_t kVp8xAnimationFlag = 0x02;
constexpr int kMaxVp8Profile = 3;
constexpr int kAlphaNoCompression = 0;
constexpr int kAlphaLossless = 1;
constexpr int kMaxAlphaPreprocessing = 1;
// The largest RIFF payload libwebp takes.
constexpr uint64_t kMaxRiffPayload = ~0u - kChunkHeaderSize - 1;
// Strict decoding of an animation touches the whole canvas once a frame, however small the frame
// and the file: the frames' canvases together stay within the pixel limit, which bounds its time.
constexpr uint64_t kAnimationCanvasPasses = 1;
// What a strict decode holds a pixel (of the picture, or of an animation's canvas): the RGBA
// output, and libwebp's own planes (a lossless picture's ARGB rows and caches, an animation's
// previous canvas); about 8 bytes a pixel measured on Debian 12's libwebp 1.2.4, with room.
constexpr uint64_t kDecodeBytesPerPixel = 12;
constexpr uint64_t kDecodeBase = uint64_t{1} << 20;

constexpr const char* kFormat = "WebP";

[[noreturn]] void Fail(const std::string& detail, std::optional<IntactPart> intact = {}) {
    ThrowInvalidPicture(kFormat, "WebP: " + detail, intact);
}

uint64_t DecodeBytes(uint64_t width, uint64_t height) {
    return SaturatingProduct(SaturatingProduct(width, height), kDecodeBytesPerPixel) + kDecodeBase;
}

std::string Num(uint64_t n) { return std::to_string(n); }

// A chunk's fourcc as text: "VP8 " shows as VP8; a byte that is not printable as \xNN.
std::string FourccText(std::span<const uint8_t> fourcc) {
    std::string text;
    for (uint8_t c : fourcc) {
        if (c >= 0x21 && c < 0x7F) {
            text += static_cast<char>(c);
        } else if (c == ' ') {
            text += ' ';
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            text += hex;
        }
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

bool IsFourcc(std::span<const uint8_t> fourcc, const char* name) {
    return std::equal(fourcc.begin(), fourcc.end(), name, name + 4,
                      [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
}

struct Chunk {
    std::span<const uint8_t> fourcc;
    uint64_t offset = 0;  // of the chunk header in the file
    std::span<const uint8_t> payload;
    std::string Name() const {
        return "the " + FourccText(fourcc) + " chunk at byte " + Num(offset);
    }
};

// A chunk whose payload runs past the bytes at hand.
struct CutChunk {
    Chunk chunk;
    uint64_t declared = 0;  // its payload size with the padding byte
};

struct ChunkList {
    std::vector<Chunk> chunks;
    std::optional<CutChunk> cut;  // the last chunk, when the bytes end inside it
    uint64_t strayBytes = 0;      // bytes at the end too few for a chunk header
};

// The chunks of `body` (which starts at byte `base` of the file), each padded to an even size.
ChunkList WalkChunks(std::span<const uint8_t> body, uint64_t base) {
    ChunkList list;
    ByteReader reader(body);
    while (reader.remaining() > 0) {
        const uint64_t offset = base + reader.position();
        if (reader.remaining() < kChunkHeaderSize) {
            list.strayBytes = reader.remaining();
            break;
        }
        Chunk chunk;
        chunk.fourcc = reader.readExact(4);
        chunk.offset = offset;
        const uint64_t size = reader.u32le();
        const uint64_t padded = size + (size & 1);
        if (padded > reader.remaining()) {
            chunk.payload = reader.rest();
            list.cut = CutChunk{chunk, padded};
            break;
        }
        chunk.payload = reader.readExact(static_cast<size_t>(size));
        reader.skip(static_cast<size_t>(padded - size));
        list.chunks.push_back(chunk);
    }
    return list;
}

// A frame's picture: the VP8 or VP8L chunk, and the ALPH chunk before a VP8 one.
struct Bitstream {
    uint32_t width = 0;
    uint32_t height = 0;
    bool lossless = false;
};

Bitstream CheckVp8(const Chunk& chunk) {
    auto p = chunk.payload;
    if (p.size() < kVp8FrameHeaderSize) {
        Fail(chunk.Name() + " holds " + Num(p.size()) + " bytes, too few for a frame header");
    }
    ByteReader reader(p);
    const uint32_t tag = reader.u24le();
    const bool keyFrame = (tag & 1) == 0;
    const int profile = static_cast<int>((tag >> 1) & 7);
    const bool shown = ((tag >> 4) & 1) != 0;
    const uint64_t firstPartition = tag >> 5;
    if (!keyFrame) Fail(chunk.Name() + " does not hold a key frame");
    if (profile > kMaxVp8Profile) Fail(chunk.Name() + " has unknown profile " + Num(profile));
    if (!shown) Fail(chunk.Name() + " holds a frame that is not shown");
    const std::span<const uint8_t> start = reader.readExact(std::size(kVp8StartCode));
    if (!std::equal(start.begin(), start.end(), std::begin(kVp8StartCode))) {
        Fail(chunk.Name() + " lacks the frame start code");
    }
    Bitstream bits;
    bits.width = reader.u16le() & 0x3FFF;
    bits.height = reader.u16le() & 0x3FFF;
    if (bits.width == 0 || bits.height == 0) Fail(chunk.Name() + " declares an empty frame");
    // The first partition (modes) and at least one byte of coefficient data must follow.
    const uint64_t after = p.size() - kVp8FrameHeaderSize;
    if (firstPartition >= after) {
        Fail(chunk.Name() + ": its first partition declares " + Num(firstPartition) + " bytes, " +
             Num(after) + " follow it including the coefficient data");
    }
    return bits;
}

Bitstream CheckVp8l(const Chunk& chunk) {
    auto p = chunk.payload;
    if (p.size() < kVp8lHeaderSize) {
        Fail(chunk.Name() + " holds " + Num(p.size()) + " bytes, too few for its header");
    }
    ByteReader reader(p);
    if (reader.u8() != kVp8lSignature) Fail(chunk.Name() + " lacks the lossless signature 0x2F");
    const uint32_t bits = reader.u32le();
    if ((bits >> 29) != 0) Fail(chunk.Name() + " has unknown version " + Num(bits >> 29));
    return {(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1, true};
}

void CheckAlph(const Chunk& chunk, const Bitstream& picture) {
    auto p = chunk.payload;
    if (p.empty()) Fail(chunk.Name() + " is empty");
    const uint8_t header = ByteReader(p).u8();
    const int compression = header & 3;
    const int preprocessing = (header >> 4) & 3;
    const int reserved = header >> 6;
    if (compression != kAlphaNoCompression && compression != kAlphaLossless) {
        Fail(chunk.Name() + " has unknown compression " + Num(compression));
    }
    if (preprocessing > kMaxAlphaPreprocessing || reserved != 0) {
        Fail(chunk.Name() + " has unknown header bits 0x" + [&] {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", header);
            return std::string(hex);
        }());
    }
    const uint64_t needed = uint64_t{picture.width} * picture.height;
    if (compression == kAlphaNoCompression && p.size() - 1 < needed) {
        Fail(chunk.Name() + " holds " + Num(p.size() - 1) + " bytes of uncompressed alpha, the " +
             Num(picture.width) + " x " + Num(picture.height) + " picture needs " + Num(needed));
    }
}

// Finds and checks one frame's picture among chunks: an optional ALPH chunk, then VP8 or VP8L.
// Other chunks (metadata, unknown ones) are passed over. `what` names the frame in messages.
Bitstream CheckFramePicture(const std::vector<Chunk>& chunks, size_t first,
                            const std::string& what) {
    const Chunk* alpha = nullptr;
    for (size_t i = first; i < chunks.size(); ++i) {
        const Chunk& chunk = chunks[i];
        if (IsFourcc(chunk.fourcc, "ALPH")) {
            if (alpha == nullptr) alpha = &chunk;  // libwebp uses the first
            continue;
        }
        if (IsFourcc(chunk.fourcc, "VP8 ")) {
            const Bitstream bits = CheckVp8(chunk);
            if (alpha != nullptr) CheckAlph(*alpha, bits);
            return bits;
        }
        if (IsFourcc(chunk.fourcc, "VP8L")) {
            if (alpha != nullptr) Fail(alpha->Name() + " comes before a lossless picture");
            return CheckVp8l(chunk);
        }
        if (IsFourcc(chunk.fourcc, "ANMF")) {
            Fail(chunk.Name() + " is a frame in a file not marked as an animation");
        }
    }
    Fail(what + " has no VP8 or VP8L chunk");
}

// ---- libwebp's wall: status codes in, status codes out; nothing here throws.

const char* StatusName(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OK:
            return "VP8_STATUS_OK";
        case VP8_STATUS_OUT_OF_MEMORY:
            return "VP8_STATUS_OUT_OF_MEMORY";
        case VP8_STATUS_INVALID_PARAM:
            return "VP8_STATUS_INVALID_PARAM";
        case VP8_STATUS_BITSTREAM_ERROR:
            return "VP8_STATUS_BITSTREAM_ERROR";
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return "VP8_STATUS_UNSUPPORTED_FEATURE";
        case VP8_STATUS_SUSPENDED:
            return "VP8_STATUS_SUSPENDED";
        case VP8_STATUS_USER_ABORT:
            return "VP8_STATUS_USER_ABORT";
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return "VP8_STATUS_NOT_ENOUGH_DATA";
    }
    return "an unknown status";
}

VP8StatusCode ReadFeatures(std::span<const uint8_t> riff) noexcept {
    WebPBitstreamFeatures features;
    return WebPGetFeatures(riff.data(), riff.size(), &features);
}

// libwebp's demuxer on the whole RIFF: its state, and the frame count when it parsed everything.
struct DemuxResult {
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    bool valid = false;
    uint32_t frames = 0;
};

DemuxResult Demux(std::span<const uint8_t> riff) noexcept {
    DemuxResult result;
    const WebPData data = {riff.data(), riff.size()};
    WebPDemuxer* demux = WebPDemuxPartial(&data, &result.state);
    if (demux == nullptr) return result;
    WebPDemuxDelete(demux);
    demux = WebPDemux(&data);
    if (demux != nullptr) {
        result.valid = true;
        result.frames = WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT);
        WebPDemuxDelete(demux);
    }
    return result;
}

// Decodes a still picture (or one frame's bitstream) into RGBA, which libwebp allocates and
// frees again.
VP8StatusCode DecodeStill(std::span<const uint8_t> data) noexcept {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return VP8_STATUS_INVALID_PARAM;
    config.output.colorspace = MODE_RGBA;
    const VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
    WebPFreeDecBuffer(&config.output);
    return status;
}

// A still picture's size as libwebp reads it from the start of a file; 0 x 0 when it cannot.
struct StillSize {
    uint64_t width = 0;
    uint64_t height = 0;
};

StillSize ReadStillSize(std::span<const uint8_t> head) noexcept {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(head.data(), head.size(), &features) != VP8_STATUS_OK ||
        features.has_animation) {
        return {};
    }
    return {static_cast<uint64_t>(features.width), static_cast<uint64_t>(features.height)};
}

// The rows libwebp's incremental decoder gives out of a cut still picture before its data run
// out; nullopt when it cannot tell.
std::optional<uint64_t> DecodableRows(std::span<const uint8_t> cut) noexcept {
    WebPIDecoder* decoder = WebPINewDecoder(nullptr);
    if (decoder == nullptr) return std::nullopt;
    std::optional<uint64_t> rows;
    const VP8StatusCode status = WebPIUpdate(decoder, cut.data(), cut.size());
    if (status == VP8_STATUS_SUSPENDED || status == VP8_STATUS_OK) {
        int lastRow = 0, width = 0, height = 0, stride = 0;
        rows = WebPIDecGetRGB(decoder, &lastRow, &width, &height, &stride) != nullptr
                   ? static_cast<uint64_t>(lastRow)
                   : 0;
    }
    WebPIDelete(decoder);
    return rows;
}

// What a scaled incremental decode of a bitstream gave: the rows it got to, in a buffer of its own
// that libwebp allocates at the scaled size.
struct ScaledPicture {
    bool decoded = false;  // the header read and the size fits
    bool whole = false;    // every row
    int width = 0, height = 0, stride = 0;
    int rows = 0;
    const uint8_t* rgba = nullptr;
};

// Decodes `data` (a still picture, or one frame's bitstream) incrementally as RGBA, scaled to at
// most `side` pixels on the long side, into `decoder`'s own buffer; `config` is initialised.
ScaledPicture DecodeScaled(std::span<const uint8_t> data, uint32_t side,
                           const FormatSettings& settings, WebPDecoderConfig* config,
                           WebPIDecoder** decoder) noexcept {
    ScaledPicture picture;
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK) return picture;
    const uint64_t width = static_cast<uint64_t>(features.width);
    const uint64_t height = static_cast<uint64_t>(features.height);
    if (!RowDecodeFits(settings, width, height, 4)) return picture;
    config->output.colorspace = MODE_RGBA;
    const uint64_t longSide = std::max(width, height);
    if (side > 0 && longSide > side) {
        config->options.use_scaling = 1;
        config->options.scaled_width =
            static_cast<int>(std::max<uint64_t>(1, (width * side + longSide / 2) / longSide));
        config->options.scaled_height =
            static_cast<int>(std::max<uint64_t>(1, (height * side + longSide / 2) / longSide));
    }
    *decoder = WebPIDecode(nullptr, 0, config);
    if (*decoder == nullptr) return picture;
    const VP8StatusCode status = WebPIUpdate(*decoder, data.data(), data.size());
    if (status != VP8_STATUS_OK && status != VP8_STATUS_SUSPENDED) return picture;
    int lastRow = 0;
    picture.rgba =
        WebPIDecGetRGB(*decoder, &lastRow, &picture.width, &picture.height, &picture.stride);
    picture.decoded = picture.width > 0 && picture.height > 0;
    // Nothing out yet: the buffer is not set up, and no row decoded.
    if (picture.rgba == nullptr) {
        picture.width =
            config->options.use_scaling ? config->options.scaled_width : static_cast<int>(width);
        picture.height =
            config->options.use_scaling ? config->options.scaled_height : static_cast<int>(height);
        picture.decoded = true;
    }
    picture.rows = lastRow;
    picture.whole = status == VP8_STATUS_OK;
    return picture;
}

// The first frame's bitstream of an animation, as far as the file holds it; empty when the
// demuxer cannot find one.
std::span<const uint8_t> FirstFrame(std::span<const uint8_t> riff) noexcept {
    const WebPData data{riff.data(), riff.size()};
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    WebPDemuxer* demux = WebPDemuxPartial(&data, &state);
    if (demux == nullptr) return {};
    std::span<const uint8_t> frame;
    WebPIterator iterator;
    if (WebPDemuxGetFrame(demux, 1, &iterator)) {
        // The fragment points into `riff`, which outlives the demuxer.
        frame = std::span<const uint8_t>(iterator.fragment.bytes, iterator.fragment.size);
        WebPDemuxReleaseIterator(&iterator);
    }
    WebPDemuxDelete(demux);
    return frame;
}

// Decodes every frame of an animation with libwebp's animation decoder. Returns the number of
// frames decoded before the first that failed; `total` is set to the animation's frame count,
// and `opened` to whether the decoder took the file at all.
uint32_t DecodeAnimation(std::span<const uint8_t> riff, uint32_t* total, bool* opened) noexcept {
    *total = 0;
    *opened = false;
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return 0;
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData data = {riff.data(), riff.size()};
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    if (decoder == nullptr) return 0;
    *opened = true;
    WebPAnimInfo info;
    uint32_t decoded = 0;
    if (WebPAnimDecoderGetInfo(decoder, &info)) {
        *total = info.frame_count;
        uint8_t* canvas = nullptr;
        int timestamp = 0;
        while (decoded < info.frame_count && WebPAnimDecoderGetNext(decoder, &canvas, &timestamp)) {
            ++decoded;
        }
    }
    WebPAnimDecoderDelete(decoder);
    return decoded;
}

// libwebp's status for frame `index` (1-based) decoded on its own, to say why the animation
// decoder stopped there.
VP8StatusCode DecodeFrameAlone(std::span<const uint8_t> riff, uint32_t index) noexcept {
    const WebPData data = {riff.data(), riff.size()};
    WebPDemuxer* demux = WebPDemux(&data);
    if (demux == nullptr) return VP8_STATUS_BITSTREAM_ERROR;
    WebPIterator frame;
    VP8StatusCode status = VP8_STATUS_INVALID_PARAM;
    if (WebPDemuxGetFrame(demux, static_cast<int>(index), &frame)) {
        status = DecodeStill({frame.fragment.bytes, frame.fragment.size});
        WebPDemuxReleaseIterator(&frame);
    }
    WebPDemuxDelete(demux);
    return status;
}

// ---- the container

struct Frame {
    uint64_t x = 0, y = 0, width = 0, height = 0;
};

struct Layout {
    uint64_t canvasWidth = 0;
    uint64_t canvasHeight = 0;
    bool animation = false;
    std::vector<Frame> frames;
};

Layout CheckLayout(const std::vector<Chunk>& chunks) {
    Layout layout;
    if (chunks.empty()) Fail("the RIFF holds no chunk");
    const Chunk& first = chunks.front();
    if (IsFourcc(first.fourcc, "VP8 ") || IsFourcc(first.fourcc, "VP8L")) {
        const Bitstream bits = CheckFramePicture(chunks, 0, "the file");
        layout.canvasWidth = bits.width;
        layout.canvasHeight = bits.height;
        layout.frames.push_back({0, 0, bits.width, bits.height});
        return layout;
    }
    if (!IsFourcc(first.fourcc, "VP8X")) {
        Fail("the first chunk is " + FourccText(first.fourcc) + ", not VP8, VP8L or VP8X");
    }
    if (first.payload.size() != kVp8xSize) {
        Fail(first.Name() + " holds " + Num(first.payload.size()) + " bytes, not " +
             Num(kVp8xSize));
    }
    ByteReader vp8x(first.payload);
    layout.animation = (vp8x.u8() & kVp8xAnimationFlag) != 0;
    vp8x.skip(3);  // reserved
    layout.canvasWidth = uint64_t{vp8x.u24le()} + 1;
    layout.canvasHeight = uint64_t{vp8x.u24le()} + 1;
    if (!layout.animation) {
        const Bitstream bits = CheckFramePicture(chunks, 1, "the file");
        if (bits.width != layout.canvasWidth || bits.height != layout.canvasHeight) {
            Fail("the picture is " + Num(bits.width) + " x " + Num(bits.height) +
                 ", the VP8X chunk declares a " + Num(layout.canvasWidth) + " x " +
                 Num(layout.canvasHeight) + " canvas");
        }
        layout.frames.push_back({0, 0, bits.width, bits.height});
        return layout;
    }
    bool animSeen = false;
    for (size_t i = 1; i < chunks.size(); ++i) {
        const Chunk& chunk = chunks[i];
        if (IsFourcc(chunk.fourcc, "ANIM")) {
            if (chunk.payload.size() < kAnimSize) {
                Fail(chunk.Name() + " holds " + Num(chunk.payload.size()) + " bytes, not " +
                     Num(kAnimSize));
            }
            animSeen = true;
            continue;
        }
        if (!IsFourcc(chunk.fourcc, "ANMF")) continue;
        const std::string what =
            "frame " + Num(layout.frames.size() + 1) + " (" + chunk.Name() + ")";
        if (!animSeen) Fail(what + " comes before the ANIM chunk");
        if (chunk.payload.size() < kAnmfHeaderSize) {
            Fail(what + " holds " + Num(chunk.payload.size()) + " bytes, too few for its header");
        }
        Frame frame;
        ByteReader header(chunk.payload);
        frame.x = uint64_t{header.u24le()} * 2;
        frame.y = uint64_t{header.u24le()} * 2;
        frame.width = uint64_t{header.u24le()} + 1;
        frame.height = uint64_t{header.u24le()} + 1;
        if (frame.x + frame.width > layout.canvasWidth ||
            frame.y + frame.height > layout.canvasHeight) {
            Fail(what + ", " + Num(frame.width) + " x " + Num(frame.height) + " at (" +
                 Num(frame.x) + ", " + Num(frame.y) + "), reaches outside the " +
                 Num(layout.canvasWidth) + " x " + Num(layout.canvasHeight) + " canvas");
        }
        const uint64_t dataStart = chunk.offset + kChunkHeaderSize + kAnmfHeaderSize;
        const ChunkList inner = WalkChunks(chunk.payload.subspan(kAnmfHeaderSize), dataStart);
        if (inner.cut) {
            Fail(what + ": " + inner.cut->chunk.Name() + " declares " + Num(inner.cut->declared) +
                 " bytes, " + Num(inner.cut->chunk.payload.size()) + " are left in the frame");
        }
        if (inner.strayBytes != 0) {
            Fail(what + " ends in " + Num(inner.strayBytes) + " bytes, too few for a chunk");
        }
        const Bitstream bits = CheckFramePicture(inner.chunks, 0, what);
        if (bits.width != frame.width || bits.height != frame.height) {
            Fail(what + " declares " + Num(frame.width) + " x " + Num(frame.height) +
                 ", its picture is " + Num(bits.width) + " x " + Num(bits.height));
        }
        layout.frames.push_back(frame);
    }
    if (!animSeen) Fail("an animation without an ANIM chunk");
    if (layout.frames.empty()) Fail("an animation without a frame");
    return layout;
}

}  // namespace

bool SniffWebP(std::span<const uint8_t> head) {
    return head.size() >= kRiffHeaderSize && IsFourcc(head.subspan(0, 4), "RIFF") &&
           IsFourcc(head.subspan(8, 4), "WEBP");
}

void TWebPImage::LoadFromBytes(std::span<const uint8_t> file) {
    ByteReader reader(file);
    if (file.size() < kRiffHeaderSize) {
        Fail("the file ends after " + Num(file.size()) + " bytes, within the RIFF header");
    }
    if (!SniffWebP(file)) Fail("no RIFF header of a WEBP file");
    reader.skip(4);
    const uint64_t riffSize = reader.u32le();
    reader.skip(4);
    if (riffSize < 4 + kChunkHeaderSize || riffSize > kMaxRiffPayload) {
        Fail("the RIFF header declares " + Num(riffSize) + " bytes");
    }
    const uint64_t riffEnd = 8 + riffSize;
    const uint64_t present = riffEnd < file.size() ? riffEnd : file.size();
    const ChunkList list =
        WalkChunks(file.subspan(kRiffHeaderSize, present - kRiffHeaderSize), kRiffHeaderSize);

    if (riffEnd > file.size()) {
        std::string where;
        if (list.cut) {
            where = ", in " + list.cut->chunk.Name() + " after " +
                    Num(list.cut->chunk.payload.size()) + " of its " + Num(list.cut->declared) +
                    " bytes";
        }
        // How much of a cut still picture libwebp can still give, when its header is whole.
        // Only where the limits would admit the decode: the failure is the cut, whatever they say.
        std::optional<IntactPart> intact;
        const StillSize size = ReadStillSize(file);
        const uint64_t need = DecodeBytes(size.width, size.height);
        const uint64_t pixelLimit = Settings().maxPixels;
        if (size.width > 0 && (pixelLimit == 0 || size.height <= pixelLimit / size.width) &&
            need <= MemoryLimit()) {
            const DecodeBudget::Reservation held = ReserveDecode(kFormat, "decoding", need);
            if (auto rows = DecodableRows(file)) {
                intact = IntactPart{*rows, size.height, IntactPart::Unit::kRows};
            }
        }
        Fail("the file ends after " + Num(file.size()) + " of the " + Num(riffEnd) +
                 " bytes its RIFF header declares" + where,
             intact);
    }
    if (list.cut) {
        Fail(list.cut->chunk.Name() + " declares " + Num(list.cut->declared) +
             " bytes, past the end of the RIFF at byte " + Num(riffEnd));
    }
    if (list.strayBytes != 0) {
        Fail("the RIFF ends in " + Num(list.strayBytes) + " bytes, too few for a chunk");
    }

    const Layout layout = CheckLayout(list.chunks);
    SetSize(kFormat, layout.canvasWidth, layout.canvasHeight);

    const auto riff = file.subspan(0, static_cast<size_t>(riffEnd));
    const VP8StatusCode features = ReadFeatures(riff);
    if (features != VP8_STATUS_OK) {
        Fail(std::string("libwebp rejects its header (") + StatusName(features) + ")");
    }
    const DemuxResult demux = Demux(riff);
    if (!demux.valid) Fail("libwebp's demuxer rejects the container");
    if (demux.frames != layout.frames.size()) {
        Fail("libwebp's demuxer finds " + Num(demux.frames) + " frames, the chunks hold " +
             Num(layout.frames.size()));
    }

    frames_ = static_cast<int>(layout.frames.size());
    if (Settings().strict) {
        // The decode holds the whole picture or canvas: admitted, and reserved, first.
        const DecodeBudget::Reservation held = ReserveDecode(
            kFormat, "decoding", DecodeBytes(layout.canvasWidth, layout.canvasHeight));
        if (layout.animation) {
            const uint64_t frames = layout.frames.size();
            AdmitTotal(kFormat, "frames", frames,
                       SaturatingProduct(frames, layout.canvasWidth * layout.canvasHeight),
                       kAnimationCanvasPasses);
            uint32_t total = 0;
            bool opened = false;
            const uint32_t decoded = DecodeAnimation(riff, &total, &opened);
            if (!opened) Fail("libwebp's animation decoder rejects the file");
            if (decoded < total) {
                Fail("libwebp cannot decode frame " + Num(decoded + 1) + " of " + Num(total) +
                         " (" + StatusName(DecodeFrameAlone(riff, decoded + 1)) + ")",
                     IntactPart{decoded, total, IntactPart::Unit::kFrames});
            }
        } else {
            const VP8StatusCode status = DecodeStill(riff);
            if (status != VP8_STATUS_OK) {
                Fail(std::string("libwebp cannot decode the picture (") + StatusName(status) + ")");
            }
        }
    }
}

DecodedRows DecodeWebPRows(std::span<const uint8_t> file, RowSink& sink,
                           const FormatSettings& settings) {
    DecodedRows decoded;
    if (!SniffWebP(file)) return decoded;
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(file.data(), file.size(), &features) != VP8_STATUS_OK) return decoded;
    const std::span<const uint8_t> data = features.has_animation ? FirstFrame(file) : file;
    if (data.empty()) return decoded;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return decoded;
    WebPIDecoder* decoder = nullptr;
    const ScaledPicture picture =
        DecodeScaled(data, sink.WantedSide(), settings, &config, &decoder);
    if (picture.decoded &&
        sink.Begin(static_cast<uint32_t>(picture.width), static_cast<uint32_t>(picture.height))) {
        decoded.began = true;
        const size_t rowBytes = 4 * static_cast<size_t>(picture.width);
        for (int y = 0; picture.rgba != nullptr && y < picture.rows; ++y) {
            sink.Pixels(
                static_cast<uint32_t>(y), 0, 1, 4,
                {picture.rgba + static_cast<size_t>(y) * static_cast<size_t>(picture.stride),
                 rowBytes});
        }
        if (!picture.whole) {
            decoded.damage = IntactPart{static_cast<uint64_t>(picture.rows),
                                        static_cast<uint64_t>(picture.height)};
        }
    }
    if (decoder != nullptr) WebPIDelete(decoder);
    WebPFreeDecBuffer(&config.output);
    return decoded;
}

std::unique_ptr<TGraphic> CreateWebPReader(const FormatSettings& settings) {
    return std::make_unique<TWebPImage>(settings);
}

}  // namespace velbrin
