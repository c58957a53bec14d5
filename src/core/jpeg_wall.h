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
    int prematureEnd = 0;  // JWRN_JPEG_EOF: the data ran out
    int corruptData = 0;   // JWRN_HIT_MARKER, JWRN_MUST_RESYNC, JWRN_NOT_SEQUENTIAL, ...
    int firstDamageCode = 0;  // the first premature-end or corrupt-data warning, 0 when none
};

struct DecodeLimits {
    // Cap on libjpeg's large buffers (progressive coefficients); 0 leaves libjpeg's default.
    long maxMemoryToUse = 1L << 30;
};

// Decodes the whole picture as the completeness test sets it up (scale 1/1, block smoothing,
// default DCT and upsampling, 236-level dithered grayscale) and renders it, 32 bits per pixel,
// blue-green-red-zero, bottom-up, keeping only the bottom `keepBytes` bytes of that layout in
// `bottomUp` (which must have room for them). Returns 0 or libjpeg's message code.
int DecodeBottomRows(const uint8_t* data, size_t size, const DecodeLimits* limits,
                     uint8_t* bottomUp, size_t keepBytes, Warnings* warnings);

// Message text of a libjpeg code, for reports that name a warning.
const char* MessageText(int code);

}  // namespace velbrin::jpegwall
