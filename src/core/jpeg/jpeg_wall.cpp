// Everything in this file that runs between setjmp and the end of its function is plain C:
// libjpeg's error_exit longjmps over it. The wall itself: the error manager that turns libjpeg's
// errors into a jump back and its warnings into the damage found, the source over bytes in memory,
// the session that holds them, and the header's reading; and the report's thumbnail decoder and
// its JPEG encoder. The completeness test's decodes are in jpeg_bottom_rows.cpp.

#include "jpeg/internal/jpeg_wall.h"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jpeg/internal/jpeg_session.h"

namespace velbrin::jpegwall {

namespace {

static_assert(kMessageLength == JMSG_LENGTH_MAX);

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

void ApplyMemoryCap(j_decompress_ptr cinfo, const DecodeLimits* limits) {
    if (limits != nullptr && limits->maxMemoryToUse > 0) {
        cinfo->mem->max_memory_to_use = limits->maxMemoryToUse;
    }
}

}  // namespace

void OpenSession(Session* s, const uint8_t* data, size_t size, Warnings* warnings,
                 LibjpegText* error) {
    std::memset(s, 0, sizeof *s);
    InitErrorManager(&s->err, warnings, error);
    s->cinfo.err = &s->err.pub;
    InitMemorySource(&s->src, data, size);
}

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

namespace {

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

// The scale M/8 that gives the smallest picture with min(maxSide, long side) pixels on its long
// side: the shrinking that follows averages, so nothing is lost by decoding small.
int ThumbnailScale(JDIMENSION width, JDIMENSION height, int maxSide) {
    const uint64_t longSide = width > height ? width : height;
    const uint64_t wanted = longSide < static_cast<uint64_t>(maxSide) ? longSide : maxSide;
    for (int num = 1; num < 8; ++num) {
        if (longSide * static_cast<uint64_t>(num) / 8 >= wanted) return num;
    }
    return 8;
}

int DecodeThumbnailIn(Session* sp, const DecodeLimits* limits, int maxSide, ThumbnailPixels* out) {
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
    s.cinfo.scale_num =
        static_cast<unsigned>(ThumbnailScale(s.cinfo.image_width, s.cinfo.image_height, maxSide));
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
    const JDIMENSION longSide = ow > oh ? ow : oh;
    const uint64_t side = static_cast<uint64_t>(maxSide);
    out->width = longSide > side ? static_cast<int>((ow * side + longSide / 2) / longSide)
                                 : static_cast<int>(ow);
    out->height = longSide > side ? static_cast<int>((oh * side + longSide / 2) / longSide)
                                  : static_cast<int>(oh);
    if (out->width < 1) out->width = 1;
    if (out->height < 1) out->height = 1;
    const size_t cells = static_cast<size_t>(out->width) * static_cast<size_t>(out->height);
    std::memset(out->sums, 0, cells * 4 * sizeof(uint32_t));
    jpeg_start_decompress(&s.cinfo);

    const int comps = s.cinfo.output_components;
    JSAMPARRAY inRow = (*s.cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&s.cinfo),
                                                    JPOOL_IMAGE, ow * comps, 1);
    uint8_t* bgrx = static_cast<uint8_t*>((*s.cinfo.mem->alloc_large)(
        reinterpret_cast<j_common_ptr>(&s.cinfo), JPOOL_IMAGE, 4 * static_cast<size_t>(ow)));
    while (s.cinfo.output_scanline < oh) {
        const JDIMENSION y = s.cinfo.output_scanline;
        jpeg_read_scanlines(&s.cinfo, inRow, 1);
        const JSAMPLE* in = inRow[0];
        if (s.cinfo.out_color_space == JCS_CMYK || s.cinfo.out_color_space == JCS_YCCK) {
            for (JDIMENSION x = 0; x < ow; ++x) {
                if (s.cinfo.out_color_space == JCS_YCCK) {
                    YcckToBgr(in + 4 * static_cast<size_t>(x), bgrx + 4 * static_cast<size_t>(x));
                } else {
                    CmykToBgr(in + 4 * static_cast<size_t>(x), adobeInverted,
                              bgrx + 4 * static_cast<size_t>(x));
                }
            }
        }
        uint32_t* row = out->sums + static_cast<size_t>(static_cast<uint64_t>(y) *
                                                        static_cast<uint64_t>(out->height) / oh) *
                                        static_cast<size_t>(out->width) * 4;
        for (JDIMENSION x = 0; x < ow; ++x) {
            uint32_t* cell =
                row + static_cast<size_t>(static_cast<uint64_t>(x) * out->width / ow) * 4;
            if (comps == 1) {
                cell[0] += in[x];
                cell[1] += in[x];
                cell[2] += in[x];
            } else if (comps == 3) {
                cell[0] += in[3 * static_cast<size_t>(x)];
                cell[1] += in[3 * static_cast<size_t>(x) + 1];
                cell[2] += in[3 * static_cast<size_t>(x) + 2];
            } else {
                const uint8_t* p = bgrx + 4 * static_cast<size_t>(x);
                cell[0] += p[2];
                cell[1] += p[1];
                cell[2] += p[0];
            }
            ++cell[3];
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

int DecodeThumbnail(const uint8_t* data, size_t size, const DecodeLimits* limits, int maxSide,
                    ThumbnailPixels* out, Warnings* warnings) {
    out->width = out->height = 0;
    out->rowsDecoded = 0;
    if (maxSide < 1 || maxSide > kThumbnailMaxSide) maxSide = kThumbnailMaxSide;
    Session s;
    OpenSession(&s, data, size, warnings, nullptr);
    const int code = DecodeThumbnailIn(&s, limits, maxSide, out);
    // The average of each cell that any decoded pixel reached; the others stay black.
    const size_t cells = static_cast<size_t>(out->width) * static_cast<size_t>(out->height);
    for (size_t i = 0; i < cells; ++i) {
        const uint32_t* cell = out->sums + 4 * i;
        for (int c = 0; c < 3; ++c) {
            out->pixels[3 * i + static_cast<size_t>(c)] =
                cell[3] == 0 ? 0 : static_cast<uint8_t>((cell[c] + cell[3] / 2) / cell[3]);
        }
    }
    return code;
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
