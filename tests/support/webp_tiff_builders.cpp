/*
 * Makes WebP and classic TIFF files in memory, then finds and patches values in finished TIFFs.
 * Both makers draw pixels from one seeded noise generator, so a recipe gives the same picture on
 * each run. WebP recipes go to a still or an animation encoder, and the result is copied out of
 * libwebp's memory into a vector. TIFF recipes run through libtiff, whose reads, writes and seeks
 * land in a growable byte buffer. The directory functions parse those bytes without libtiff, in
 * the byte order the header names, and one lookup serves both reading and replacing a value.
 * Encoding failures that are checked, and tags not found, throw std::runtime_error.
 */
#include "support/webp_tiff_builders.h"

#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace velbrin::testing {

namespace {

// A picture that compresses poorly: a gradient with noise from a fixed seed; `salt` makes each
// frame or page differ.
std::vector<uint8_t> Noise(int width, int height, int channels, uint32_t salt) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * channels);
    // The generator is a 32-bit xorshift that steps once per channel, alpha included. The same
    // salt therefore gives different colours for 3 and for 4 channels.
    uint32_t state = 2463534242u ^ (salt * 2654435761u);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                // The gradient runs from 0 at the left edge to 255 at the right; the inner test
                // keeps a width of 1 from dividing by zero. The noise then flips only the low six
                // bits, so the top two bits still follow the gradient.
                const int base = (x * 255 / (width > 1 ? width - 1 : 1) + y * 3 + c * 60) & 0xFF;
                // Alpha stays within 128 to 255 and carries no noise. No pixel is fully
                // transparent, a case in which an encoder may discard the colour underneath.
                const uint8_t alpha = static_cast<uint8_t>(128 + (x + y) % 128);
                pixels[(static_cast<size_t>(y) * width + x) * channels + c] =
                    channels == 4 && c == 3 ? alpha : static_cast<uint8_t>(base ^ (state & 0x3F));
            }
        }
    }
    return pixels;
}

// Takes ownership of a buffer libwebp allocated: the bytes are copied, then released with
// WebPFree, so the caller must not use the pointer again. The simple encoders report failure as a
// size of 0, which becomes an exception here.
std::vector<uint8_t> Take(uint8_t* data, size_t size) {
    if (data == nullptr || size == 0) throw std::runtime_error("libwebp did not encode");
    std::vector<uint8_t> out(data, data + size);
    WebPFree(data);
    return out;
}

std::vector<uint8_t> EncodeStill(const WebPRecipe& r) {
    uint8_t* out = nullptr;
    size_t size = 0;
    switch (r.kind) {
        case WebPKind::kLossy: {
            auto rgb = Noise(r.width, r.height, 3, 0);
            // The stride is in bytes, and the rows are packed without padding, hence width times
            // the channel count.
            size = WebPEncodeRGB(rgb.data(), r.width, r.height, r.width * 3, 80, &out);
            break;
        }
        case WebPKind::kLossless: {
            auto rgb = Noise(r.width, r.height, 3, 0);
            size = WebPEncodeLosslessRGB(rgb.data(), r.width, r.height, r.width * 3, &out);
            break;
        }
        case WebPKind::kLossyAlpha: {
            auto rgba = Noise(r.width, r.height, 4, 0);
            size = WebPEncodeRGBA(rgba.data(), r.width, r.height, r.width * 4, 80, &out);
            break;
        }
        case WebPKind::kLosslessAlpha: {
            auto rgba = Noise(r.width, r.height, 4, 0);
            size = WebPEncodeLosslessRGBA(rgba.data(), r.width, r.height, r.width * 4, &out);
            break;
        }
    }
    return Take(out, size);
}

