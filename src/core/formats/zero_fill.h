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
    // What the zeros say on their own, where the decoder found no damage.
    enum class Weight {
        kDamage,       // the format marks where its data ends (an end marker, a declared length),
                       // and the zeros are before it, where data must be
        kWithDecoder,  // the data has no end in the file (a TIFF, a JPEG XL codestream): the
                       // zeros may follow a whole picture, as junk
        kHeuristic,    // inside a lossy WebP bitstream, whose flat bottom rows code as zero
                       // bytes too (thousands of them in a large picture)
    };
    Weight weight = Weight::kDamage;
};

// The shortest run that counts: 256 bytes. The data of sound pictures holds shorter runs: at
// most 49 in the entropy-coded data of 120 photographs as JPEGs (baseline, optimized and
// progressive), 88 in the LZW data of their GIFs, 7 in their lossy WebP bitstreams and 4 in
// their PNG data, and at most 1 right before the end (bench/zero_runs.py). A run counts only
// where the picture's end is missing, so the shorter runs that flat areas code as (thousands of
// bytes in a JPEG) never count; the margin keeps a file that was merely cut, and ends on such a
// run, from being said zero-filled.
inline constexpr uint64_t kZeroRunMinimum = 256;

// The run of at least `minimum` zero bytes (at least 1) that ends the picture data of a file of
// one of the content formats, told by its signature, when the format's end is missing and
// zeros take its place: a JPEG's entropy-coded data with no end-of-image marker after it, a
// PNG's without IEND, a GIF's without its trailer, the data a WebP's RIFF header or a HEIF or
// AVIF file's media box declares, a JPEG XL codestream, a compressed TIFF. Zeros after the
// format's end are junk, and are not looked at. Nothing when there is no such run, and for
// other files.
std::optional<ZeroRun> FindZeroFilledData(std::span<const uint8_t> file, uint64_t minimum);

// Whether FindZeroFilledData finds nothing in a TIFF file of `size` bytes whose last bytes are
// `tail`, told without the rest (a file read where it lies): a TIFF's data run to the end of the
// file, where any run it counts ends, so a byte that is not zero among the last `minimum` rules
// one out, and so does a file shorter than that. False when `tail` holds fewer bytes than it
// takes to tell.
bool NoZeroFilledDataAtTiffEnd(std::span<const uint8_t> tail, uint64_t size, uint64_t minimum);

}  // namespace velbrin
