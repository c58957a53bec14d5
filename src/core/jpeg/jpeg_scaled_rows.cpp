// The scaled decode of a picture's rows for its thumbnail, and the thumbnails' own JPEG encoder,
// through the wall. Everything in this file that runs between setjmp and the end of its function
// is plain C: libjpeg's error_exit longjmps over it.

#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "jpeg/internal/jpeg_session.h"
#include "jpeg/internal/jpeg_wall.h"

namespace velbrin::jpegwall {

namespace {

// The scale M/8 that gives the smallest picture with min(maxSide, long side) pixels on its long
// side: the shrinking that follows averages, so nothing is lost by decoding small.
int ThumbnailScale(JDIMENSION width, JDIMENSION height, uint32_t maxSide) {
    // Capping at the long side means a picture is never asked to grow. With maxSide 256, a long
    // side of 1000 gives 125, 250, then 375, so 3 is returned; a long side of 200 gives 175 at 7/8
    // and falls through to 8.
    const uint64_t longSide = width > height ? width : height;
    const uint64_t wanted = longSide < maxSide ? longSide : maxSide;
    for (int num = 1; num < 8; ++num) {
        if (longSide * static_cast<uint64_t>(num) / 8 >= wanted) return num;
    }
    return 8;
}

// Returns 0 or libjpeg's message code. A sink that declines also yields 0, so out->began is what
// tells a declined picture from a decoded one. The session lives in the caller's frame, so its
// fields are still valid after a jump.
int DecodeScaledRowsIn(Session* sp, const DecodeLimits* limits, RowSink* sink, ScaledRows* out) {
    if (setjmp(sp->err.jump)) {
        if (sp->created) {
            // Converts output rows back to rows of the full picture: 100 of 375 output rows at
            // height 3000 give 800. An error before the output size is known leaves output_height
            // 0, which must not become the divisor.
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
    // Scale and colour settings have to follow the header, because jpeg_read_header sets its own
    // defaults, and precede the size calculation, which uses them.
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
            // libjpeg does not convert four-component pictures to RGB, so their samples are taken
            // as coded and converted row by row below.
            s.cinfo.out_color_space = s.cinfo.jpeg_color_space == JCS_YCCK ? JCS_YCCK : JCS_CMYK;
            break;
        default:
            s.cinfo.out_color_space = JCS_RGB;
            break;
    }
    const bool adobeInverted = s.cinfo.saw_Adobe_marker != 0;
    // Gives the scaled size without starting the decode, so the sink can decline before the row
    // buffers are allocated.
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
    // Both row buffers come from libjpeg's image pool, so destroying the decompressor releases
    // them even when an error jumps out of the loop.
    JSAMPARRAY inRow = (*s.cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&s.cinfo),
                                                    JPOOL_IMAGE, ow * comps, 1);
    uint8_t* rgb = static_cast<uint8_t*>((*s.cinfo.mem->alloc_large)(
        reinterpret_cast<j_common_ptr>(&s.cinfo), JPOOL_IMAGE, 3 * static_cast<size_t>(ow)));
    while (s.cinfo.output_scanline < oh) {
        // Taken before the read, which advances output_scanline.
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
            // The same buffer is refilled for the next row, so its contents hold only until then.
            sink->Pixels(y, 0, 1, 3, {rgb, 3 * static_cast<size_t>(ow)});
        } else {
            sink->Pixels(y, 0, 1, comps, {in, static_cast<size_t>(comps) * ow});
        }
        out->rowsDecoded =
            static_cast<uint32_t>(static_cast<uint64_t>(y + 1) * s.cinfo.image_height / oh);
    }
    // An error raised here still returns a code, although every row has already reached the sink.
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
    // libjpeg passes back only the address of the embedded cinfo; subtracting its offset recovers
    // the session around it.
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
    // The caller zeroed buffer and size, so libjpeg allocates the output itself; both hold the
    // final result once jpeg_finish_compress has run.
    jpeg_mem_dest(&s.cinfo, &s.buffer, &s.size);
    s.cinfo.image_width = static_cast<JDIMENSION>(width);
    s.cinfo.image_height = static_cast<JDIMENSION>(height);
    s.cinfo.input_components = 3;
    s.cinfo.in_color_space = JCS_RGB;
    // Needs in_color_space already set, and resets the quality, so jpeg_set_quality must come
    // after it.
    jpeg_set_defaults(&s.cinfo);
    jpeg_set_quality(&s.cinfo, quality, TRUE);
    jpeg_start_compress(&s.cinfo, TRUE);
    while (s.cinfo.next_scanline < s.cinfo.image_height) {
        // Rows are tightly packed at 3 * width bytes: at width 100, row 2 starts at byte 600.
        JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<size_t>(s.cinfo.next_scanline) * 3 *
                                                      static_cast<size_t>(width));
        jpeg_write_scanlines(&s.cinfo, &row, 1);
    }
    jpeg_finish_compress(&s.cinfo);
    jpeg_destroy_compress(&s.cinfo);
    return 0;
}

void OutputNothing(j_common_ptr) {}

}  // namespace

int DecodeScaledRows(const uint8_t* data, size_t size, const DecodeLimits* limits, RowSink* sink,
                     ScaledRows* out, Warnings* warnings) {
    *out = ScaledRows{};
    Session s;
    OpenSession(&s, data, size, warnings, nullptr);
    return DecodeScaledRowsIn(&s, limits, sink, out);
}

// On success the caller owns *jpeg and releases it with free; on failure neither output is
// written.
int EncodeRgbJpeg(const uint8_t* rgb, int width, int height, int quality, uint8_t** jpeg,
                  unsigned long* jpegSize) {
    CompressSession s;
    std::memset(&s, 0, sizeof s);
    // The error manager must be in place before the compressor is created, since creation can
    // already raise an error.
    s.cinfo.err = jpeg_std_error(&s.err);
    s.err.error_exit = CompressErrorExit;
    s.err.output_message = OutputNothing;
    const int code = EncodeRgbJpegIn(&s, rgb, width, height, quality);
    if (code != 0) return code;
    *jpeg = s.buffer;
    *jpegSize = s.size;
    return 0;
}

}  // namespace velbrin::jpegwall
