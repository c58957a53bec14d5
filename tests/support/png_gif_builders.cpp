/*
 * Writes PNG and GIF files with libpng and giflib from recipes whose callbacks give the samples,
 * and takes the results apart so tests can alter them. A PNG goes through SplitPng, IdatStream and
 * Inflate to reach its filtered rows; Deflate, WithImageData and JoinPng lead back to a file, with
 * lengths and CRCs computed afresh. For GIF, one walker over the block structure serves both
 * offset functions. The readers follow the lengths stored in the data, so they expect well-formed
 * files such as the encoders here produce.
 */
#include "support/png_gif_builders.h"

#include <gif_lib.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace velbrin::testing {

namespace {

// The write callback for libpng. The pointer given to png_set_write_fn comes back through
// png_get_io_ptr and is the vector being filled.
void AppendToVector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<PngBytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Samples per pixel for a PNG colour type: grey and palette have one, grey with alpha two, RGB
// three. The default covers type 6, RGB with alpha.
int Channels(int colourType) {
    switch (colourType) {
        case 0:
        case 3:
            return 1;
        case 4:
            return 2;
        case 2:
            return 3;
        default:
            return 4;
    }
}

// The caller must make sure four bytes are there. Each byte is widened to uint32_t first, since
// shifting a promoted int by 24 could reach the sign bit.
uint32_t U32be(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 |
           uint32_t{b[at + 3]};
}

void PutU32be(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

}  // namespace

// Rows are packed by hand and then handed to libpng. The vectors are built before setjmp, so a
// longjmp out of libpng skips no destructor: only plain structs are declared after it.
PngBytes EncodePng(const PngRecipe& r) {
    PngBytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const int channels = Channels(r.colourType);
    // Rounds up to whole bytes: 5 pixels of one 2-bit channel are 10 bits, so 2 bytes.
    const size_t rowBytes = (static_cast<size_t>(r.width) * channels * r.bitDepth + 7) / 8;
    std::vector<std::vector<uint8_t>> rows(r.height, std::vector<uint8_t>(rowBytes));
    for (int y = 0; y < r.height; ++y) {
        for (int x = 0; x < r.width; ++x) {
            for (int c = 0; c < channels; ++c) {
                const uint32_t max = (1u << r.bitDepth) - 1;
                uint32_t v = r.sample(x, y, c);
                // Palette indexes stay within both the 16 colours below and the bit depth: modulo
                // 16 at 8 bits, modulo 4 at 2 bits. Other samples keep their low bits.
                v = r.colourType == 3 ? v % std::min(16u, max + 1) : v & max;
                const size_t bit = (static_cast<size_t>(x) * channels + c) * r.bitDepth;
                if (r.bitDepth == 16) {
                    // PNG stores 16-bit samples with the high byte first.
                    rows[y][bit / 8] = static_cast<uint8_t>(v >> 8);
                    rows[y][bit / 8 + 1] = static_cast<uint8_t>(v);
                } else {
                    // Pixels fill a byte from its high end: at depth 2, pixel 1 starts at bit 2
                    // and shifts by 8 - 2 - 2 = 4. The OR relies on the rows starting as zeros.
                    rows[y][bit / 8] |= static_cast<uint8_t>(v << (8 - r.bitDepth - bit % 8));
                }
            }
        }
    }
    std::vector<png_bytep> pointers;
    for (auto& row : rows) pointers.push_back(row.data());
    // libpng reports an error by jumping back here, where the structs are freed before the
    // exception is thrown.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng could not write the fixture");
    }
    png_set_write_fn(png, &out, AppendToVector, nullptr);
    png_set_IHDR(png, info, r.width, r.height, r.bitDepth, r.colourType,
                 r.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[16];
    if (r.colourType == 3) {
        for (int i = 0; i < 16; ++i) {
            palette[i] = {static_cast<png_byte>(i * 16), static_cast<png_byte>(255 - i * 16),
                          static_cast<png_byte>(i * 7)};
        }
        // The palette may not have more entries than the depth can index, so depth 2 writes 4 of
        // the 16.
        png_set_PLTE(png, info, palette, r.bitDepth >= 4 ? 16 : 1 << r.bitDepth);
    }
    // Setting the text before png_write_info places its chunk ahead of the image data.
    png_text text{};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<char*>("Comment");
    text.text = const_cast<char*>("made in the test");
    png_set_text(png, info, &text, 1);
    png_write_info(png, info);
    // Takes full-size rows even when interlaced; libpng makes the Adam7 passes itself.
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Starts after the 8-byte signature. Each chunk adds 12 bytes to its data for length, type and
// CRC, so after a 13-byte IHDR the next chunk is at 8 + 25 = 33. The CRC is not kept, and fewer
// than 12 bytes at the end are ignored.
std::vector<PngChunk> SplitPng(const PngBytes& png) {
    std::vector<PngChunk> chunks;
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const uint32_t length = U32be(png, at);
        PngChunk chunk;
        chunk.type.assign(png.begin() + at + 4, png.begin() + at + 8);
        chunk.data.assign(png.begin() + at + 8, png.begin() + at + 8 + length);
        chunks.push_back(std::move(chunk));
        at += 12 + length;
    }
    return chunks;
}

// The type must have exactly four characters, since the CRC length counts 4 for it.
PngBytes JoinPng(const std::vector<PngChunk>& chunks) {
    PngBytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const PngChunk& chunk : chunks) {
        PutU32be(out, static_cast<uint32_t>(chunk.data.size()));
        const size_t typeAt = out.size();
        out.insert(out.end(), chunk.type.begin(), chunk.type.end());
        out.insert(out.end(), chunk.data.begin(), chunk.data.end());
        uLong crc = crc32(0L, nullptr, 0);
        // The CRC covers the type and the data but not the length field, hence the start at
        // typeAt.
        crc = crc32(crc, out.data() + typeAt, static_cast<uInt>(4 + chunk.data.size()));
        PutU32be(out, static_cast<uint32_t>(crc));
    }
    return out;
}

