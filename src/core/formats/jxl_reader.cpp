// The JPEG XL reader. libjxl is driven by its status loop: every call returns a status and the
// decoder calls back into our code only for the decoded pixels and its memory, both through
// functions that cannot throw. Errors become our exceptions in the loop, after libjxl's frames
// have returned, and the decoder is destroyed by a deleter on every path.

#include "formats/jxl_reader.h"

#include <jxl/decode.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/shared_library.h"
#include "base/text.h"
#include "formats/decode_budget.h"

namespace velbrin {

namespace {

constexpr const char* kFormat = "JPEG XL";
constexpr std::array<uint8_t, 2> kCodestreamSignature = {0xFF, 0x0A};
constexpr std::array<uint8_t, 12> kContainerSignature = {0x00, 0x00, 0x00, 0x0C, 'J',  'X',
                                                         'L',  ' ',  0x0D, 0x0A, 0x87, 0x0A};

// libjxl's bytes per pixel while it decodes a picture in one thread, as measured on Debian 12's
// libjxl 0.7 by bench/decode-memory.sh: 15.1 lossy at 8 or 16 bits, 14.3 lossless at 3
// megapixels (its samples are floats whatever the file's depth), with a little room; the arena
// below holds libjxl to the whole budget all the same.
constexpr uint64_t kJxlDecodeBytesPerPixel = 16;
constexpr uint64_t kJxlDecodeBase = uint64_t{16} << 20;
// An animation decodes its frames one after another, each on the whole canvas: in all, at most
// this many times the pixel cap, so that a small file cannot declare hours of work.
constexpr uint64_t kAnimationPixelFactor = 8;

// libjxl's allocations, counted: one that would take the decode past its limit is refused, and
// libjxl then fails with an error. Called from libjxl's frames, so nothing here may throw.
struct Arena {
    uint64_t limit = 0;
    uint64_t used = 0;
    uint64_t peak = 0;
    bool refused = false;
};
constexpr size_t kSizeHeader = 16;  // keeps malloc's 16-byte alignment

void* ArenaAlloc(void* opaque, size_t size) noexcept {
    auto* arena = static_cast<Arena*>(opaque);
    if (size > arena->limit - arena->used || size > SIZE_MAX - kSizeHeader) {
        arena->refused = true;
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(std::malloc(size + kSizeHeader));
    if (block == nullptr) {
        arena->refused = true;
        return nullptr;
    }
    *reinterpret_cast<size_t*>(block) = size;
    arena->used += size;
    if (arena->used > arena->peak) arena->peak = arena->used;
    return block + kSizeHeader;
}

void ArenaFree(void* opaque, void* address) noexcept {
    if (address == nullptr) return;
    auto* arena = static_cast<Arena*>(opaque);
    unsigned char* block = static_cast<unsigned char*>(address) - kSizeHeader;
    arena->used -= *reinterpret_cast<size_t*>(block);
    std::free(block);
}

// The decoded pixels' way out: nothing of them is kept.
void DropRows(void* /*opaque*/, size_t /*x*/, size_t /*y*/, size_t /*count*/,
              const void* /*pixels*/) noexcept {}

// libjxl's functions this reader calls, from the library opened when the first JPEG XL file is
// read (shared_library.h): loading it sets up its vector code, which costs every start.
#define VELBRIN_JXL_FUNCTIONS(X)     \
    X(JxlDecoderCreate)              \
    X(JxlDecoderDestroy)             \
    X(JxlDecoderSubscribeEvents)     \
    X(JxlDecoderSetKeepOrientation)  \
    X(JxlDecoderSetInput)            \
    X(JxlDecoderProcessInput)        \
    X(JxlDecoderGetBasicInfo)        \
    X(JxlDecoderSetImageOutCallback) \
    X(JxlDecoderCloseInput)
VELBRIN_LOADED_FUNCTIONS(JxlFunctions, Jxl, VELBRIN_LIBJXL_SONAME, VELBRIN_JXL_FUNCTIONS)
#undef VELBRIN_JXL_FUNCTIONS

struct DecoderDestroy {
    void operator()(JxlDecoder* d) const { Jxl().JxlDecoderDestroy(d); }
};
using Decoder = std::unique_ptr<JxlDecoder, DecoderDestroy>;

[[noreturn]] void Fail(const std::string& what) {
    ThrowInvalidPicture(kFormat, std::string(kFormat) + ": " + what);
}

}  // namespace

uint64_t JxlDecodeBytes(uint64_t pixels) {
    return kJxlDecodeBase + pixels * kJxlDecodeBytesPerPixel;
}

std::unique_ptr<TGraphic> CreateJxlReader(const FormatSettings& settings) {
    return std::make_unique<TJxlImage>(settings);
}

bool LooksLikeJxl(std::span<const uint8_t> file) {
    return StartsWith(file, kCodestreamSignature) || StartsWith(file, kContainerSignature);
}

namespace {

// The sink and its pixels' layout, for the image-out callback.
struct SinkOut {
    RowSink* sink = nullptr;
    int channels = 3;
};

void RowsToSink(void* opaque, size_t x, size_t y, size_t count, const void* pixels) noexcept {
    const auto* out = static_cast<const SinkOut*>(opaque);
    out->sink->Pixels(
        static_cast<uint32_t>(y), static_cast<uint32_t>(x), 1, out->channels,
        {static_cast<const uint8_t*>(pixels), count * static_cast<size_t>(out->channels)});
}

}  // namespace

DecodedRows DecodeJxlRows(std::span<const uint8_t> file, RowSink& sink,
                          const FormatSettings& settings) {
    DecodedRows decoded;
    if (!LooksLikeJxl(file)) return decoded;
    const uint64_t limit = settings.budget ? settings.budget->Capacity() : kDefaultDecodeBudget;
    Arena arena;
    arena.limit = limit;
    const JxlMemoryManager memory{&arena, ArenaAlloc, ArenaFree};
    Decoder decoder(Jxl().JxlDecoderCreate(&memory));
    if (!decoder) return decoded;
    JxlDecoder* d = decoder.get();
    if (Jxl().JxlDecoderSubscribeEvents(d, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) !=
            JXL_DEC_SUCCESS ||
        Jxl().JxlDecoderSetKeepOrientation(d, JXL_TRUE) != JXL_DEC_SUCCESS ||
        Jxl().JxlDecoderSetInput(d, file.data(), file.size()) != JXL_DEC_SUCCESS) {
        return decoded;
    }
    JxlBasicInfo info{};
    DecodeBudget::Reservation held;
    SinkOut out{&sink, 3};
    for (;;) {
        const JxlDecoderStatus status = Jxl().JxlDecoderProcessInput(d);
        if (status == JXL_DEC_BASIC_INFO) {
            if (Jxl().JxlDecoderGetBasicInfo(d, &info) != JXL_DEC_SUCCESS) return decoded;
            const uint64_t need = JxlDecodeBytes(uint64_t{info.xsize} * info.ysize);
            if (!RowDecodeFits(settings, info.xsize, info.ysize, 4) || need > limit) {
                return decoded;
            }
            if (settings.budget) held = settings.budget->Reserve(need);
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            out.channels = static_cast<int>(info.num_color_channels == 1 ? 1 : 3) +
                           (info.alpha_bits > 0 ? 1 : 0);
            const JxlPixelFormat format{static_cast<uint32_t>(out.channels), JXL_TYPE_UINT8,
                                        JXL_NATIVE_ENDIAN, 0};
            if (!decoded.began) {
                if (!sink.Begin(info.xsize, info.ysize)) return decoded;
                decoded.began = true;
            }
            if (Jxl().JxlDecoderSetImageOutCallback(d, &format, RowsToSink, &out) !=
                JXL_DEC_SUCCESS) {
                decoded.damage = IntactPart{0, info.ysize};
                return decoded;
            }
        } else if (status == JXL_DEC_FULL_IMAGE || status == JXL_DEC_SUCCESS) {
            return decoded;  // the first frame whole
        } else {
            // The file ends early or the data do not decode: the groups libjxl handed on before,
            // with nothing known to be intact (they need not come in the order of the rows).
            if (decoded.began) decoded.damage = IntactPart{0, info.ysize};
            return decoded;
        }
    }
}

void TJxlImage::LoadFromBytes(std::span<const uint8_t> file) {
    if (!LooksLikeJxl(file)) Fail("the file does not begin with a JPEG XL signature");
    const uint64_t limit = MemoryLimit();
    Arena arena;
    arena.limit = limit;
    const JxlMemoryManager memory{&arena, ArenaAlloc, ArenaFree};
    // No parallel runner: libjxl decodes in the calling thread, one thread per worker.
    Decoder decoder(Jxl().JxlDecoderCreate(&memory));
    if (!decoder) throw EOutOfMemory(msg::kOutOfMemory);
    JxlDecoder* d = decoder.get();
    if (Jxl().JxlDecoderSubscribeEvents(
            d, JXL_DEC_BASIC_INFO | JXL_DEC_FRAME | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
        Jxl().JxlDecoderSetKeepOrientation(d, JXL_TRUE) != JXL_DEC_SUCCESS ||
        Jxl().JxlDecoderSetInput(d, file.data(), file.size()) != JXL_DEC_SUCCESS) {
        Fail("the decoder cannot be set up");
    }

    JxlBasicInfo info{};
    DecodeBudget::Reservation held;
    uint64_t framesStarted = 0;
    uint64_t decodedPixels = 0;
    bool inputClosed = false;
    for (;;) {
        const JxlDecoderStatus status = Jxl().JxlDecoderProcessInput(d);
        peak_ = arena.peak;
        if (status == JXL_DEC_SUCCESS) return;
        if (status == JXL_DEC_BASIC_INFO) {
            if (Jxl().JxlDecoderGetBasicInfo(d, &info) != JXL_DEC_SUCCESS) Fail("no basic info");
            SetSize(kFormat, info.xsize, info.ysize);
            held = ReserveDecode(kFormat, "decoding",
                                 JxlDecodeBytes(uint64_t{info.xsize} * info.ysize));
        } else if (status == JXL_DEC_FRAME) {
            ++framesStarted;
            decodedPixels += uint64_t{info.xsize} * info.ysize;  // 32-bit sizes: no wrap
            AdmitTotal(kFormat, "frames", framesStarted, decodedPixels, kAnimationPixelFactor);
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            const uint32_t channels = info.num_color_channels == 1 ? 1 : 3;
            const JxlPixelFormat format{channels, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
            if (Jxl().JxlDecoderSetImageOutCallback(d, &format, DropRows, nullptr) !=
                JXL_DEC_SUCCESS) {
                Fail("the decoder takes no output for frame " + std::to_string(framesStarted));
            }
        } else if (status == JXL_DEC_FULL_IMAGE) {
            // Frame framesStarted is whole; the next event says whether another follows.
        } else if (status == JXL_DEC_NEED_MORE_INPUT && !inputClosed) {
            // Every byte of the file is in: unless the decoder only waited to hear that the
            // input ends, the file ends too early. libjxl decides, once told.
            Jxl().JxlDecoderCloseInput(d);
            inputClosed = true;
        } else if (status == JXL_DEC_ERROR && arena.refused) {
            RefuseMemory(kFormat, "decoding", limit);
        } else if (status == JXL_DEC_ERROR || status == JXL_DEC_NEED_MORE_INPUT) {
            if (!inputClosed) {
                Fail(framesStarted == 0
                         ? "the header is not valid"
                         : "frame " + std::to_string(framesStarted) + " does not decode");
            }
            Fail(info.xsize == 0
                     ? "the file ends inside the header"
                     : "the file ends before frame " +
                           std::to_string(std::max<uint64_t>(framesStarted, 1)) + " is complete");
        } else {
            Fail("the decoder stopped with status " + std::to_string(status));
        }
    }
}

}  // namespace velbrin
