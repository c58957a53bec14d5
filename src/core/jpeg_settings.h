#pragma once
// What the JPEG completeness test is told and what it tells back: its decode limits and which
// decode runs, and the damage libjpeg warned about.

#include <string>

namespace velbrin {

// What libjpeg's warnings said during a decode, for callers that want a second opinion.
struct JpegWarnings {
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

// The text of one of libjpeg's warnings, for a report that names it: "Premature end of JPEG
// file". The warning's parameters are not kept, so a placeholder in the text reads "?".
std::string WarningText(int code);

}  // namespace velbrin
