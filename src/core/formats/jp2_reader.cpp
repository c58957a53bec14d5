// The JPEG 2000 reader. The walk of boxes and tile-parts reads through the checked cursor and
// raises our own exceptions. openjpeg reads the codestream from memory through the stream
// functions below and reports through message handlers of this one codec (nothing process-wide
// is set); both are called from openjpeg's frames and cannot throw. What they saw becomes our
// exception once openjpeg's call has returned; the codec, the stream and the image are destroyed
// by deleters on every path.

#include "formats/jp2_reader.h"

#include <openjpeg.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "formats/byte_reader.h"
#include "formats/decode_budget.h"

namespace velbrin {

namespace {

constexpr const char* kFormat = "JPEG 2000";
constexpr std::array<uint8_t, 12> kSignatureBox = {0x00, 0x00, 0x00, 0x0C, 'j',  'P',
                                                   ' ',  ' ',  0x0D, 0x0A, 0x87, 0x0A};
constexpr std::array<uint8_t, 4> kCodestreamStart = {0xFF, 0x4F, 0xFF, 0x51};  // SOC, SIZ

constexpr uint16_t kSoc = 0xFF4F;
constexpr uint16_t kSiz = 0xFF51;
constexpr uint16_t kSot = 0xFF90;
constexpr uint16_t kEoc = 0xFFD9;
constexpr uint64_t kSotSegment = 12;  // SOT, Lsot = 10 and its fields
constexpr uint16_t kMaxComponents = 16384;
constexpr uint64_t kMaxTiles = 65535;  // Isot is 16 bits
// A JPX file's codestreams together may hold this many times the pixel cap.
constexpr uint64_t kCodestreamPasses = 16;

// openjpeg's memory for one tile in one thread: every sample as a 32-bit integer in the tile's
// buffer and again in the wavelet's work rows and code blocks, then the tile's output, with
// room; and a base for the codec's tables.
constexpr uint64_t kTileBytesPerSample = 16;
constexpr uint64_t kDecodeBase = uint64_t{16} << 20;

// The only warning of openjpeg's that says a pixel is lost. Its others pass: "Problem with
// skipping JPEG2000 box, stream error" (junk after the last box), "Non conformant codestream
// TPsot==TNsot" (Adobe's JPX), unknown markers and the like.
constexpr const char* kEocWarning = "Stream does not end with EOC";
constexpr size_t kMessageLength = 200;

[[noreturn]] void Fail(const std::string& what, std::optional<IntactPart> intact = std::nullopt) {
    ThrowInvalidPicture(kFormat, std::string(kFormat) + ": " + what, intact);
}

std::string Num(uint64_t n) { return std::to_string(n); }

uint64_t CeilDiv(uint64_t a, uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

uint64_t SaturatingSum(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// ---- The walk

// What a codestream's SIZ marker says.
struct Geometry {
    uint64_t length = 0;  // the codestream's bytes, up to its EOC marker and with it
    uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the picture on the reference grid
    uint64_t tileWidth = 0, tileHeight = 0, tileX0 = 0, tileY0 = 0;
    uint64_t tilesAcross = 0, tilesDown = 0;
    std::vector<std::array<uint8_t, 2>> subsampling;  // of each component
    uint64_t Width() const { return x1 - x0; }
    uint64_t Height() const { return y1 - y0; }
    uint64_t Tiles() const { return tilesAcross * tilesDown; }
    // The samples of the largest tile, every component's.
    uint64_t TileSamples() const {
        const uint64_t w = std::min(tileWidth, Width());
        const uint64_t h = std::min(tileHeight, Height());
        uint64_t samples = 0;
        for (const auto& [dx, dy] : subsampling) {
            samples = SaturatingSum(samples, SaturatingProduct(CeilDiv(w, dx), CeilDiv(h, dy)));
        }
        return samples;
    }
    // The rows intact when the tiles before `tile`, in raster order, decoded and it did not;
    // nothing for a picture of one tile, where the damage has no row.
    std::optional<IntactPart> IntactBefore(uint64_t tile) const {
        if (Tiles() < 2) return std::nullopt;
        const uint64_t bottom = tileY0 + tile / tilesAcross * tileHeight;
        const uint64_t rows = bottom <= y0 ? 0 : std::min(bottom, y1) - y0;
        return IntactPart{rows, Height()};
    }
};

Geometry ReadSiz(ByteReader& in, const std::string& where) {
    const uint16_t length = in.u16be();
    if (length < 41 || length - 2u > in.remaining()) Fail(where + "its SIZ marker is cut short");
    ByteReader siz(in.readExact(length - 2u));
    siz.skip(2);  // Rsiz: the profile
    Geometry g;
    g.x1 = siz.u32be();
    g.y1 = siz.u32be();
    g.x0 = siz.u32be();
    g.y0 = siz.u32be();
    g.tileWidth = siz.u32be();
    g.tileHeight = siz.u32be();
    g.tileX0 = siz.u32be();
    g.tileY0 = siz.u32be();
    const uint16_t components = siz.u16be();
    if (g.x0 >= g.x1 || g.y0 >= g.y1) Fail(where + "the picture has no pixels");
    if (g.tileWidth == 0 || g.tileHeight == 0 || g.tileX0 > g.x0 || g.tileY0 > g.y0 ||
        g.tileX0 + g.tileWidth <= g.x0 || g.tileY0 + g.tileHeight <= g.y0) {
        Fail(where + "its tiles do not cover the picture");
    }
    if (components == 0 || components > kMaxComponents ||
        uint64_t{components} * 3 != siz.remaining()) {
        Fail(where + "its SIZ marker declares " + Num(components) + " components in " +
             Num(length) + " bytes");
    }
    for (uint16_t c = 0; c < components; ++c) {
        const uint8_t precision = (siz.u8() & 0x7F) + 1;
        const uint8_t dx = siz.u8();
        const uint8_t dy = siz.u8();
        if (precision > 38 || dx == 0 || dy == 0) {
            Fail(where + "component " + Num(c) + " has a precision or subsampling of none");
        }
        g.subsampling.push_back({dx, dy});
    }
    g.tilesAcross = CeilDiv(g.x1 - g.tileX0, g.tileWidth);
    g.tilesDown = CeilDiv(g.y1 - g.tileY0, g.tileHeight);
    if (g.tilesAcross > kMaxTiles || g.tilesDown > kMaxTiles ||
        g.tilesAcross * g.tilesDown > kMaxTiles) {
        Fail(where + "it declares " + Num(g.tilesAcross) + " x " + Num(g.tilesDown) +
             " tiles, more than " + Num(kMaxTiles));
    }
    return g;
}

// Where the first FF D9 of `data` lies; the size of `data` when there is none.
uint64_t OffsetOfEoc(std::span<const uint8_t> data) {
    ByteReader in(data);
    bool marker = false;
    while (in.remaining() > 0) {
        const uint8_t byte = in.u8();
        if (marker && byte == 0xD9) return in.position() - 2;
        marker = byte == 0xFF;
    }
    return data.size();
}

// Walks a codestream's main header and every tile-part; returns the geometry of its SIZ and the
// codestream's length.
Geometry WalkCodestream(std::span<const uint8_t> codestream, const std::string& where) {
    ByteReader in(codestream);
    if (in.remaining() < 4 || in.u16be() != kSoc || in.u16be() != kSiz) {
        Fail(where + "it does not begin with the SOC and SIZ markers");
    }
    Geometry g = ReadSiz(in, where);
    // The main header's marker segments, up to the first tile-part.
    for (;;) {
        if (in.remaining() < 2) Fail(where + "it ends inside its main header");
        const size_t at = in.position();
        const uint16_t marker = in.u16be();
        if (marker == kSot) {
            ByteReader back(codestream);
            back.skip(at);
            in = back;
            break;
        }
        if ((marker & 0xFF00) != 0xFF00 || marker < 0xFF30 || in.remaining() < 2) {
            Fail(where + "its main header holds no marker at offset " + Num(at));
        }
        const uint16_t length = in.u16be();
        if (length < 2 || length - 2u > in.remaining()) {
            Fail(where + "its main header ends inside the marker at offset " + Num(at));
        }
        in.skip(length - 2u);
    }
    // The tile-parts, one after another by their lengths, then EOC.
    std::vector<uint16_t> seen(g.Tiles(), 0);
    std::vector<uint8_t> declared(g.Tiles(), 0);
    uint64_t wholeInOrder = 0;  // tiles 0, 1, ... whose tile-parts all came, in that order
    bool inOrder = true;
    uint64_t parts = 0;
    for (;;) {
        const size_t at = in.position();
        const auto intact = [&] { return inOrder ? g.IntactBefore(wholeInOrder) : std::nullopt; };
        if (in.remaining() < 2) {
            Fail(where + "it ends after tile-part " + Num(parts) + " without its EOC marker",
                 intact());
        }
        const uint16_t marker = in.u16be();
        if (marker == kEoc && parts > 0) {
            g.length = in.position();
            break;
        }
        if (marker != kSot) {
            Fail(where + (parts == 0 ? "its first tile-part" : "tile-part " + Num(parts + 1)) +
                     " is neither a tile-part nor the end (offset " + Num(at) + ")",
                 intact());
        }
        if (in.remaining() < kSotSegment - 2) {
            Fail(where + "it ends inside tile-part " + Num(parts + 1), intact());
        }
        const uint16_t lsot = in.u16be();
        const uint16_t tile = in.u16be();
        const uint32_t psot = in.u32be();
        in.u8();  // TPsot: tile-parts may come in any order
        const uint8_t tnsot = in.u8();
        if (lsot != 10 || tile >= g.Tiles()) {
            Fail(where + "tile-part " + Num(parts + 1) + " names tile " + Num(tile) + " of " +
                     Num(g.Tiles()),
                 intact());
        }
        // Psot 0: the last tile-part, up to the EOC that ends the codestream. Coded data never
        // hold FF followed by more than 8F, so the first FF D9 is that EOC.
        const uint64_t length = psot != 0 ? psot : kSotSegment + OffsetOfEoc(in.rest());
        if (length < kSotSegment || length - kSotSegment > in.remaining()) {
            Fail(where + "tile-part " + Num(parts + 1) + " (of tile " + Num(tile) + ", " +
                     Num(length) + " bytes at offset " + Num(at) + ") runs past its end",
                 intact());
        }
        in.skip(length - kSotSegment);
        ++parts;
        // A tile is whole when it has the tile-parts it declares or, declaring none, once a
        // later tile's come.
        if (tile < wholeInOrder || (tile > wholeInOrder && seen[wholeInOrder] == 0)) {
            inOrder = false;
        }
        ++seen[tile];
        if (tnsot != 0 && declared[tile] == 0) declared[tile] = tnsot;
        while (wholeInOrder < g.Tiles() && seen[wholeInOrder] > 0 &&
               (declared[wholeInOrder] != 0 ? seen[wholeInOrder] >= declared[wholeInOrder]
                                            : tile > wholeInOrder)) {
            ++wholeInOrder;
        }
    }
    for (uint64_t tile = 0; tile < g.Tiles(); ++tile) {
        if (seen[tile] == 0 || seen[tile] < declared[tile]) {
            Fail(where + "tile " + Num(tile) + " has " + Num(seen[tile]) + " of its " +
                     Num(std::max<uint64_t>(declared[tile], 1)) + " tile-parts",
                 inOrder ? g.IntactBefore(tile) : std::nullopt);
        }
    }
    return g;
}

// The boxes of JP2 and JPX at the top of a file: after a codestream box, a header that names
// none of them is junk, whatever its length says.
constexpr const char* kTopLevelBoxes[] = {"jP  ", "ftyp", "rreq", "jp2h", "jpch", "jplh", "jp2c",
                                          "jp2i", "xml ", "uuid", "uinf", "asoc", "ftbl", "dtbl",
                                          "nlst", "lbl ", "cgrp", "comp", "drep", "mp7b", "free",
                                          "chck", "roid", "cref", "res "};

bool KnownBox(const std::string& type) {
    return std::ranges::find(kTopLevelBoxes, type) != std::end(kTopLevelBoxes);
}

bool PrintableType(std::span<const uint8_t> type) {
    return std::ranges::all_of(type, [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
}

// The codestreams of a JP2 or JPX file, in order: the contents of its jp2c boxes. A box of its
// own kind that runs past the end of the file is cut, wherever it lies.
std::vector<std::span<const uint8_t>> WalkBoxes(std::span<const uint8_t> file) {
    std::vector<std::span<const uint8_t>> codestreams;
    ByteReader in(file);
    size_t boxes = 0;
    while (in.remaining() > 0) {
        const size_t at = in.position();
        // After a codestream box, what does not read as a box is junk after the picture.
        const bool junkPasses = !codestreams.empty();
        if (in.remaining() < 8) {
            if (junkPasses) break;
            Fail("the box header at offset " + Num(at) + " is cut short");
        }
        uint64_t length = in.u32be();
        const std::span<const uint8_t> type = in.readExact(4);
        uint64_t header = 8;
        if (length == 1 && in.remaining() >= 8) {
            length = in.u64be();
            header = 16;
        } else if (length == 0) {
            length = header + in.remaining();
        }
        const std::string name(type.begin(), type.end());
        if (junkPasses && !KnownBox(name)) break;
        if (!PrintableType(type) || length < header || length - header > in.remaining()) {
            Fail("the box" + (PrintableType(type) ? " '" + name + "'" : std::string()) +
                 " at offset " + Num(at) + " (" + Num(length) +
                 " bytes) runs past the end of the file");
        }
        const std::span<const uint8_t> body = in.readExact(length - header);
        if (boxes == 0 && name != "jP  ") Fail("the file does not begin with the signature box");
        if (boxes == 1 && name != "ftyp")
            Fail("the signature box is not followed by a file type box");
        if (name == "jp2c") codestreams.push_back(body);
        ++boxes;
    }
    if (codestreams.empty()) Fail("the file holds no codestream box");
    return codestreams;
}

// ---- openjpeg's wall

struct Source {
    std::span<const uint8_t> bytes;
    uint64_t position = 0;
};

OPJ_SIZE_T ReadProc(void* buffer, OPJ_SIZE_T size, void* data) noexcept {
    auto* source = static_cast<Source*>(data);
    ByteReader in(source->bytes);
    in.skip(source->position);
    const std::span<const uint8_t> part = in.readUpTo(size);
    if (part.empty()) return static_cast<OPJ_SIZE_T>(-1);
    std::memcpy(buffer, part.data(), part.size());
    source->position += part.size();
    return part.size();
}

OPJ_OFF_T SkipProc(OPJ_OFF_T count, void* data) noexcept {
    auto* source = static_cast<Source*>(data);
    if (count < 0) return -1;
    const uint64_t left = source->bytes.size() - source->position;
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(count), left);
    source->position += n;
    return static_cast<OPJ_OFF_T>(n);
}

OPJ_BOOL SeekProc(OPJ_OFF_T to, void* data) noexcept {
    auto* source = static_cast<Source*>(data);
    if (to < 0 || static_cast<uint64_t>(to) > source->bytes.size()) return OPJ_FALSE;
    source->position = static_cast<uint64_t>(to);
    return OPJ_TRUE;
}

// What openjpeg said while decoding one codestream.
struct Said {
    int errors = 0;
    bool eocWarning = false;
    char firstError[kMessageLength] = {};
};

void Keep(char* into, const char* text) noexcept {
    size_t n = 0;
    while (text[n] != '\0' && text[n] != '\n' && n + 1 < kMessageLength) {
        into[n] = text[n];
        ++n;
    }
    into[n] = '\0';
}

void OnError(const char* text, void* data) noexcept {
    auto* said = static_cast<Said*>(data);
    if (said->errors++ == 0) Keep(said->firstError, text);
}

void OnWarning(const char* text, void* data) noexcept {
    if (std::strncmp(text, kEocWarning, std::strlen(kEocWarning)) == 0) {
        static_cast<Said*>(data)->eocWarning = true;
    }
}

void OnInfo(const char* /*text*/, void* /*data*/) noexcept {}

struct CodecDestroy {
    void operator()(opj_codec_t* codec) const noexcept { opj_destroy_codec(codec); }
};
struct StreamDestroy {
    void operator()(opj_stream_t* stream) const noexcept { opj_stream_destroy(stream); }
};
struct ImageDestroy {
    void operator()(opj_image_t* image) const noexcept { opj_image_destroy(image); }
};

// One openjpeg decompressor over `source`, its messages counted in `said`: strict, and with no
// worker threads (0 decodes in the calling thread; 1 would start one and wait for it).
struct OpenjpegDecoder {
    std::unique_ptr<opj_codec_t, CodecDestroy> codec;
    std::unique_ptr<opj_stream_t, StreamDestroy> stream;
};

enum class DecoderSetUp { kReady, kNoMemory, kRefused };

DecoderSetUp SetUpDecoder(OPJ_CODEC_FORMAT kind, Source& source, Said& said,
                          OpenjpegDecoder* decoder) {
    decoder->codec.reset(opj_create_decompress(kind));
    decoder->stream.reset(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
    opj_codec_t* const codec = decoder->codec.get();
    opj_stream_t* const stream = decoder->stream.get();
    if (codec == nullptr || stream == nullptr) return DecoderSetUp::kNoMemory;
    opj_stream_set_user_data(stream, &source, nullptr);
    opj_stream_set_user_data_length(stream, source.bytes.size());
    opj_stream_set_read_function(stream, ReadProc);
    opj_stream_set_skip_function(stream, SkipProc);
    opj_stream_set_seek_function(stream, SeekProc);
    opj_set_error_handler(codec, OnError, &said);
    opj_set_warning_handler(codec, OnWarning, &said);
    opj_set_info_handler(codec, OnInfo, &said);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec, &parameters) || !opj_decoder_set_strict_mode(codec, OPJ_TRUE) ||
        !opj_codec_set_threads(codec, 0)) {
        return DecoderSetUp::kRefused;
    }
    return DecoderSetUp::kReady;
}

// Decodes one codestream tile by tile; the tiles' pixels go to one buffer of a tile and are
// dropped. Returns the tiles decoded.
uint64_t DecodeCodestream(std::span<const uint8_t> codestream, const Geometry& g,
                          uint64_t tileBudget, const std::string& where) {
    Source source{codestream, 0};
    Said said;
    OpenjpegDecoder decoder;
    switch (SetUpDecoder(OPJ_CODEC_J2K, source, said, &decoder)) {
        case DecoderSetUp::kReady:
            break;
        case DecoderSetUp::kNoMemory:
            throw EOutOfMemory(msg::kOutOfMemory);
        case DecoderSetUp::kRefused:
            Fail(where + "the decoder cannot be set up");
    }
    const auto failed = [&](const std::string& what, uint64_t tile) {
        Fail(where + what + (said.errors > 0 ? std::string(": ") + said.firstError : std::string()),
             g.IntactBefore(tile));
    };
    opj_image_t* header = nullptr;
    const bool read = opj_read_header(decoder.stream.get(), decoder.codec.get(), &header) != 0;
    const std::unique_ptr<opj_image_t, ImageDestroy> image(header);
    if (!read || said.errors > 0) failed("its header does not decode", 0);
    std::vector<uint8_t> pixels;
    uint64_t tiles = 0;
    uint64_t lastTile = 0;
    for (;;) {
        OPJ_UINT32 tile = 0, size = 0, components = 0;
        OPJ_INT32 x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        OPJ_BOOL more = OPJ_FALSE;
        if (!opj_read_tile_header(decoder.codec.get(), decoder.stream.get(), &tile, &size, &x0, &y0,
                                  &x1, &y1, &components, &more) ||
            said.errors > 0) {
            failed(tiles == 0 ? std::string("the first tile does not decode")
                              : "the tile after tile " + Num(lastTile) + " does not decode",
                   tiles == 0 ? 0 : lastTile + 1);
        }
        if (!more) break;
        if (size > tileBudget)
            failed("tile " + Num(tile) + " holds more than its SIZ allows", tile);
        if (pixels.size() < size) pixels.resize(size);
        if (!opj_decode_tile_data(decoder.codec.get(), tile, pixels.data(), size,
                                  decoder.stream.get()) ||
            said.errors > 0) {
            failed("tile " + Num(tile) + " does not decode", tile);
        }
        lastTile = tile;
        ++tiles;
    }
    if (!opj_end_decompress(decoder.codec.get(), decoder.stream.get()) || said.errors > 0) {
        failed("the codestream does not end", g.Tiles());
    }
    if (said.eocWarning) Fail(where + kEocWarning);
    return tiles;
}

// ---- The rows, for a picture of the file

// The samples of one component of a tile's decoded data, as 8 bits.
struct TileComponent {
    const uint8_t* data = nullptr;
    uint64_t width = 0;  // of the component within the tile
    uint64_t height = 0;
    uint32_t dx = 1, dy = 1;
    uint32_t precision = 8;
    bool sign = false;
    size_t bytes = 1;  // a sample's

    // The sample under the tile's pixel (x, y).
    uint8_t At(uint64_t x, uint64_t y) const {
        const uint64_t cx = std::min(x / dx, width - 1), cy = std::min(y / dy, height - 1);
        const uint8_t* p = data + (cy * width + cx) * bytes;
        int64_t v = 0;
        if (bytes == 1) {
            v = sign ? int64_t{static_cast<int8_t>(p[0])} : int64_t{p[0]};
        } else if (bytes == 2) {
            int16_t s16 = 0;
            std::memcpy(&s16, p, 2);
            v = sign ? int64_t{s16} : int64_t{static_cast<uint16_t>(s16)};
        } else {
            int32_t s32 = 0;
            std::memcpy(&s32, p, 4);
            v = sign ? int64_t{s32} : int64_t{static_cast<uint32_t>(s32)};
        }
        if (sign) v += int64_t{1} << (precision - 1);
        const int64_t top = (int64_t{1} << precision) - 1;
        v = std::clamp<int64_t>(v, 0, top);
        return static_cast<uint8_t>(precision >= 8 ? v >> (precision - 8) : v * 255 / top);
    }
};

uint64_t CeilDivide(uint64_t a, uint64_t b) { return b == 0 ? 0 : CeilDiv(a, b); }

}  // namespace

DecodedRows DecodeJp2Rows(std::span<const uint8_t> file, RowSink& sink,
                          const FormatSettings& settings) {
    DecodedRows decoded;
    const bool boxed = StartsWith(file, kSignatureBox);
    if (!boxed && !StartsWith(file, kCodestreamStart)) return decoded;
    Source source{file, 0};
    Said said;
    // openjpeg reads the boxes of a JP2 file itself: the codestream the check walked may be cut.
    OpenjpegDecoder decoder;
    if (SetUpDecoder(boxed ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K, source, said, &decoder) !=
        DecoderSetUp::kReady) {
        return decoded;
    }
    opj_image_t* header = nullptr;
    const bool read = opj_read_header(decoder.stream.get(), decoder.codec.get(), &header) != 0;
    const std::unique_ptr<opj_image_t, ImageDestroy> image(header);
    if (!read || said.errors > 0 || !image || image->numcomps == 0 || image->x1 <= image->x0 ||
        image->y1 <= image->y0) {
        return decoded;
    }
    const uint64_t x0 = image->x0, y0 = image->y0;
    const uint64_t width = image->x1 - x0, height = image->y1 - y0;
    opj_codestream_info_v2_t* info = opj_get_cstr_info(decoder.codec.get());
    if (info == nullptr) return decoded;
    const uint64_t tileWidth = info->tdx, tileHeight = info->tdy, tileY0 = info->ty0,
                   across = info->tw, down = info->th;
    opj_destroy_cstr_info(&info);
    for (uint32_t c = 0; c < image->numcomps; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        if (comp.dx == 0 || comp.dy == 0 || comp.prec == 0 || comp.prec > 31) return decoded;
    }
    if (tileWidth == 0 || tileHeight == 0 || across == 0 || down == 0 ||
        across * down > kMaxTiles || !RowDecodeFits(settings, width, height, 4)) {
        return decoded;
    }
    // The largest tile's samples, every component's, as the check reckons them.
    uint64_t samples = 0;
    for (uint32_t c = 0; c < image->numcomps; ++c) {
        samples = SaturatingSum(
            samples,
            SaturatingProduct(CeilDivide(std::min(tileWidth, width), image->comps[c].dx),
                              CeilDivide(std::min(tileHeight, height), image->comps[c].dy)));
    }
    const uint64_t need = Jp2TileDecodeBytes(samples);
    const uint64_t limit = settings.budget ? settings.budget->Capacity() : kDefaultDecodeBudget;
    if (need > limit) return decoded;
    DecodeBudget::Reservation held;
    if (settings.budget) held = settings.budget->Reserve(need);
    if (!sink.Begin(static_cast<uint32_t>(width), static_cast<uint32_t>(height))) return decoded;
    decoded.began = true;

    // Gray from the first component, or red, green and blue from the first three.
    const int channels = image->numcomps >= 3 ? 3 : 1;
    std::vector<bool> done(static_cast<size_t>(across * down), false);
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> row;
    std::vector<TileComponent> parts(image->numcomps);
    for (;;) {
        OPJ_UINT32 tile = 0, size = 0, count = 0;
        OPJ_INT32 tx0 = 0, ty0 = 0, tx1 = 0, ty1 = 0;
        OPJ_BOOL more = OPJ_FALSE;
        if (!opj_read_tile_header(decoder.codec.get(), decoder.stream.get(), &tile, &size, &tx0,
                                  &ty0, &tx1, &ty1, &count, &more) ||
            said.errors > 0 || !more) {
            break;
        }
        if (size > SaturatingProduct(samples, 4) || tile >= done.size() || tx1 <= tx0 ||
            ty1 <= ty0 || count != image->numcomps) {
            break;
        }
        if (pixels.size() < size) pixels.resize(size);
        if (!opj_decode_tile_data(decoder.codec.get(), tile, pixels.data(), size,
                                  decoder.stream.get()) ||
            said.errors > 0) {
            break;
        }
        // The components one after another in the buffer, each row by row.
        uint64_t offset = 0;
        for (uint32_t c = 0; c < image->numcomps; ++c) {
            const opj_image_comp_t& comp = image->comps[c];
            TileComponent& part = parts[c];
            part.dx = comp.dx;
            part.dy = comp.dy;
            part.precision = comp.prec;
            part.sign = comp.sgnd != 0;
            part.bytes = comp.prec <= 8 ? 1 : comp.prec <= 16 ? 2 : 4;
            part.width = CeilDivide(static_cast<uint64_t>(tx1), comp.dx) -
                         CeilDivide(static_cast<uint64_t>(tx0), comp.dx);
            part.height = CeilDivide(static_cast<uint64_t>(ty1), comp.dy) -
                          CeilDivide(static_cast<uint64_t>(ty0), comp.dy);
            part.data = pixels.data() + offset;
            offset += part.width * part.height * part.bytes;
        }
        if (offset > size) break;
        const uint64_t columns = static_cast<uint64_t>(tx1 - tx0);
        row.resize(static_cast<size_t>(columns) * static_cast<size_t>(channels));
        for (uint64_t y = 0; y < static_cast<uint64_t>(ty1 - ty0); ++y) {
            for (uint64_t x = 0; x < columns; ++x) {
                for (int c = 0; c < channels; ++c) {
                    row[static_cast<size_t>(x) * channels + c] = parts[c].At(x, y);
                }
            }
            sink.Pixels(static_cast<uint32_t>(static_cast<uint64_t>(ty0) + y - y0),
                        static_cast<uint32_t>(static_cast<uint64_t>(tx0) - x0), 1, channels, row);
        }
        done[tile] = true;
    }
    // The rows of the whole tile rows above the first tile that did not decode.
    const auto missing = std::find(done.begin(), done.end(), false);
    if (missing != done.end()) {
        const uint64_t first = static_cast<uint64_t>(missing - done.begin());
        const uint64_t bottom = tileY0 + first / across * tileHeight;
        decoded.damage = IntactPart{bottom <= y0 ? 0 : std::min(bottom - y0, height), height};
    }
    return decoded;
}

uint64_t Jp2TileDecodeBytes(uint64_t samples) {
    return SaturatingSum(kDecodeBase, SaturatingProduct(samples, kTileBytesPerSample));
}

std::unique_ptr<TGraphic> CreateJp2Reader(const FormatSettings& settings) {
    return std::make_unique<TJp2Image>(settings);
}

bool SniffJp2(std::span<const uint8_t> file) {
    return StartsWith(file, kSignatureBox) || StartsWith(file, kCodestreamStart);
}

void TJp2Image::LoadFromBytes(std::span<const uint8_t> file) {
    codestreams_ = 0;
    tiles_ = 0;
    const bool boxed = StartsWith(file, kSignatureBox);
    if (!boxed && !StartsWith(file, kCodestreamStart)) {
        Fail("the file begins with neither the JP2 signature nor a codestream");
    }
    // Every codestream's structure and size before any decode.
    const std::vector<std::span<const uint8_t>> codestreams =
        boxed ? WalkBoxes(file) : std::vector{file};
    std::vector<Geometry> geometry;
    uint64_t pixels = 0;
    for (size_t i = 0; i < codestreams.size(); ++i) {
        const std::string where =
            codestreams.size() > 1 ? "codestream " + Num(i + 1) + ": " : std::string();
        geometry.push_back(WalkCodestream(codestreams[i], where));
        const Geometry& g = geometry.back();
        if (i == 0) {
            SetSize(kFormat, g.Width(), g.Height());
        } else {
            AdmitPicture(kFormat, g.Width(), g.Height());
        }
        pixels = SaturatingSum(pixels, SaturatingProduct(g.Width(), g.Height()));
        AdmitTotal(kFormat, "codestreams", i + 1, pixels, kCodestreamPasses);
    }
    for (size_t i = 0; i < codestreams.size(); ++i) {
        const std::string where =
            codestreams.size() > 1 ? "codestream " + Num(i + 1) + ": " : std::string();
        const Geometry& g = geometry[i];
        const uint64_t samples = g.TileSamples();
        const DecodeBudget::Reservation held =
            ReserveDecode(kFormat, "decoding a tile", Jp2TileDecodeBytes(samples));
        // A tile's output is at most 4 bytes a sample.
        // openjpeg gets the codestream up to its EOC: what follows is junk (a bare
        // codestream's, or inside a codestream box that runs to the end of the file).
        tiles_ += DecodeCodestream(codestreams[i].first(g.length), g, SaturatingProduct(samples, 4),
                                   where);
        ++codestreams_;
    }
}

}  // namespace velbrin
