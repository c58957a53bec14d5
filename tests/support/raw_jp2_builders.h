#pragma once
// Camera RAW files in the TIFF layout cameras write (written here, entry by entry), and JPEG 2000
// files encoded by openjpeg's own encoder with the options opj_compress offers.

#include <cstdint>
#include <string>
#include <vector>

namespace velbrin::testing {

struct RawRecipe {
    enum class Kind {
        kCfa,          // a colour-filter array, 16 bits a pixel, uncompressed strips
        kLosslessCfa,  // the same in lossless-JPEG tiles (compression 7), as most DNGs are
        kLossyLinear,  // a lossy DNG: linear raw RGB in baseline-JPEG tiles (compression 34892)
    };
    Kind kind = Kind::kCfa;
    int width = 64;  // even: the filter pattern repeats every 2 x 2
    int height = 48;
    // The sensor's pixels, width x height, top row first; empty: a pattern of our own.
    std::vector<uint16_t> sensor{};
    bool dng = true;  // a DNG version tag; without it only the make and model name the camera
    std::string make = "Canon";
    std::string model = "Canon EOS 30D";
    int rowsPerStrip = 8;
    int tileSize = 32;      // of a lossless or lossy DNG
    bool preview = true;    // a baseline JPEG preview in IFD 0, the sensor data in its SubIFD
    uint32_t bigWidth = 0;  // when not 0, the size the sensor directory declares instead
    uint32_t bigHeight = 0;
};

// Where the parts of a built RAW file lie.
struct RawLayout {
    size_t previewOffset = 0;
    size_t previewLength = 0;
    size_t sensorOffset = 0;  // the sensor data run from here to the end of the file
    size_t sensorIfdOffset = 0;
};

std::vector<uint8_t> BuildRaw(const RawRecipe& recipe, RawLayout* layout = nullptr);

struct Jp2Recipe {
    int width = 96;
    int height = 64;
    int components = 3;
    bool boxed = true;    // JP2; false: a bare codestream (J2K)
    bool lossy = false;   // the irreversible wavelet at a compression ratio of 20
    int tileSize = 0;     // tiles of tileSize x tileSize; 0: one tile
    int layers = 1;       // quality layers (lossy: ratios 40, 20, 10 ...)
    int resolutions = 4;  // -n
    bool sop = false, eph = false, plt = false, tlm = false;
    bool tilePartsByResolution = false;  // -TP R
};

std::vector<uint8_t> EncodeJp2(const Jp2Recipe& recipe);

}  // namespace velbrin::testing
