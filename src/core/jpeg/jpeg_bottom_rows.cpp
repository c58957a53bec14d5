// The completeness test's decodes through the wall: the whole picture, or only its bottom rows
// where cropping and skipping give the full decode's pixels, rendered as blue, green, red.
// Everything in this file that runs between setjmp and the end of its function is plain C:
// libjpeg's error_exit longjmps over it.

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "jpeg/internal/jpeg_session.h"
#include "jpeg/internal/jpeg_wall.h"

// jpeg_crop_scanline and jpeg_skip_scanlines came with libjpeg-turbo; the partial decode relies
// on them as libjpeg-turbo 2.1 behaves (earlier releases had faults in both).
#if defined(LIBJPEG_TURBO_VERSION_NUMBER) && LIBJPEG_TURBO_VERSION_NUMBER >= 2001000
#define VELBRIN_PARTIAL_DECODE 1
#else
#define VELBRIN_PARTIAL_DECODE 0
#endif

namespace velbrin::jpegwall {

namespace {

// The decode settings of the completeness test: full size, block smoothing, libjpeg's default
// DCT and upsampling; grayscale quantized to 236 dithered levels, colour as blue, green, red,
// four components as the file codes them (CMYK or YCCK, converted by RenderRow).
void ApplyCompletenessSettings(j_decompress_ptr cinfo) {
    cinfo->scale_num = 1;
    cinfo->scale_denom = 1;
    cinfo->do_block_smoothing = TRUE;
    switch (cinfo->out_color_space) {
        case JCS_GRAYSCALE:
            cinfo->quantize_colors = TRUE;
            cinfo->desired_number_of_colors = 236;
            break;
        case JCS_RGB:
            cinfo->out_color_space = JCS_EXT_BGR;
            break;
        case JCS_CMYK:
            // libjpeg's default for a YCCK file is CMYK: keep the coded components instead.
            if (cinfo->jpeg_color_space == JCS_YCCK) cinfo->out_color_space = JCS_YCCK;
            break;
        default:
            break;  // unknown layouts come as they are
    }
}

bool IsFourComponentOutput(j_decompress_ptr cinfo) {
    return cinfo->out_color_space == JCS_CMYK || cinfo->out_color_space == JCS_YCCK;
}

// Notes the coded components of the bottom-left pixel of a four-component picture, from the
// decoded bottom row.
void NoteBottomLeft(j_decompress_ptr cinfo, const JSAMPLE* bottomRow, CodedPixel* bottomLeft) {
    if (bottomLeft == nullptr || !IsFourComponentOutput(cinfo)) return;
    bottomLeft->components = 4;
    std::memcpy(bottomLeft->value, bottomRow, 4);
}

// Grayscale output from the 236-level quantizer, as a gray value.
inline JSAMPLE GrayOf(j_decompress_ptr cinfo, JSAMPLE index) { return cinfo->colormap[0][index]; }

// Writes one decoded row as blue, green, red, 0 per pixel.
void RenderRow(j_decompress_ptr cinfo, const JSAMPLE* in, uint8_t* out, bool adobeInverted) {
    const JDIMENSION width = cinfo->output_width;
    const int comps = cinfo->out_color_components;
    for (JDIMENSION x = 0; x < width; ++x) {
        uint8_t* px = out + 4 * static_cast<size_t>(x);
        if (cinfo->quantize_colors) {
            const JSAMPLE g = GrayOf(cinfo, in[x]);
            px[0] = px[1] = px[2] = g;
        } else if (cinfo->out_color_space == JCS_EXT_BGR) {
            std::memcpy(px, in + 3 * static_cast<size_t>(x), 3);
        } else if (cinfo->out_color_space == JCS_CMYK) {
            CmykToBgr(in + 4 * static_cast<size_t>(x), adobeInverted, px);
        } else if (cinfo->out_color_space == JCS_YCCK) {
            YcckToBgr(in + 4 * static_cast<size_t>(x), px);
        } else {
            // Other component counts: the first three components stand for blue, green and
            // red, the last one repeated where there are fewer.
            const JSAMPLE* p = in + static_cast<size_t>(comps) * x;
            px[0] = p[0];
            px[1] = p[comps > 1 ? 1 : 0];
            px[2] = p[comps > 2 ? 2 : comps - 1];
        }
        px[3] = 0;
    }
}

int DecodeBottomRowsIn(Session* sp, const DecodeLimits* limits, uint8_t* bottomUp, size_t keepBytes,
                       CodedPixel* bottomLeft) {
    if (setjmp(sp->err.jump)) {
        if (sp->created) jpeg_destroy_decompress(&sp->cinfo);
        return sp->err.pub.msg_code;
    }
    Session& s = *sp;
    StartDecompressor(sp, limits);
    ApplyCompletenessSettings(&s.cinfo);
    const bool adobeInverted = s.cinfo.saw_Adobe_marker != 0;
    jpeg_start_decompress(&s.cinfo);

    const JDIMENSION width = s.cinfo.output_width;
    const JDIMENSION height = s.cinfo.output_height;
    const size_t rowBytes = 4 * static_cast<size_t>(width);
    const size_t keepRows = rowBytes == 0 ? 0 : (keepBytes + rowBytes - 1) / rowBytes;
    const size_t inStride = static_cast<size_t>(width) * s.cinfo.output_components;
    JSAMPARRAY inRow =
        (*s.cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&s.cinfo), JPOOL_IMAGE,
                                     static_cast<JDIMENSION>(inStride), 1);
    uint8_t* outRow = static_cast<uint8_t*>((*s.cinfo.mem->alloc_large)(
        reinterpret_cast<j_common_ptr>(&s.cinfo), JPOOL_IMAGE, rowBytes));