// The IDAT chunks together hold one zlib stream, cut at arbitrary points, so they must be joined
// in order before Inflate.
std::vector<uint8_t> IdatStream(const std::vector<PngChunk>& chunks) {
    std::vector<uint8_t> stream;
    for (const PngChunk& chunk : chunks) {
        if (chunk.type == "IDAT") stream.insert(stream.end(), chunk.data.begin(), chunk.data.end());
    }
    return stream;
}

// Stops at the first code other than Z_OK, whether that is the end of the stream, an error or a
// lack of input. A stream cut short therefore returns what was decoded up to there, without an
// exception.
std::vector<uint8_t> Inflate(const std::vector<uint8_t>& zlib) {
    z_stream s{};
    inflateInit(&s);
    std::vector<uint8_t> out;
    uint8_t buffer[4096];
    s.next_in = const_cast<Bytef*>(zlib.data());
    s.avail_in = static_cast<uInt>(zlib.size());
    int code = Z_OK;
    while (code == Z_OK) {
        s.next_out = buffer;
        s.avail_out = sizeof buffer;
        code = inflate(&s, Z_NO_FLUSH);
        out.insert(out.end(), buffer, buffer + (sizeof buffer - s.avail_out));
    }
    inflateEnd(&s);
    return out;
}

// The first IDAT chunk gives way to the whole new stream and later ones are dropped, so the other
// chunks keep their places. If there is no IDAT, the stream is not written.
std::vector<PngChunk> WithImageData(const std::vector<PngChunk>& chunks,
                                    const std::vector<uint8_t>& stream, size_t chunkSize) {
    std::vector<PngChunk> out;
    bool written = false;
    for (const PngChunk& chunk : chunks) {
        if (chunk.type != "IDAT") {
            out.push_back(chunk);
            continue;
        }
        if (written) continue;
        written = true;
        // Zero means one chunk for everything. A step of 1000 splits 2500 bytes into 1000, 1000
        // and 500.
        const size_t step = chunkSize == 0 ? stream.size() : chunkSize;
        size_t at = 0;
        // The body runs at least once, so an empty stream still gives one empty IDAT chunk.
        do {
            const size_t n = std::min(step, stream.size() - at);
            out.push_back(
                {"IDAT", std::vector<uint8_t>(stream.begin() + at, stream.begin() + at + n)});
            at += n;
        } while (at < stream.size());
    }
    return out;
}

// Without finish, the sync flush puts out all the data but no final block and no checksum, so the
// stream decodes fully yet never reaches its end.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& raw, bool finish) {
    z_stream s{};
    deflateInit(&s, 6);
    // Sized so that a single deflate call is enough, with extra room for what a flush adds.
    std::vector<uint8_t> out(deflateBound(&s, raw.size()) + 64);
    s.next_in = const_cast<Bytef*>(raw.data());
    s.avail_in = static_cast<uInt>(raw.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, finish ? Z_FINISH : Z_SYNC_FLUSH);
    // Erased rather than resized: GCC's -O1 cannot see that a resize here only shrinks.
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(s.total_out), out.end());
    deflateEnd(&s);
    return out;
}

