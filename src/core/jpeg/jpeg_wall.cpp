// Everything in this file that runs between setjmp and the end of its function is plain C:
// libjpeg's error_exit longjmps over it.

#include "jpeg/internal/jpeg_wall.h"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
// jpeglib.h first: it brings jconfig.h, which jerror.h depends on.
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
#include <jpegint.h>  // the decompressor's states: where in the file an error came
// clang-format on
}

// jpeg_crop_scanline and jpeg_skip_scanlines came with libjpeg-turbo; the partial decode relies
// on them as libjpeg-turbo 2.1 behaves (earlier releases had faults in both).
#if defined(LIBJPEG_TURBO_VERSION_NUMBER) && LIBJPEG_TURBO_VERSION_NUMBER >= 2001000
#define VELBRIN_PARTIAL_DECODE 1
#else
#define VELBRIN_PARTIAL_DECODE 0
#endif

namespace velbrin::jpegwall {

namespace {

static_assert(kMessageLength == JMSG_LENGTH_MAX);

struct ErrorManager {
    jpeg_error_mgr pub;  // first, so that a j_common_ptr's err converts back
    jmp_buf jump;
    Warnings* warnings;
    LibjpegText* error;  // where the text of the error that ends the call goes, if anywhere
    // libjpeg's own formatter: the message table of the library in use, filled in with the
    // message's values. libjpeg itself never gets to call it (format_message does nothing).
    void (*formatMessage)(j_common_ptr, char*);
};

// The rows above the MCU row libjpeg is decoding: an MCU row (an iMCU row, in a scan of one
// component) spans max_v_samp_factor block rows of the picture, whatever the scan.
uint32_t RowsAboveDecoding(j_decompress_ptr cinfo) {
    const uint64_t rows = static_cast<uint64_t>(cinfo->input_iMCU_row) *
                          static_cast<uint64_t>(cinfo->max_v_samp_factor) * DCTSIZE;
    return rows < cinfo->image_height ? static_cast<uint32_t>(rows) : cinfo->image_height;
}

// Notes damage met at the MCU row being decoded.
void PlaceDamage(j_decompress_ptr cinfo, Warnings* warnings) {
    const uint32_t rows = RowsAboveDecoding(cinfo);
    if (rows < warnings->intactRows) warnings->intactRows = rows;
}

// Whether an error says something about the picture's data rather than about this process
// (memory) or what libjpeg can output; only those are placed in the picture.
bool IsResourceError(int code) {
    return code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE ||
           code == JERR_BAD_ALLOC_CHUNK || code == JERR_TFILE_CREATE || code == JERR_TFILE_READ ||
           code == JERR_TFILE_SEEK || code == JERR_TFILE_WRITE || code == JERR_VIRTUAL_BUG;
}

// An error that ends a decode: placed where libjpeg was decoding the picture's data; an error
// met before the data (or for want of memory) leaves how much survives unknown.
void PlaceError(j_common_ptr common, Warnings* warnings) {
    if (warnings == nullptr || !common->is_decompressor || warnings->height == 0) return;
    auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
    if (cinfo->global_state < DSTATE_PRELOAD || IsResourceError(common->err->msg_code)) {
        warnings->height = 0;
        warnings->intactRows = 0;
        return;
    }
    PlaceDamage(cinfo, warnings);
}

// The text is formatted here, while the message's values are those of this error and before
// the decompressor is destroyed.
void ErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (err->error != nullptr) err->formatMessage(cinfo, err->error->text);
    PlaceError(cinfo, err->warnings);
    std::longjmp(err->jump, 1);
}

bool IsDamageWarning(int code) {
    switch (code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_MUST_RESYNC:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_BOGUS_PROGRESSION:
            return true;
        default:
            return false;
    }
}

// Warnings and trace messages never stop the reading and are never shown; a decode that asks
// for them gets the damage warnings counted.
void EmitMessage(j_common_ptr cinfo, int msgLevel) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (msgLevel >= 0 || err->warnings == nullptr) return;
    const int code = err->pub.msg_code;
    if (!IsDamageWarning(code)) return;
    auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (code == JWRN_JPEG_EOF) {
        ++err->warnings->prematureEnd;
        // The source runs dry while Huffman decoding still reads ahead: where the data ran out
        // shows when the decoder hits the end-of-image marker put in its place. The arithmetic
        // decoder says nothing then, so for it the source's warning places the damage.
        if (cinfo->is_decompressor && dinfo->arith_code && dinfo->global_state >= DSTATE_PRELOAD) {
            PlaceDamage(dinfo, err->warnings);
        }
    } else {
        ++err->warnings->corruptData;
        // A progression that does not add up concerns a whole scan, not a place in it.
        if (cinfo->is_decompressor && code != JWRN_BOGUS_PROGRESSION) {
            PlaceDamage(dinfo, err->warnings);
        }
    }
    if (err->warnings->firstDamageCode == 0) {
        err->warnings->firstDamageCode = code;
        err->formatMessage(cinfo, err->warnings->firstDamageText.text);
    }
}

