#pragma once
// Builds JPEG files in memory with libjpeg's compressor, for fixtures made in the test.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velbrin::testing {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
};

struct JpegRecipe {
    int width = 16;
    int height = 16;
    // Cmyk and Ycck take CMYK samples; Ycck stores them as libjpeg's YCCK transform.
    enum class Color { YCbCr, Grayscale, Rgb, Cmyk, Ycck } color = Color::YCbCr;
    // Luminance sampling factors (chroma stays 1x1); YCCK's K shares them, and the other
    // colour spaces are all 1x1.
    int hSamp = 2, vSamp = 2;
    bool progressive = false;
    // A progressive picture's own scan script (libjpeg's jpeg_scan_info rows; components by
    // their place in the frame); empty for libjpeg's default progression.
    struct Scan {
        std::vector<int> components{};
        int ss = 0, se = 0, ah = 0, al = 0;
    };
    std::vector<Scan> scans{};
    bool separateScans = false;  // sequential, one scan per component (not interleaved)
    bool arithmetic = false;
    bool optimize = false;
    int restartRows = 0;
    int quality = 90;
    // The pixel at (x, y), y counted from the top. For CMYK and YCCK the four values are taken
    // from r, g, b and `k`.
    std::function<Rgb(int x, int y)> pixel = [](int, int) { return Rgb{200, 100, 50}; };
    uint8_t k = 0;
    // libjpeg writes an Adobe marker into every CMYK and YCCK file; false leaves it out (a
    // reader then takes the four components for plain CMYK).
    bool adobeMarker = true;
};

std::vector<uint8_t> EncodeJpeg(const JpegRecipe& recipe);

// Progressive scan scripts of the kinds encoders write, for a picture of `components` components.
enum class ScanScript {
    kDefault,            // libjpeg's own: spectral selection and one step of approximation
    kSpectralOnly,       // DC, then AC 1-5 and 6-63 of each component, no approximation
    kPerComponent,       // every scan, DC ones too, of one component; one step of approximation
    kDeepApproximation,  // three steps of approximation, DC and AC
    kIncomplete,         // the first scans alone: every coefficient short of its last bit
};
std::vector<JpegRecipe::Scan> MakeScanScript(ScanScript script, int components);

// A uniform picture of one colour.
std::vector<uint8_t> SolidJpeg(int width, int height, Rgb color, JpegRecipe base = {});

// Offsets of the markers in a JPEG stream: the first FF xx with xx == code, or npos.
size_t FindMarker(const std::vector<uint8_t>& jpeg, uint8_t code, size_t from = 0);

// A hash of up to three numbers, for pictures with detail that no two tests need to agree on.
uint32_t MixBits(uint32_t a, uint32_t b = 0, uint32_t c = 0);

// Detail everywhere: no part of such a picture decodes as flat mid-gray by chance.
std::function<Rgb(int x, int y)> NoisePixels();
std::vector<uint8_t> NoisyJpeg(int width, int height, bool progressive);

// The JPEG cut off halfway through the data of its first scan.
std::vector<uint8_t> CutInFirstScan(std::vector<uint8_t> jpeg);

// A JPEG stream cut into its segments up to the first scan header, for byte-level edits.
struct JpegSegment {
    uint8_t marker = 0;            // the byte after 0xFF
    std::vector<uint8_t> payload;  // without the two length bytes
    // Written as they are instead of a marker segment: stray bytes, standalone markers.
    std::vector<uint8_t> raw;
};
struct JpegParts {
    std::vector<JpegSegment> head;  // after the start-of-image marker, up to the first SOS
    std::vector<uint8_t> tail;      // what follows the first scan header
    // The first segment with that marker, or nullptr.
    JpegSegment* Find(uint8_t marker);
    size_t IndexOf(uint8_t marker) const;  // npos when absent
};
JpegParts SplitJpeg(const std::vector<uint8_t>& jpeg);
std::vector<uint8_t> JoinJpeg(const JpegParts& parts);

// Writes bytes to a file.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);

// A fresh temporary directory, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Changes the process's current directory for one scope.
class ScopedCurrentDir {
public:
    explicit ScopedCurrentDir(const std::string& dir);
    ~ScopedCurrentDir();

private:
    std::string saved_;
};

}  // namespace velbrin::testing