namespace {

// giflib takes a return value other than length as a failed write.
int AppendGif(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

}  // namespace

// GifMakeMapObject accepts only a power of two, so r.colours has to be one, at most 256.
std::vector<uint8_t> EncodeGif(const GifRecipe& r) {
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, AppendGif, &error);
    if (gif == nullptr) throw std::runtime_error("giflib could not open the fixture");
    std::vector<GifColorType> colours(r.colours);
    for (int i = 0; i < r.colours; ++i) {
        colours[i] = {static_cast<GifByteType>(i * 13), static_cast<GifByteType>(255 - i),
                      static_cast<GifByteType>(i * 5)};
    }
    ColorMapObject* map = GifMakeMapObject(r.colours, colours.data());
    // Animations ask for GIF89a, the version that defines the graphics control extension used
    // below.
    EGifSetGifVersion(gif, r.frames > 1);
    EGifPutScreenDesc(gif, r.width, r.height, 8, 0, map);
    std::vector<GifPixelType> row(r.width);
    for (int f = 0; f < r.frames; ++f) {
        if (r.frames > 1) {
            GraphicsControlBlock gcb{};
            // The delay counts hundredths of a second, so each frame lasts a tenth. The extension
            // must come before the image descriptor, because it applies to the image that follows
            // it.
            gcb.DelayTime = 10;
            gcb.TransparentColor = NO_TRANSPARENT_COLOR;
            GifByteType ext[4];
            const size_t n = EGifGCBToExtension(&gcb, ext);
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
        }
        EGifPutImageDesc(gif, 0, 0, r.width, r.height, r.interlaced, nullptr);
        // Interlaced frames take their rows in the interlace order; the content does not matter.
        for (int y = 0; y < r.height; ++y) {
            // The modulo keeps every index inside the colour map.
            for (int x = 0; x < r.width; ++x) row[x] = r.index(f, x, y) % r.colours;
            EGifPutLine(gif, row.data(), r.width);
        }
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    // Closing the file writes the trailer byte 0x3B, so it can be taken off only afterwards.
    if (!r.trailer && !out.empty() && out.back() == 0x3B) out.pop_back();
    return out;
}

namespace {

// Walks the blocks from the end of the header: 6 signature bytes and 7 of screen descriptor make
// 13.
std::vector<size_t> GifOffsets(const std::vector<uint8_t>& gif, bool framesOnly) {
    std::vector<size_t> offsets;
    size_t at = 13;
    if (gif.size() < at) return offsets;
    // The low three bits n stand for 2^(n+1) colours of 3 bytes: n = 1 gives 3 << 2 = 12 bytes.
    if (gif[10] & 0x80) at += size_t{3} << ((gif[10] & 7) + 1);
    // Steps over data blocks, each a length byte and that many bytes, and then over the zero that
    // ends them.
    auto skipBlocks = [&] {
        while (at < gif.size() && gif[at] != 0) at += 1 + gif[at];
        ++at;
    };
    while (at < gif.size()) {
        if (!framesOnly || gif[at] == 0x2C) offsets.push_back(at);
        if (gif[at] == 0x2C) {
            // The image descriptor is 10 bytes long, and its last byte holds the flags for a local
            // colour table.
            const uint8_t flags = gif[at + 9];
            at += 10;
            if (flags & 0x80) at += size_t{3} << ((flags & 7) + 1);
            ++at;  // LZW minimum code size
            skipBlocks();
        } else if (gif[at] == 0x21) {
            // Passes the introducer and the label; the rest of an extension is data blocks.
            at += 2;
            skipBlocks();
        } else {
            // The trailer or an unknown byte ends the walk. Its offset has already been recorded
            // when all records are wanted.
            break;
        }
    }
    return offsets;
}

}  // namespace

std::vector<size_t> GifFrameOffsets(const std::vector<uint8_t>& gif) {
    return GifOffsets(gif, true);
}

// Lists extensions and frames and, when present, the trailer as the last entry.
std::vector<size_t> GifRecordOffsets(const std::vector<uint8_t>& gif) {
    return GifOffsets(gif, false);
}

}  // namespace velbrin::testing