void OutputMessage(j_common_ptr) {}
void FormatMessageNone(j_common_ptr, char* buffer) { buffer[0] = '\0'; }

void InitErrorManager(ErrorManager* err, Warnings* warnings, LibjpegText* error) {
    jpeg_std_error(&err->pub);
    err->formatMessage = err->pub.format_message;
    err->pub.error_exit = ErrorExit;
    err->pub.emit_message = EmitMessage;
    err->pub.output_message = OutputMessage;
    err->pub.format_message = FormatMessageNone;
    err->warnings = warnings;
    err->error = error;
    if (error != nullptr) error->text[0] = '\0';
}

// The source over the in-memory copy. When the bytes are used up it hands over an end-of-image
// marker, as often as libjpeg asks; when there were no bytes at all it reports empty input.
struct MemorySource {
    jpeg_source_mgr pub;
    const JOCTET* data;
    size_t size;
    bool delivered;
};

const JOCTET kFakeEoi[2] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
    if (!src->delivered) {
        src->delivered = true;
        if (src->size == 0) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        src->pub.next_input_byte = src->data;
        src->pub.bytes_in_buffer = src->size;
        return TRUE;
    }
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->pub.next_input_byte = kFakeEoi;
    src->pub.bytes_in_buffer = 2;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
    if (count <= 0) return;
    while (static_cast<size_t>(count) > src->pub.bytes_in_buffer) {
        count -= static_cast<long>(src->pub.bytes_in_buffer);
        FillInputBuffer(cinfo);
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= static_cast<size_t>(count);
}

void TermSource(j_decompress_ptr) {}

void InitMemorySource(MemorySource* src, const uint8_t* data, size_t size) {
    std::memset(src, 0, sizeof *src);
    src->pub.init_source = InitSource;
    src->pub.fill_input_buffer = FillInputBuffer;
    src->pub.skip_input_data = SkipInputData;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = TermSource;
    src->data = data;
    src->size = size;
}

// One decompressor with its error manager and source; plain data, set up before setjmp.
struct Session {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    MemorySource src;
    bool created;
    bool capLowered;  // the partial decode runs under a lower memory cap than the full one
};

void OpenSession(Session* s, const uint8_t* data, size_t size, Warnings* warnings,
                 LibjpegText* error) {
    std::memset(s, 0, sizeof *s);
    InitErrorManager(&s->err, warnings, error);
    s->cinfo.err = &s->err.pub;
    InitMemorySource(&s->src, data, size);
}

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

void ApplyMemoryCap(j_decompress_ptr cinfo, const DecodeLimits* limits) {
    if (limits != nullptr && limits->maxMemoryToUse > 0) {
        cinfo->mem->max_memory_to_use = limits->maxMemoryToUse;
    }
}

// Grayscale output from the 236-level quantizer, as a gray value.
inline JSAMPLE GrayOf(j_decompress_ptr cinfo, JSAMPLE index) { return cinfo->colormap[0][index]; }

// Four-component CMYK. Files with an Adobe marker store inverted CMYK, as Photoshop writes
// them; others store plain CMYK.
inline void CmykToBgr(const JSAMPLE* p, bool inverted, uint8_t* bgr) {
    for (int i = 0; i < 3; ++i) {
        const unsigned c = inverted ? p[2 - i] : 255u - p[2 - i];
        const unsigned k = inverted ? p[3] : 255u - p[3];
        bgr[i] = static_cast<uint8_t>((c * k + 127) / 255);
    }
}

inline JSAMPLE ClampSample(int v) { return static_cast<JSAMPLE>(v < 0 ? 0 : v > 255 ? 255 : v); }

// YCCK is the YCbCr transform of the stored (Adobe-inverted) C, M and Y, each taken from 255,
// with K as it is: back to stored CMYK with the JFIF equations (16-bit fixed point), then as
// CMYK. A YCCK file always has its Adobe marker.
inline void YcckToBgr(const JSAMPLE* p, uint8_t* bgr) {
    const int y = p[0], cb = p[1] - 128, cr = p[2] - 128;
    constexpr int kHalf = 1 << 15;
    const JSAMPLE cmyk[4] = {
        static_cast<JSAMPLE>(255 - ClampSample(y + ((91881 * cr + kHalf) >> 16))),
        static_cast<JSAMPLE>(255 - ClampSample(y + ((-22554 * cb - 46802 * cr + kHalf) >> 16))),
        static_cast<JSAMPLE>(255 - ClampSample(y + ((116130 * cb + kHalf) >> 16))),
        p[3],
    };
    CmykToBgr(cmyk, true, bgr);
}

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

