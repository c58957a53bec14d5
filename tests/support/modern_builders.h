#pragma once
// HEIF (HEIC), AVIF and JPEG XL fixtures, encoded in the test by the libraries themselves:
// libheif with its x265 and aom encoders, libjxl's encoder, and avifenc for a grid (libheif 1.15
// writes no grid).

#include <cstdint>
#include <string>
#include <vector>

namespace velbrin::testing {

using Bytes = std::vector<uint8_t>;

// A noisy RGB picture, 8 bits per sample, row after row: noise makes every part of the file
// matter to the decoder.
Bytes NoisyRgb(int width, int height, unsigned seed = 1);

enum class HeifCodec { kHevc, kAv1 };

// A one-image HEIC (HEVC) or AVIF (AV1) file of a noisy picture, as libheif writes it: ftyp,
// meta, then mdat with the image's data last. `chroma` is the encoder's "chroma" parameter:
// "420" (its default for both codecs) or "444".
Bytes EncodeHeif(HeifCodec codec, int width, int height, int quality = 50,
                 const char* chroma = "420");

struct JxlRecipe {
    int width = 64;
    int height = 48;
    bool container = false;  // the box container rather than a bare codestream
    bool lossless = false;
    int frames = 1;  // more than one: an animation
    int effort = 3;
};
Bytes EncodeJxl(const JxlRecipe& recipe);

// An AVIF grid of columns x rows tiles of tileWidth x tileHeight (each at least 64), written by
// avifenc from a Y4M picture. Empty when avifenc is not installed.
Bytes AvifGrid(int columns, int rows, int tileWidth, int tileHeight);

}  // namespace velbrin::testing