std::vector<uint8_t> EncodeAnimation(const WebPRecipe& r) {
    WebPAnimEncoderOptions options;
    WebPConfig config;
    if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&config)) {
        throw std::runtime_error("libwebp options");
    }
    // Without mixing, each frame uses the lossy or lossless mode set in the config, instead of
    // whichever the encoder finds smaller.
    options.allow_mixed = 0;
    // Every frame whole, so that each frame's data are its own.
    options.kmin = 1;
    options.kmax = 1;
    config.lossless = r.kind == WebPKind::kLossless || r.kind == WebPKind::kLosslessAlpha;
    config.quality = 80;
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(r.width, r.height, &options);
    WebPPicture picture;
    WebPPictureInit(&picture);
    // Makes the import below fill the picture's ARGB buffer instead of converting to YUV.
    picture.use_argb = 1;
    picture.width = r.width;
    picture.height = r.height;
    const bool alpha = r.kind == WebPKind::kLossyAlpha || r.kind == WebPKind::kLosslessAlpha;
    int timestamp = 0;
    for (int f = 0; f < r.frames; ++f) {
        // Salts start at 1, so no frame repeats the noise of a still picture, which uses salt 0.
        auto pixels = Noise(r.width, r.height, 4, static_cast<uint32_t>(f + 1));
        if (!alpha) {
            // The import takes four channels for either kind; setting alpha to 255 makes the
            // frames of the kinds without alpha opaque.
            for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
        }
        WebPPictureImportRGBA(&picture, pixels.data(), r.width * 4);
        if (!WebPAnimEncoderAdd(encoder, &picture, timestamp, &config)) {
            throw std::runtime_error("WebPAnimEncoderAdd");
        }
        timestamp += 100;
    }
    // The null frame ends the sequence and gives the last frame its duration. With 3 frames
    // starting at 0, 100 and 200 ms, it comes at 300, so the third also lasts 100 ms.
    WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
    WebPData data;
    WebPDataInit(&data);
    if (!WebPAnimEncoderAssemble(encoder, &data)) throw std::runtime_error("assemble");
    // The copy must come before WebPDataClear, which frees the assembled bytes.
    std::vector<uint8_t> out(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPPictureFree(&picture);
    WebPAnimEncoderDelete(encoder);
    return out;
}

// A file in memory that libtiff writes through client procedures.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    uint64_t position = 0;
};

tmsize_t MemRead(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    // A seek may leave the position past the end; that counts as nothing left, not as a
    // wrapped-around difference. With 100 bytes and the position at 90, a request for 16 returns
    // 10.
    const uint64_t left = f->position < f->bytes.size() ? f->bytes.size() - f->position : 0;
    const uint64_t take = static_cast<uint64_t>(n) < left ? static_cast<uint64_t>(n) : left;
    if (take) std::memcpy(buf, f->bytes.data() + f->position, take);
    f->position += take;
    return static_cast<tmsize_t>(take);
}
tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    // Grows the buffer only when the write passes its end, so libtiff can go back and patch
    // earlier offsets without losing what follows. A gap left by a seek past the end is filled
    // with zeros.
    if (f->position + n > f->bytes.size()) f->bytes.resize(f->position + n);
    std::memcpy(f->bytes.data() + f->position, buf, n);
    f->position += n;
    return n;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    if (whence == SEEK_SET) f->position = off;
    if (whence == SEEK_CUR) f->position += off;
    if (whence == SEEK_END) f->position = f->bytes.size() + off;
    return f->position;
}
// Nothing to release: the MemoryFile belongs to the caller, who still needs its bytes after the
// close.
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
// Returning 0 says the file can't be mapped, so libtiff uses the read procedure instead.
int NoMap(thandle_t, void**, toff_t*) { return 0; }
void NoUnmap(thandle_t, void*, toff_t) {}

constexpr ttag_t kPrivateTag = 65000;
const TIFFFieldInfo kPrivateField[] = {
    {kPrivateTag, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, const_cast<char*>("VelbrinTestTag")}};

}  // namespace

std::vector<uint8_t> MakeWebP(const WebPRecipe& recipe) {
    return recipe.frames > 1 ? EncodeAnimation(recipe) : EncodeStill(recipe);
}

namespace {

// The values of a TIFF in its own byte order ("II" or "MM").
bool BigEndian(const std::vector<uint8_t>& b) { return b[0] == 'M'; }

uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v = 0;
    // Widening each byte before the shift keeps a top byte of 128 or more out of the sign bit of
    // an int. Bytes 00 00 01 00 read as 256 in an "MM" file and as 65536 in an "II" file.
    for (size_t i = 0; i < 4; ++i) v |= uint32_t{b[at + i]} << (8 * (BigEndian(b) ? 3 - i : i));
    return v;
}
uint16_t U16At(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(BigEndian(b) ? (b[at] << 8) | b[at + 1]
                                              : b[at] | (b[at + 1] << 8));
}
// Writes the low `width` bytes of the value in the file's order; higher bits are dropped.
void SetAt(std::vector<uint8_t>& b, size_t at, size_t width, uint32_t v) {
    for (size_t i = 0; i < width; ++i) {
        b[at + i] = static_cast<uint8_t>(v >> (8 * (BigEndian(b) ? width - 1 - i : i)));
    }
}