// Creates the decompressor on the session's source, under the memory cap of limits (none when
// null), and reads the header. Called only inside a frame that has set the session's jump.
void StartDecompressor(Session* s, const DecodeLimits* limits) {
    jpeg_create_decompress(&s->cinfo);
    s->created = true;
    ApplyMemoryCap(&s->cinfo, limits);
    s->cinfo.src = &s->src.pub;
    jpeg_read_header(&s->cinfo, TRUE);
    if (Warnings* w = s->err.warnings; w != nullptr) {
        w->height = w->intactRows = s->cinfo.image_height;
    }
}

// The functions that call setjmp work on a Session in their caller's frame, so that nothing
// they change before a jump lives in an automatic variable of their own.
int ReadHeaderIn(Session* s, HeaderInfo* info) {
    if (setjmp(s->err.jump)) {
        if (s->created) jpeg_destroy_decompress(&s->cinfo);
        return s->err.pub.msg_code;
    }
    StartDecompressor(s, nullptr);
    // Only 8-bit samples are read, whatever precision the installed libjpeg could take.
    if (s->cinfo.data_precision != 8) {
        ERREXIT1(&s->cinfo, JERR_BAD_PRECISION, s->cinfo.data_precision);
    }
    info->width = static_cast<int>(s->cinfo.image_width);
    info->height = static_cast<int>(s->cinfo.image_height);
    info->grayscale = s->cinfo.jpeg_color_space == JCS_GRAYSCALE;
    info->progressive = jpeg_has_multiple_scans(&s->cinfo) != 0;
    info->dataPrecision = s->cinfo.data_precision;
    jpeg_destroy_decompress(&s->cinfo);
    return 0;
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

// The scale M/8 that gives the smallest picture with min(maxSide, long side) pixels on its long
// side: the shrinking that follows averages, so nothing is lost by decoding small.
int ThumbnailScale(JDIMENSION width, JDIMENSION height, uint32_t maxSide) {
    const uint64_t longSide = width > height ? width : height;
    const uint64_t wanted = longSide < maxSide ? longSide : maxSide;
    for (int num = 1; num < 8; ++num) {
        if (longSide * static_cast<uint64_t>(num) / 8 >= wanted) return num;
    }
    return 8;
}

int DecodeScaledRowsIn(Session* sp, const DecodeLimits* limits, RowSink* sink, ScaledRows* out) {
    if (setjmp(sp->err.jump)) {
        if (sp->created) {
            out->rowsDecoded =
                sp->cinfo.output_height == 0 || sp->cinfo.output_scanline == 0
                    ? 0
                    : static_cast<uint32_t>(static_cast<uint64_t>(sp->cinfo.output_scanline) *
                                            sp->cinfo.image_height / sp->cinfo.output_height);
            jpeg_destroy_decompress(&sp->cinfo);
        }
        return sp->err.pub.msg_code;
    }
    Session& s = *sp;
    StartDecompressor(sp, limits);
    s.cinfo.scale_num = static_cast<unsigned>(
        ThumbnailScale(s.cinfo.image_width, s.cinfo.image_height, sink->WantedSide()));
    s.cinfo.scale_denom = 8;
    s.cinfo.dct_method = JDCT_IFAST;
    switch (s.cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE:
            s.cinfo.out_color_space = JCS_GRAYSCALE;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            s.cinfo.out_color_space = s.cinfo.jpeg_color_space == JCS_YCCK ? JCS_YCCK : JCS_CMYK;
            break;
        default:
            s.cinfo.out_color_space = JCS_RGB;
            break;
    }
    const bool adobeInverted = s.cinfo.saw_Adobe_marker != 0;
    jpeg_calc_output_dimensions(&s.cinfo);
    const JDIMENSION ow = s.cinfo.output_width, oh = s.cinfo.output_height;
    if (!sink->Begin(ow, oh)) {
        jpeg_destroy_decompress(&s.cinfo);
        return 0;
    }
    out->began = true;
    jpeg_start_decompress(&s.cinfo);

    const int comps = s.cinfo.output_components;
    const bool fourComponents =
        s.cinfo.out_color_space == JCS_CMYK || s.cinfo.out_color_space == JCS_YCCK;
    JSAMPARRAY inRow = (*s.cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&s.cinfo),
                                                    JPOOL_IMAGE, ow * comps, 1);
    uint8_t* rgb = static_cast<uint8_t*>((*s.cinfo.mem->alloc_large)(
        reinterpret_cast<j_common_ptr>(&s.cinfo), JPOOL_IMAGE, 3 * static_cast<size_t>(ow)));
    while (s.cinfo.output_scanline < oh) {
        const JDIMENSION y = s.cinfo.output_scanline;
        jpeg_read_scanlines(&s.cinfo, inRow, 1);
        const JSAMPLE* in = inRow[0];
        if (fourComponents) {
            for (JDIMENSION x = 0; x < ow; ++x) {
                uint8_t bgr[3];
                if (s.cinfo.out_color_space == JCS_YCCK) {
                    YcckToBgr(in + 4 * static_cast<size_t>(x), bgr);
                } else {
                    CmykToBgr(in + 4 * static_cast<size_t>(x), adobeInverted, bgr);
                }
                uint8_t* px = rgb + 3 * static_cast<size_t>(x);
                px[0] = bgr[2];
                px[1] = bgr[1];
                px[2] = bgr[0];
            }
            sink->Pixels(y, 0, 1, 3, {rgb, 3 * static_cast<size_t>(ow)});
        } else {
            sink->Pixels(y, 0, 1, comps, {in, static_cast<size_t>(comps) * ow});
        }
        out->rowsDecoded =
            static_cast<uint32_t>(static_cast<uint64_t>(y + 1) * s.cinfo.image_height / oh);
    }
    jpeg_finish_decompress(&s.cinfo);
    jpeg_destroy_decompress(&s.cinfo);
    return 0;
}

