#pragma once
// The JPEG completeness test: a JPEG whose bottom-left pixel decodes as exact mid-gray, or whose
// bottom-row samples are all bright blue without bright green and red, was cut off.
//
// Four-component (CMYK and YCCK) pictures: libjpeg fills the blocks a cut-off file holds no data
// for with every component at 128, whatever the colour space. Their gray check therefore reads
// the bottom-left pixel's four components as decoded, before any conversion: all four at 128 is
// that fill, and the picture was cut off. Their sampling reads the render of our conversion to
// blue, green and red, as for every other picture; the render's mid-gray means nothing there.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/errors.h"
#include "formats/picture.h"
#include "jpeg/jpeg_settings.h"

namespace velbrin {

// Which bytes of the render (4 bytes a pixel, bottom row first) the inspection reads.
struct SamplePlan {
    size_t bytesNeeded = 0;     // the inspection reads bytes [0, bytesNeeded)
    size_t rowsFromBottom = 0;  // how many rows, counted from the bottom, those bytes touch
};

// The plan for a picture of width x height pixels (both at least 1).
SamplePlan PlanBottomRowSamples(int width, int height);

// The gray check and the bottom-row sampling over the render's bytes, bottom row first,
// `bottomUp` holding at least PlanBottomRowSamples(...).bytesNeeded bytes.
bool InspectBottomRows(std::span<const uint8_t> bottomUp, int height);
// The same for a picture `width` pixels wide; `coded` is the bottom-left pixel of a
// four-component picture (components 0 for every other picture). When the verdict is false,
// `why` (optional) receives what decided it, in words.
bool InspectBottomRows(std::span<const uint8_t> bottomUp, int width, int height,
                       const CodedPixel& coded, std::string* why);

// How much of the picture the decode that filled `warnings` got before the damage: the rows above
// the first damaged MCU row, of the picture's height (all of them when no damage was met).
// Nothing when no decode reached the picture's data, or an error stopped it before.
std::optional<IntactPart> IntactPartOf(const JpegWarnings& warnings);

// How a verdict was reached.
enum class JpegDecodeRoute {
    kFull,             // the full decode of every row
    kPartial,          // the partial decode alone
    kPartialThenFull,  // a partial decode that could not decide, then the full one
    kLean,             // the lean pass and the decode of the bottom rows it handed over
};

// Decodes an in-memory JPEG of the given header size and inspects its bottom rows. Raises EJPEG
// when libjpeg reports an error, with libjpeg's own text as its detail (or, when the picture
// needs more memory than `limits` allow, "needs more than the memory limit of 1 GiB"); a
// progressive picture of more scans than `limits` allow fails first, before any decode, with
// EInvalidGraphic "JPEG image exceeds the scan limit". With DecodePath::kAuto only what the
// inspection reads is decoded wherever that gives the full decode's verdict and error (a lean pass
// first: jpeg_lean.h for baseline pictures, jpeg_lean_progressive.h for progressive ones).
// `warnings` (optional) receives the damage warnings, `route` (optional) how the verdict was
// reached, `why` (optional) what decided a false verdict.
bool JpegBytesLookComplete(std::span<const uint8_t> bytes, int width, int height,
                           const DecodeLimits& limits = {}, JpegWarnings* warnings = nullptr,
                           JpegDecodeRoute* route = nullptr, std::string* why = nullptr);

// The whole test on a file: false when the file does not exist (or its time cannot be an MS-DOS
// time) or does not begin with FF D8; otherwise the verdict of the decode. Raises EInOutError
// when the header probe cannot open or read the file, and the load's errors. `loaded`
// (optional) is the holder the picture load test just loaded the file into: when it holds a
// JPEG read from the file that the completeness test's own open still finds unchanged, its bytes
// are decoded instead of reading the file again. When the verdict is false, `why` (optional)
// receives what decided it and `basis` (optional) what kind of thing that was. `rules` says
// which rules speak beside the decoder's evidence (see CompletenessRules).
bool IsJpegComplete(const TestTarget& target, const DecodeLimits& limits = {},
                    JpegWarnings* warnings = nullptr, const THeldPicture* loaded = nullptr,
                    std::string* why = nullptr, const CompletenessRules& rules = {},
                    IncompleteBasis* basis = nullptr);

// The same test right after the picture load test has read target.path into `loaded`: that one
// read stands for the test's own opens and reads, as if both tests had run at its moment. The
// file's time is the one the read saw, the header word its first two bytes, and a JPEG held is
// decoded from the bytes read; the file is not touched again. When `loaded` holds no read of
// target.path (a failed load, a picture from bytes), or holds a picture other than a JPEG of a
// file that begins with FF D8, this is IsJpegComplete.
bool IsJpegCompleteAfterLoad(const TestTarget& target, const THeldPicture& loaded,
                             const DecodeLimits& limits = {}, JpegWarnings* warnings = nullptr,
                             std::string* why = nullptr, const CompletenessRules& rules = {},
                             IncompleteBasis* basis = nullptr);

// The same test on a file's content already in memory. What the test asks of the file itself
// does not apply: that it exists, that its last-write time can be an MS-DOS time. The header
// probe reads the first two bytes of the content: fewer than 2 raise EInOutError code 100, as a
// file of that length does; other first bytes than FF D8 give false. `why`, `rules` and `basis`
// as for IsJpegComplete.
bool IsJpegContentComplete(std::span<const uint8_t> content, const DecodeLimits& limits = {},
                           JpegWarnings* warnings = nullptr, std::string* why = nullptr,
                           const CompletenessRules& rules = {}, IncompleteBasis* basis = nullptr);

// How many rows, counted from the bottom, are exact mid-gray in every pixel (0 when the bottom
// row is not), decoding at most the bottom `maxBytes` bytes of the render; `fill` (optional) is
// set when a four-component picture's bottom-left pixel is libjpeg's fill instead (the render's
// gray means nothing there). Raises EJPEG as JpegBytesLookComplete does.
uint32_t MidGrayBottomRows(std::span<const uint8_t> bytes, int width, int height,
                           const DecodeLimits& limits, size_t maxBytes, bool* fill = nullptr);

}  // namespace velbrin