    while (s.cinfo.output_scanline < height) {
        const JDIMENSION y = s.cinfo.output_scanline;
        jpeg_read_scanlines(&s.cinfo, inRow, 1);
        // Row y, counted from the top, lies (height - 1 - y) rows above the bottom row.
        const size_t fromBottom = static_cast<size_t>(height - 1 - y);
        if (fromBottom == 0) NoteBottomLeft(&s.cinfo, inRow[0], bottomLeft);
        if (fromBottom < keepRows) {
            RenderRow(&s.cinfo, inRow[0], outRow, adobeInverted);
            const size_t at = fromBottom * rowBytes;
            const size_t n = keepBytes - at < rowBytes ? keepBytes - at : rowBytes;
            std::memcpy(bottomUp + at, outRow, n);
        }
    }
    jpeg_finish_decompress(&s.cinfo);
    jpeg_destroy_decompress(&s.cinfo);
    return 0;
}

#if VELBRIN_PARTIAL_DECODE

// Columns decoded beyond the last one the inspection reads. Fancy upsampling of subsampled chroma
// treats the last decoded column as the picture's edge, which changes the pixels next to it; and
// a crop narrow enough to leave one chroma column makes libjpeg-turbo switch upsamplers.
constexpr JDIMENSION kCropMargin = 8;

// Room left under the memory cap for what the full decode's grayscale quantizer allocates before
// libjpeg sizes its coefficient buffer (colour map, index, error rows: a few bytes a column).
constexpr long kQuantizerRoom = 1L << 20;

// The layouts for which cropping and skipping give the full decode's pixels: three components
// with chroma at 1x1 and the luminance at 4:4:4, 4:2:2, 4:2:0, 4:4:0 or 4:1:1; four components
// all at 1x1; one component at 1x1.
bool PartialDecodeFits(j_decompress_ptr cinfo) {
    const jpeg_component_info* comp = cinfo->comp_info;
    auto isOneByOne = [](const jpeg_component_info& c) {
        return c.h_samp_factor == 1 && c.v_samp_factor == 1;
    };
    switch (cinfo->out_color_space) {
        case JCS_GRAYSCALE:
            return cinfo->num_components == 1 && isOneByOne(comp[0]);
        case JCS_CMYK:
        case JCS_YCCK:
            return cinfo->num_components == 4 && isOneByOne(comp[0]) && isOneByOne(comp[1]) &&
                   isOneByOne(comp[2]) && isOneByOne(comp[3]);
        case JCS_EXT_BGR: {
            if (cinfo->num_components != 3 || !isOneByOne(comp[1]) || !isOneByOne(comp[2])) {
                return false;
            }
            const int h = comp[0].h_samp_factor, v = comp[0].v_samp_factor;
            return (h == 1 && v == 1) || (h == 2 && v == 1) || (h == 2 && v == 2) ||
                   (h == 1 && v == 2) || (h == 4 && v == 1);
        }
        default:
            return false;
    }
}

int DecodeBottomRowsPartialIn(Session* sp, const DecodeLimits* limits, uint8_t* bottomUp,
                              size_t keepBytes, PartialOutcome* outcome, CodedPixel* bottomLeft) {
    *outcome = PartialOutcome::kNotApplicable;
    if (setjmp(sp->err.jump)) {
        if (sp->created) jpeg_destroy_decompress(&sp->cinfo);
        // Out of memory under the lowered cap says nothing about the full decode's cap.
        if (sp->capLowered && sp->err.pub.msg_code == JERR_NO_BACKING_STORE) return 0;
        return sp->err.pub.msg_code;
    }
    Session& s = *sp;
    StartDecompressor(sp, limits);
    ApplyCompletenessSettings(&s.cinfo);
    if (!PartialDecodeFits(&s.cinfo)) {
        jpeg_destroy_decompress(&s.cinfo);
        return 0;
    }
    // Dithering carries errors down from every row above, so grayscale comes undithered; the
    // bottom-left pixel is all the inspection reads of a grayscale render.
    const bool grayscale = s.cinfo.out_color_space == JCS_GRAYSCALE;
    if (grayscale) {
        s.cinfo.quantize_colors = FALSE;
        long& cap = s.cinfo.mem->max_memory_to_use;
        if (cap > 0) {
            cap = cap > kQuantizerRoom ? cap - kQuantizerRoom : 1;
            s.capLowered = true;
        }
    }
    const bool adobeInverted = s.cinfo.saw_Adobe_marker != 0;
    jpeg_start_decompress(&s.cinfo);

    const JDIMENSION width = s.cinfo.output_width;
    const JDIMENSION height = s.cinfo.output_height;
    const size_t rowBytes = 4 * static_cast<size_t>(width);
    const size_t keep = grayscale ? 4 : keepBytes;
    const size_t keepRows = std::min<size_t>((keep + rowBytes - 1) / rowBytes, height);
    // Within the bottom row only the pixels up to the last byte kept are needed.
    const size_t keepColumns = keepRows == 1 ? (keep + 3) / 4 : width;
    if (keepColumns + kCropMargin < width) {
        JDIMENSION x = 0;
        JDIMENSION cropWidth = static_cast<JDIMENSION>(keepColumns) + kCropMargin;
        jpeg_crop_scanline(&s.cinfo, &x, &cropWidth);
    }
    const size_t outBytes = 4 * static_cast<size_t>(s.cinfo.output_width);
    const size_t inStride = static_cast<size_t>(s.cinfo.output_width) * s.cinfo.output_components;
    JSAMPARRAY inRow =
        (*s.cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&s.cinfo), JPOOL_IMAGE,
                                     static_cast<JDIMENSION>(inStride), 1);
    uint8_t* outRow = static_cast<uint8_t*>((*s.cinfo.mem->alloc_large)(
        reinterpret_cast<j_common_ptr>(&s.cinfo), JPOOL_IMAGE, outBytes));