// The compressor's own error manager: error_exit jumps back, messages go nowhere.
struct CompressSession {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    jmp_buf jump;
    unsigned char* buffer;
    unsigned long size;
    bool created;
};

void CompressErrorExit(j_common_ptr cinfo) {
    auto* s = reinterpret_cast<CompressSession*>(reinterpret_cast<char*>(cinfo) -
                                                 offsetof(CompressSession, cinfo));
    std::longjmp(s->jump, 1);
}

int EncodeRgbJpegIn(CompressSession* sp, const uint8_t* rgb, int width, int height, int quality) {
    if (setjmp(sp->jump)) {
        if (sp->created) jpeg_destroy_compress(&sp->cinfo);
        std::free(sp->buffer);
        sp->buffer = nullptr;
        return sp->err.msg_code;
    }
    CompressSession& s = *sp;
    jpeg_create_compress(&s.cinfo);
    s.created = true;
    jpeg_mem_dest(&s.cinfo, &s.buffer, &s.size);
    s.cinfo.image_width = static_cast<JDIMENSION>(width);
    s.cinfo.image_height = static_cast<JDIMENSION>(height);
    s.cinfo.input_components = 3;
    s.cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&s.cinfo);
    jpeg_set_quality(&s.cinfo, quality, TRUE);
    jpeg_start_compress(&s.cinfo, TRUE);
    while (s.cinfo.next_scanline < s.cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<size_t>(s.cinfo.next_scanline) * 3 *
                                                      static_cast<size_t>(width));
        jpeg_write_scanlines(&s.cinfo, &row, 1);
    }
    jpeg_finish_compress(&s.cinfo);
    jpeg_destroy_compress(&s.cinfo);
    return 0;
}

}  // namespace

int ReadHeader(const uint8_t* data, size_t size, HeaderInfo* info, LibjpegText* error) {
    Session s;
    OpenSession(&s, data, size, nullptr, error);
    return ReadHeaderIn(&s, info);
}

bool IsMemoryCapCode(int code) { return code == JERR_NO_BACKING_STORE; }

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

int DecodeScaledRows(const uint8_t* data, size_t size, const DecodeLimits* limits, RowSink* sink,
                     ScaledRows* out, Warnings* warnings) {
    *out = ScaledRows{};
    Session s;
    OpenSession(&s, data, size, warnings, nullptr);
    return DecodeScaledRowsIn(&s, limits, sink, out);
}

int EncodeRgbJpeg(const uint8_t* rgb, int width, int height, int quality, uint8_t** jpeg,
                  unsigned long* jpegSize) {
    CompressSession s;
    std::memset(&s, 0, sizeof s);
    s.cinfo.err = jpeg_std_error(&s.err);
    s.err.error_exit = CompressErrorExit;
    s.err.output_message = OutputMessage;
    const int code = EncodeRgbJpegIn(&s, rgb, width, height, quality);
    if (code != 0) return code;
    *jpeg = s.buffer;
    *jpegSize = s.size;
    return 0;
}

}  // namespace velbrin::jpegwall
