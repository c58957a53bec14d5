#pragma once
// PNG and GIF files made in memory by libpng and giflib themselves, and the byte-level edits that
// damage them: PNG chunks split and joined with fresh CRCs, zlib streams deflated by hand.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velbrin::testing {

using PngBytes = std::vector<uint8_t>;

struct PngRecipe {
    int width = 24;
    int height = 10;
    int colourType = 2;  // 0 gray, 2 RGB, 3 palette, 4 gray + alpha, 6 RGBA
    int bitDepth = 8;
    bool interlaced = false;
    // A sample of the pixel at (x, y) for channel c (0..3); for palette pictures an index.
    std::function<uint16_t(int x, int y, int c)> sample = [](int x, int y, int c) {
        return static_cast<uint16_t>((x * 37 + y * 101 + c * 53) ^ (x * y));
    };
};

// A PNG written by libpng.
PngBytes EncodePng(const PngRecipe& recipe);

// A PNG's chunks, for edits; Join writes each with its length and a CRC computed afresh.
struct PngChunk {
    std::string type;
    std::vector<uint8_t> data;
};
std::vector<PngChunk> SplitPng(const PngBytes& png);
PngBytes JoinPng(const std::vector<PngChunk>& chunks);
// The image data: the IDAT chunks' bytes joined (a zlib stream), and that stream inflated (the
// filtered rows).
std::vector<uint8_t> IdatStream(const std::vector<PngChunk>& chunks);
std::vector<uint8_t> Inflate(const std::vector<uint8_t>& zlib);
// The chunks with every IDAT replaced by one IDAT holding `stream`, split into IDATs of
// `chunkSize` bytes (0: one chunk).
std::vector<PngChunk> WithImageData(const std::vector<PngChunk>& chunks,
                                    const std::vector<uint8_t>& stream, size_t chunkSize = 0);
// zlib streams made by hand: `raw` deflated and finished (a stream with its final block and its
// Adler-32), or only flushed (no final block, no Adler-32).
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& raw, bool finish = true);

struct GifRecipe {
    int width = 20;
    int height = 12;
    int frames = 1;
    bool interlaced = false;
    bool trailer = true;  // EGifCloseFile writes it; false cuts it off again
    int colours = 16;     // a power of two, 2 to 256
    std::function<uint8_t(int frame, int x, int y)> index = [](int f, int x, int y) {
        return static_cast<uint8_t>((x * 7 + y * 13 + f * 5 + x * y) % 16);
    };
};

// A GIF written by giflib (GIF89a with a graphic control block a frame when animated).
std::vector<uint8_t> EncodeGif(const GifRecipe& recipe);
// Where each frame's image descriptor (its 0x2C) lies, by the block structure.
std::vector<size_t> GifFrameOffsets(const std::vector<uint8_t>& gif);
// Where every record (frame, extension, trailer) begins.
std::vector<size_t> GifRecordOffsets(const std::vector<uint8_t>& gif);

}  // namespace velbrin::testing