    // Never skip the last row: skipping to the end decodes nothing and marks the end of the
    // image as reached, which would hide the errors of the data still unread.
    const JDIMENSION firstRow = height - static_cast<JDIMENSION>(keepRows);
    if (firstRow > 0) jpeg_skip_scanlines(&s.cinfo, firstRow);
    while (s.cinfo.output_scanline < height) {
        const JDIMENSION y = s.cinfo.output_scanline;
        jpeg_read_scanlines(&s.cinfo, inRow, 1);
        if (y == height - 1) NoteBottomLeft(&s.cinfo, inRow[0], bottomLeft);
        RenderRow(&s.cinfo, inRow[0], outRow, adobeInverted);
        const size_t at = static_cast<size_t>(height - 1 - y) * rowBytes;
        std::memcpy(bottomUp + at, outRow, std::min(keep - at, outBytes));
    }
    // Markers after the last row raise their errors here.
    jpeg_finish_decompress(&s.cinfo);
    jpeg_destroy_decompress(&s.cinfo);
    *outcome = grayscale ? PartialOutcome::kUndithered : PartialOutcome::kRendered;
    return 0;
}

#endif  // VELBRIN_PARTIAL_DECODE

}  // namespace

int DecodeBottomRows(const uint8_t* data, size_t size, const DecodeLimits* limits,
                     uint8_t* bottomUp, size_t keepBytes, Warnings* warnings,
                     CodedPixel* bottomLeft, LibjpegText* error) {
    Session s;
    OpenSession(&s, data, size, warnings, error);
    return DecodeBottomRowsIn(&s, limits, bottomUp, keepBytes, bottomLeft);
}

bool PartialDecodeAvailable() { return VELBRIN_PARTIAL_DECODE != 0; }

int DecodeBottomRowsPartial(const uint8_t* data, size_t size, const DecodeLimits* limits,
                            uint8_t* bottomUp, size_t keepBytes, Warnings* warnings,
                            PartialOutcome* outcome, CodedPixel* bottomLeft, LibjpegText* error) {
#if VELBRIN_PARTIAL_DECODE
    Session s;
    OpenSession(&s, data, size, warnings, error);
    return DecodeBottomRowsPartialIn(&s, limits, bottomUp, keepBytes, outcome, bottomLeft);
#else
    (void)data, (void)size, (void)limits, (void)bottomUp, (void)keepBytes, (void)warnings;
    (void)bottomLeft, (void)error;
    *outcome = PartialOutcome::kNotApplicable;
    return 0;
#endif
}

}  // namespace velbrin::jpegwall