// Value `index` of a SHORT or LONG tag of a page's directory in a TIFF: where it lies and how
// wide it is.
struct TagValue {
    size_t at = 0;
    size_t width = 4;
};

// Scans the 12-byte entries: tag at 0, type at 2, count at 4, value or offset at 8. Type 3 is
// SHORT; any other type is treated as 4 bytes wide. The index isn't checked against the count, so
// the caller must keep it in range.
TagValue ValueOf(const std::vector<uint8_t>& b, uint16_t tag, uint32_t index, int page) {
    const size_t ifd = TiffDirectoryAt(b, page);
    const uint16_t entries = U16At(b, ifd);
    for (size_t e = 0; e < entries; ++e) {
        const size_t at = ifd + 2 + e * 12;
        if (U16At(b, at) != tag) continue;
        const size_t width = U16At(b, at + 2) == 3 ? 2 : 4;
        const uint32_t count = U32At(b, at + 4);
        // Values that fit in four bytes lie in the entry itself; otherwise the entry holds their
        // offset. Two SHORTs are inline, while the three of an RGB BitsPerSample take 6 bytes and
        // lie elsewhere.
        const size_t values = count * width <= 4 ? at + 8 : U32At(b, at + 8);
        return {values + width * index, width};
    }
    throw std::runtime_error("no tag " + std::to_string(tag));
}

}  // namespace

std::vector<uint8_t> MakeTiff(const TiffRecipe& r) {
    MemoryFile file;
    TIFF* tiff = TIFFClientOpen("fixture.tif", r.bigEndian ? "wb" : "wl", &file, MemRead, MemWrite,
                                MemSeek, MemClose, MemSize, NoMap, NoUnmap);
    if (tiff == nullptr) throw std::runtime_error("TIFFClientOpen");
    for (int page = 0; page < r.pages; ++page) {
        // libtiff rejects a tag it has no definition for, so this precedes the TIFFSetField of the
        // private tag. It is repeated because each new directory sets up the field table afresh.
        if (r.unknownTag) TIFFMergeFieldInfo(tiff, kPrivateField, 1);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, r.width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, r.height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, r.bitsPerSample);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, r.samples);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                     r.samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG,
                     r.planarSeparate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, r.compression);
        // Must follow the compression tag: the codec chosen there is what makes the predictor tag
        // known to libtiff.
        if (r.predictor != PREDICTOR_NONE) TIFFSetField(tiff, TIFFTAG_PREDICTOR, r.predictor);
        if (r.pages > 1) {
            TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tiff, TIFFTAG_PAGENUMBER, page, r.pages);
        }
        if (r.unknownTag) TIFFSetField(tiff, kPrivateTag, uint32_t{12345});
        const auto pixels =
            Noise(static_cast<int>(r.width), static_cast<int>(r.height), r.samples, page + 7);
        const int planes = r.planarSeparate ? r.samples : 1;
        // The bytes of a pixel in a plane: a 16-bit sample is its 8-bit value twice.
        const int bytes = r.bitsPerSample / 8;
        // For 16-bit RGB this is 6 bytes interleaved, or 2 in each separate plane.
        const int perPixel = (r.planarSeparate ? 1 : r.samples) * bytes;
        // One plane's samples, row by row.
        auto plane = [&](int p) {
            std::vector<uint8_t> out(static_cast<size_t>(r.width) * r.height * perPixel);
            for (size_t i = 0; i < static_cast<size_t>(r.width) * r.height; ++i) {
                for (int c = 0; c < perPixel; ++c) {
                    // Dividing by the sample size repeats each channel: for 16-bit RGB, c from 0
                    // to 5 picks channels 0, 0, 1, 1, 2, 2. As both bytes are equal, 0xAB becomes
                    // 0xABAB and reads the same in either byte order.
                    out[i * perPixel + c] =
                        pixels[i * r.samples + (r.planarSeparate ? p : c / bytes)];
                }
            }
            return out;
        };
        if (r.tileSize != 0) {
            TIFFSetField(tiff, TIFFTAG_TILEWIDTH, r.tileSize);
            TIFFSetField(tiff, TIFFTAG_TILELENGTH, r.tileSize);
            // The size depends on the tile, sample and planar tags, so they are all set before
            // this. With separate planes it covers one plane.
            std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tiff)));
            for (int p = 0; p < planes; ++p) {
                const auto samples = plane(p);
                for (uint32_t ty = 0; ty < r.height; ty += r.tileSize) {
                    for (uint32_t tx = 0; tx < r.width; tx += r.tileSize) {
                        // Tiles are written at full size even where they overhang the picture.
                        // Clearing makes the overhang zero instead of remnants of the previous
                        // tile: at height 48 with tiles of 32, the second row of tiles has 16 rows
                        // of picture and 16 of padding.
                        std::fill(tile.begin(), tile.end(), 0);
                        for (uint32_t y = 0; y < r.tileSize && ty + y < r.height; ++y) {
                            for (uint32_t x = 0; x < r.tileSize && tx + x < r.width; ++x) {
                                for (int c = 0; c < perPixel; ++c) {
                                    tile[(y * r.tileSize + x) * perPixel + c] =
                                        samples[((ty + y) * r.width + tx + x) * perPixel + c];
                                }
                            }
                        }
                        if (TIFFWriteTile(tiff, tile.data(), tx, ty, 0, static_cast<uint16_t>(p)) <
                            0) {
                            throw std::runtime_error("TIFFWriteTile");
                        }
                    }
                }
            }
        } else {
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, r.rowsPerStrip);
            for (int p = 0; p < planes; ++p) {
                auto samples = plane(p);
                // Rows go in ascending order, one plane after another, since compressed strips
                // can't be written at random. 48 rows at 8 per strip make 6 strips a plane.
                for (uint32_t y = 0; y < r.height; ++y) {
                    if (TIFFWriteScanline(
                            tiff, samples.data() + static_cast<size_t>(y) * r.width * perPixel, y,
                            static_cast<uint16_t>(p)) < 0) {
                        throw std::runtime_error("TIFFWriteScanline");
                    }
                }
            }
        }
        // Completes the page and starts an empty directory, which is why the loop sets every tag
        // again for the next page.
        if (!TIFFWriteDirectory(tiff)) throw std::runtime_error("TIFFWriteDirectory");
    }
    // The close flushes what libtiff still holds, so the bytes are taken only afterwards.
    TIFFClose(tiff);
    return file.bytes;
}

