#pragma once
// Zero bytes where a picture's data should be: what is left of a file whose end a failing disk,
// a crash or a copy that never finished filled with zeros, the file's length kept.

#include <cstdint>
#include <optional>
#include <span>

namespace velbrin {

// A run of zero bytes in a file.
struct ZeroRun {
    uint64_t offset = 0;  // where it begins
    uint64_t length = 0;
    bool toEnd = false;  // it runs to the end of the file
    // The format marks where its data ends (an end marker, a declared length): the zeros are
    // where data should be, whatever a decoder makes of them. A TIFF's and a JPEG XL
    // codestream's data have no such end in the file: zeros after a picture that decodes whole
    // may be junk.
    bool endMarked = true;
};

// The shortest run that counts: 64 bytes. The picture data of sound files ends in at most a
// few zero bytes before its format's end (measured on photos and the test pictures: see the
// benchmarks), and a run this long where the data should go on is no coding of a picture.
inline constexpr uint64_t kZeroRunMinimum = 64;

// The run of at least `minimum` zero bytes (at least 1) that ends the picture data of a file of
// one of the content formats, told by its signature, when the format's end is missing and
// zeros take its place: a JPEG's entropy-coded data with no end-of-image marker after it, a
// PNG's without IEND, a GIF's without its trailer, the data a WebP's RIFF header or a HEIF or
// AVIF file's media box declares, a JPEG XL codestream, a compressed TIFF. Zeros after the
// format's end are junk, and are not looked at. Nothing when there is no such run, and for
// other files.
std::optional<ZeroRun> FindZeroFilledData(std::span<const uint8_t> file, uint64_t minimum);

}  // namespace velbrin
