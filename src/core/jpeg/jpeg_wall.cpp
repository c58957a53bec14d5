// Everything in this file that runs between setjmp and the end of its function is plain C:
// libjpeg's error_exit longjmps over it. The wall itself: the error manager that turns libjpeg's
// errors into a jump back and its warnings into the damage found, the source over bytes in memory,
// the session that holds them, and the header's reading. Its users are beside it: the
// completeness test's decodes in jpeg_bottom_rows.cpp, the scaled decode of a picture's rows and
// the small pictures' encoder in jpeg_scaled_rows.cpp.

#include "jpeg/internal/jpeg_wall.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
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

}  // namespace

int ReadHeader(const uint8_t* data, size_t size, HeaderInfo* info, LibjpegText* error) {
    Session s;
    OpenSession(&s, data, size, nullptr, error);
    return ReadHeaderIn(&s, info);
}

bool IsMemoryCapCode(int code) { return code == JERR_NO_BACKING_STORE; }

}  // namespace velbrin::jpegwall
