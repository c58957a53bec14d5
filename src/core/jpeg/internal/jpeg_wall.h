#pragma once
// libjpeg behind a wall: every libjpeg call happens in a C-style function that owns one
// decompressor, where error_exit longjmps back and the function returns libjpeg's message code.
// No object with a destructor lives across the jump; the C++ callers throw EJPEG afterwards.
// Private to the core: the other layers reach libjpeg only through jpeg_reader.h,
// jpeg_complete.h and jpeg_rows.h.

#include <cstddef>
#include <cstdint>

#include "formats/row_sink.h"
#include "jpeg/jpeg_settings.h"

namespace velbrin::jpegwall {

// The completeness test's settings, warning list and texts, as the wall's functions name them.
constexpr size_t kMessageLength = velbrin::kLibjpegMessageLength;
using velbrin::CodedPixel;
using velbrin::DecodeLimits;
using velbrin::DecodePath;
using velbrin::LibjpegText;
using velbrin::RowSink;
using Warnings = velbrin::JpegWarnings;

struct HeaderInfo {
    int width = 0;
    int height = 0;
    bool grayscale = false;
    bool progressive = false;
    int dataPrecision = 0;
};

// Reads the header up to the first scan header; only 8-bit samples are taken. Returns 0, or
// libjpeg's message code, whose text then goes to `error` (optional).
int ReadHeader(const uint8_t* data, size_t size, HeaderInfo* info, LibjpegText* error = nullptr);

// Whether a message code says that the picture needs more memory than DecodeLimits allow.
bool IsMemoryCapCode(int code);

// Decodes the whole picture as the completeness test sets it up (scale 1/1, block smoothing,
// default DCT and upsampling, 236-level dithered grayscale, four components without libjpeg's
// colour conversion) and renders it, 32 bits per pixel, blue-green-red-zero, bottom-up, keeping
// only the bottom `keepBytes` bytes of that layout in `bottomUp` (which must have room for
// them). A four-component picture is rendered by our own conversion (Adobe-inverted or plain
// CMYK, YCCK through YCbCr), and its bottom-left pixel as coded goes to `bottomLeft`
// (optional). Returns 0 or libjpeg's message code, whose text then goes to `error` (optional).
int DecodeBottomRows(const uint8_t* data, size_t size, const DecodeLimits* limits,
                     uint8_t* bottomUp, size_t keepBytes, Warnings* warnings,
                     CodedPixel* bottomLeft = nullptr, LibjpegText* error = nullptr);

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
// that gives the full decode's bytes take this road (colour, CMYK and YCCK pictures with the
// usual sampling factors; grayscale with 1x1 sampling, undithered); for every other picture, and
// whenever the partial decode cannot vouch for an error being the full decode's, the outcome is
// kNotApplicable and the result 0. Otherwise returns 0 or libjpeg's message code, which is then
// the one DecodeBottomRows gives, with the same text in `error`.
int DecodeBottomRowsPartial(const uint8_t* data, size_t size, const DecodeLimits* limits,
                            uint8_t* bottomUp, size_t keepBytes, Warnings* warnings,
                            PartialOutcome* outcome, CodedPixel* bottomLeft = nullptr,
                            LibjpegText* error = nullptr);

// What DecodeScaledRows handed on.
struct ScaledRows {
    bool began = false;        // the sink was given the size
    uint32_t rowsDecoded = 0;  // of the picture's own rows, from the top, before any error
};

// Decodes the picture at libjpeg's smallest scale that still gives the sink's wanted side on its
// long side (1/8 for most photographs) and hands each row to `sink` as gray or red, green and
// blue (four components converted as the completeness test does). Rows decode until the end or
// an error. `warnings` (optional) places the damage as for the completeness test. Returns 0 or
// libjpeg's message code; out->began is false when not even the header read.
int DecodeScaledRows(const uint8_t* data, size_t size, const DecodeLimits* limits, RowSink* sink,
                     ScaledRows* out, Warnings* warnings);

// Compresses width x height pixels of red, green and blue (top row first) as a baseline JPEG of
// the given quality. On success returns 0 with *jpeg a malloc'd buffer of *jpegSize bytes that
// the caller frees with free(); else libjpeg's message code and nothing to free.
int EncodeRgbJpeg(const uint8_t* rgb, int width, int height, int quality, uint8_t** jpeg,
                  unsigned long* jpegSize);

}  // namespace velbrin::jpegwall
