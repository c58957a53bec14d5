#pragma once
// What the JPEG completeness test is told and what it tells back: its decode limits and which
// decode runs, the damage libjpeg warned about, and the coded bottom-left pixel of a
// four-component picture.

#include <cstddef>
#include <cstdint>

namespace velbrin {

// Room for one of libjpeg's messages, formatted (libjpeg's JMSG_LENGTH_MAX).
constexpr size_t kLibjpegMessageLength = 200;

// libjpeg's own text for a message code, formatted by libjpeg with the values of the file at
// hand ("Not a JPEG file: starts with 0x89 0x50"); empty until a message is written.
struct LibjpegText {
    char text[kLibjpegMessageLength] = {};
};

// What libjpeg's warnings said during a decode, for callers that want a second opinion. Only
// warnings that mean damage count: extraneous bytes, unusual scan parameters and unknown Adobe
// transforms do not.
struct JpegWarnings {
    int prematureEnd = 0;  // JWRN_JPEG_EOF: the data ran out
    // JWRN_HIT_MARKER, JWRN_MUST_RESYNC, bad Huffman or arithmetic codes, and
    // JWRN_BOGUS_PROGRESSION (the scans of a progressive file do not build a picture)
    int corruptData = 0;
    int firstDamageCode = 0;      // the first premature-end or corrupt-data warning, 0 when none
    LibjpegText firstDamageText;  // libjpeg's text of that warning, with the file's values
    // Where the damage begins: the picture's height, and the rows above the MCU row that libjpeg
    // was decoding when the data ran out or turned corrupt, or when an error stopped it (in the
    // first scan so damaged, for a progressive picture; the scans that never began count for
    // every row alike). Equal when the scans met no damage; height 0 while no decode got as far
    // as the picture's data. Exact to the MCU row.
    uint32_t height = 0;
    uint32_t intactRows = 0;
};

// The bottom-left pixel of a four-component (CMYK or YCCK) picture as libjpeg decoded it: its
// components as the file codes them, before any colour conversion. `components` is 0 for other
// pictures, whose render is libjpeg's own colour output.
struct CodedPixel {
    int components = 0;
    uint8_t value[4] = {};
};

// Which decode the completeness test runs.
enum class DecodePath {
    kAuto,       // the lean pass, else the partial decode, wherever they give the full decode's
                 // verdict; else the full one
    kReference,  // always the full decode of every row
    kLibjpeg,    // the partial decode wherever it gives the full decode's verdict, never the lean
                 // pass (for comparisons)
    kLean,       // kAuto with the lean pass tried at any size, also where libjpeg's partial decode
                 // alone is quicker (for comparisons)
};

// kAuto tries the lean pass on pictures of this many pixels and more. Below, libjpeg's partial
// decode of the file alone is quicker than the lean pass and the decode of its hand-over (their
// times meet near 256 x 192).
inline constexpr uint64_t kLeanPassFromPixels = uint64_t{1} << 16;

// Which of the completeness test's rules speak beside the decoder's own evidence.
struct CompletenessRules {
    // A file whose last-write time cannot be an MS-DOS time counts as absent.
    bool timeRule = true;
    // The inspection of the bottom rows fails a picture on its own. When false, a picture the
    // decoder warned nothing about fails only when its bottom rows, up to some picture above
    // them, are all exact mid-gray (as a cut picture re-saved looks), or when a four-component
    // picture's bottom-left pixel is libjpeg's fill.
    bool bottomRowsDecide = true;
};

// What decided a false verdict of the completeness test.
enum class IncompleteBasis {
    kBytes,       // the file's bytes: a wrong start, or damage the decoder warned about
    kBottomRows,  // the inspection of the bottom rows alone
    kTime,        // the last-write-time rule
    kAbsent,      // the file was not there
};

// The scan limit of velbrin-scan and the Python package: every scan of a progressive picture is
// decoded over the whole picture, so that time grows with their count (3,000 scans of a small
// picture took 8 s). The encoders write about ten; libjpeg-turbo's tools suggest 500 as a limit
// for untrusted files, which leaves room for any script an encoder writes.
inline constexpr uint32_t kDefaultMaxScans = 500;

struct DecodeLimits {
    // Cap on libjpeg's large buffers (progressive coefficients); 0 leaves libjpeg's default.
    long maxMemoryToUse = 1L << 30;
    // The scan limit: a progressive picture of more scans fails before any is decoded; 0 (the
    // window's rules) sets none.
    uint32_t maxScans = 0;
    DecodePath path = DecodePath::kAuto;
};

}  // namespace velbrin
