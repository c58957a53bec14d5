#pragma once
// libjpeg behind a wall: every libjpeg call happens in a C-style function that owns one
// decompressor, where error_exit longjmps back and the function returns libjpeg's message code.
// No object with a destructor lives across the jump; the C++ callers throw EJPEG afterwards.

#include <cstddef>
#include <cstdint>

namespace velbrin::jpegwall {

struct HeaderInfo {
    int width = 0;
    int height = 0;
    bool grayscale = false;
    bool progressive = false;
    int dataPrecision = 0;
};

// Reads the header up to the first scan header. Returns 0, or libjpeg's message code.
int ReadHeader(const uint8_t* data, size_t size, HeaderInfo* info);

// What libjpeg's warnings said during a decode, for callers that want a second opinion.
struct Warnings {
    int prematureEnd = 0;     // JWRN_JPEG_EOF: the data ran out
    int corruptData = 0;      // JWRN_HIT_MARKER, JWRN_MUST_RESYNC, JWRN_NOT_SEQUENTIAL, ...
    int firstDamageCode = 0;  // the first premature-end or corrupt-data warning, 0 when none
};

// Which decode the completeness test runs.
enum class DecodePath {
    kAuto,       // the lean pass, else the partial decode, wherever they give the full decode's
                 // verdict; else the full one
    kReference,  // always the full decode of every row
    kLibjpeg,    // the partial decode wherever it gives the full decode's verdict, never the lean
                 // pass (for comparisons)
};

struct DecodeLimits {
    // Cap on libjpeg's large buffers (progressive coefficients); 0 leaves libjpeg's default.
    long maxMemoryToUse = 1L << 30;
    DecodePath path = DecodePath::kAuto;
};

// Decodes the whole picture as the completeness test sets it up (scale 1/1, block smoothing,
// default DCT and upsampling, 236-level dithered grayscale) and renders it, 32 bits per pixel,
// blue-green-red-zero, bottom-up, keeping only the bottom `keepBytes` bytes of that layout in
// `bottomUp` (which must have room for them). Returns 0 or libjpeg's message code.
int DecodeBottomRows(const uint8_t* data, size_t size, const DecodeLimits* limits,
                     uint8_t* bottomUp, size_t keepBytes, Warnings* warnings);

// Whether the libjpeg this was built with can crop and skip scanlines (libjpeg-turbo 2.1 or
// later); without it DecodeBottomRowsPartial never decodes and the full decode decides.
bool PartialDecodeAvailable();

// What DecodeBottomRowsPartial left in `bottomUp`.
enum class PartialOutcome {
    kNotApplicable,  // nothing: the picture needs the full decode (DecodeBottomRows)
    kRendered,       // the bottom `keepBytes` bytes, exactly as DecodeBottomRows makes them
    kUndithered,     // grayscale: the bottom-left pixel before the 236-level dithering, in the
                     // first 4 bytes; only the full decode knows what dithering makes of it
};

// The same decode as DecodeBottomRows, but only of the rows and columns that hold the bottom
// `keepBytes` bytes: libjpeg still reads every byte of the file and decodes the entropy-coded
// data of every block, so the warnings and errors are those of the full decode, but it skips the
// inverse DCT, upsampling and colour conversion of everything else. Only the layouts for which
// that gives the full decode's bytes take this road (colour and CMYK pictures with the usual
// sampling factors; grayscale with 1x1 sampling, undithered); for every other picture, and
// whenever the partial decode cannot vouch for an error being the full decode's, the outcome is
// kNotApplicable and the result 0. Otherwise returns 0 or libjpeg's message code, which is then
// the one DecodeBottomRows gives.
int DecodeBottomRowsPartial(const uint8_t* data, size_t size, const DecodeLimits* limits,
                            uint8_t* bottomUp, size_t keepBytes, Warnings* warnings,
                            PartialOutcome* outcome);

// Message text of a libjpeg code, for reports that name a warning.
const char* MessageText(int code);

}  // namespace velbrin::jpegwall