// Where the directory of a page (from 0) of a TIFF starts.
size_t TiffDirectoryAt(const std::vector<uint8_t>& b, int page) {
    // The header keeps the first directory's offset at byte 4, and each directory ends with the
    // offset of the next. A directory at 8 with 12 entries has that link at 8 + 2 + 144 = 154. The
    // page must exist, because the last link is 0.
    size_t ifd = U32At(b, 4);
    while (page-- > 0) ifd = U32At(b, ifd + 2 + U16At(b, ifd) * 12);
    return ifd;
}

// How many values a tag of the first page's directory holds.
uint32_t TiffValueCount(const std::vector<uint8_t>& b, uint16_t tag) {
    const size_t ifd = TiffDirectoryAt(b, 0);
    for (size_t e = 0; e < U16At(b, ifd); ++e) {
        if (U16At(b, ifd + 2 + e * 12) == tag) return U32At(b, ifd + 2 + e * 12 + 4);
    }
    throw std::runtime_error("no tag " + std::to_string(tag));
}

// The width follows the type stored in the entry, so callers needn't know whether libtiff wrote a
// SHORT or a LONG.
uint32_t GetTiffValue(const std::vector<uint8_t>& b, uint16_t tag, uint32_t index, int page) {
    const TagValue v = ValueOf(b, tag, index, page);
    return v.width == 2 ? U16At(b, v.at) : U32At(b, v.at);
}

// Overwrites the value in place and leaves type, count and file size as they were. In a SHORT only
// the low 16 bits are kept: 65537 is stored as 1.
void SetTiffValue(std::vector<uint8_t>& b, uint16_t tag, uint32_t index, uint32_t value, int page) {
    const TagValue v = ValueOf(b, tag, index, page);
    SetAt(b, v.at, v.width, value);
}

}  // namespace velbrin::testing
