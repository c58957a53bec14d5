#pragma once
// The wall's parts that its users share: one decompressor with its error manager and its source
// over bytes in memory, set up before setjmp and started inside the frame that set the jump; and
// the conversions of four-component samples to blue, green and red. Private to jpeg/: the
// completeness test's decodes (jpeg_bottom_rows.cpp) and the thumbnail's (jpeg_scaled_rows.cpp).

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>  // jpeglib.h names FILE

extern "C" {
// jpeglib.h first: it brings jconfig.h, which jerror.h depends on.
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
#include <jpegint.h>  // the decompressor's states: where in the file an error came
// clang-format on
}

#include "jpeg/internal/jpeg_wall.h"

namespace velbrin::jpegwall {

struct ErrorManager {
    jpeg_error_mgr pub;  // first, so that a j_common_ptr's err converts back
    jmp_buf jump;
    Warnings* warnings;
    LibjpegText* error;  // where the text of the error that ends the call goes, if anywhere
    // libjpeg's own formatter: the message table of the library in use, filled in with the
    // message's values. libjpeg itself never gets to call it (format_message does nothing).
    void (*formatMessage)(j_common_ptr, char*);
};

// The source over the in-memory copy. When the bytes are used up it hands over an end-of-image
// marker, as often as libjpeg asks; when there were no bytes at all it reports empty input.
struct MemorySource {
    jpeg_source_mgr pub;
    const JOCTET* data;
    size_t size;
    bool delivered;
};

// One decompressor with its error manager and source; plain data, set up before setjmp.
struct Session {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    MemorySource src;
    bool created;
    bool capLowered;  // the partial decode runs under a lower memory cap than the full one
};

// Sets a session up on the bytes: warnings go to `warnings`, the text of the error that ends a
// call to `error` (both optional).
void OpenSession(Session* s, const uint8_t* data, size_t size, Warnings* warnings,
                 LibjpegText* error);

// Creates the decompressor on the session's source, under the memory cap of limits (none when
// null), and reads the header. Called only inside a frame that has set the session's jump.
void StartDecompressor(Session* s, const DecodeLimits* limits);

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

}  // namespace velbrin::jpegwall
