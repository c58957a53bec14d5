// The GIF check, behind giflib's own calls: giflib reports every failure by a return code and the
// error in its handle, and never jumps, so its wall is the read callback (which cannot fail but
// by running out of bytes) and the handle closed on every path.

#include "formats/gif_reader.h"

#include <gif_lib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "formats/byte_reader.h"

namespace velbrin {

namespace {

constexpr const char* kGif = "GIF";
constexpr uint8_t kGif87a[] = {'G', 'I', 'F', '8', '7', 'a'};
constexpr uint8_t kGif89a[] = {'G', 'I', 'F', '8', '9', 'a'};

// Record introducers, for counting frames without giflib.
constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kColourTableFlag = 0x80;
constexpr size_t kHeaderAndScreenSize = 13;
constexpr size_t kImageDescriptorSize = 9;  // after the separator
// Every frame is decoded: the frames of one file together may hold this many times the pixel
// limit, which bounds a file's time.
constexpr uint64_t kFramePasses = 16;

[[noreturn]] void Fail(const std::string& what, std::optional<IntactPart> intact = std::nullopt) {
    ThrowInvalidPicture(kGif, "GIF: " + what, intact);
}

std::string GiflibText(int code) {
    const char* text = GifErrorString(code);
    return text != nullptr ? text : "error " + std::to_string(code);
}

// giflib's input callback: copies the next bytes of the file; fewer than asked at its end.
int ReadFromMemory(GifFileType* gif, GifByteType* out, int length) noexcept {
    auto* in = static_cast<ByteReader*>(gif->UserData);
    const auto part = in->readUpTo(length < 0 ? 0 : static_cast<size_t>(length));
    std::copy(part.begin(), part.end(), out);
    return static_cast<int>(part.size());
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

// Skips a run of data sub-blocks up to and with its terminator; false when the bytes end first.
bool SkipSubBlocks(ByteReader& in) {
    for (;;) {
        if (in.remaining() == 0) return false;
        const uint8_t size = in.u8();
        if (size == 0) return true;
        if (in.skip(size) < size) return false;
    }
}

// How many frames the file begins, by its block structure alone (no LZW data is decoded): for
// the details of a damaged file, "frame 3 of 5".
uint64_t CountFrames(std::span<const uint8_t> file) {
    ByteReader in(file);
    if (in.remaining() < kHeaderAndScreenSize) return 0;
    const auto screen = in.readExact(kHeaderAndScreenSize);
    if ((screen[10] & kColourTableFlag) != 0) in.skip(size_t{3} << ((screen[10] & 7) + 1));
    uint64_t frames = 0;
    while (in.remaining() > 0) {
        const uint8_t introducer = in.u8();
        if (introducer == kImageSeparator) {
            ++frames;
            const auto desc = in.readUpTo(kImageDescriptorSize);
            if (desc.size() < kImageDescriptorSize) break;
            if ((desc[8] & kColourTableFlag) != 0) in.skip(size_t{3} << ((desc[8] & 7) + 1));
            in.skip(1);  // the LZW minimum code size
            if (!SkipSubBlocks(in)) break;
        } else if (introducer == kExtensionIntroducer) {
            in.skip(1);  // the label
            if (!SkipSubBlocks(in)) break;
        } else {
            break;  // the trailer, or bytes no reader would go on after
        }
    }
    return frames;
}

}  // namespace

void TGifReader::LoadFromBytes(std::span<const uint8_t> file) {
    ByteReader in(file);
    int openError = 0;
    GifHandle gif(DGifOpen(&in, ReadFromMemory, &openError));
    if (!gif) {
        if (openError == D_GIF_ERR_NOT_ENOUGH_MEM) throw EOutOfMemory(msg::kOutOfMemory);
        Fail(GiflibText(openError));
    }
    SetSize(kGif, static_cast<uint64_t>(gif->SWidth), static_cast<uint64_t>(gif->SHeight));

    // Where a failure lies: frame N of the frames the file begins.
    auto frameOf = [&](uint64_t frame) {
        return "frame " + std::to_string(frame) + " of " + std::to_string(CountFrames(file));
    };
    auto framesBefore = [&](uint64_t frame) -> std::optional<IntactPart> {
        const uint64_t total = CountFrames(file);
        if (total < 2) return std::nullopt;
        return IntactPart{frame - 1, total, IntactPart::Unit::kFrames};
    };

    std::vector<GifPixelType> row;
    uint64_t frames = 0;
    uint64_t framePixels = 0;
    for (;;) {
        const size_t recordStart = in.position();
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) {
            // The file ends where the next record would begin: only the trailer is missing.
            if (gif->Error == D_GIF_ERR_READ_FAILED && recordStart == file.size() && frames > 0) {
                if (!Settings().strict) return;
                Fail("no trailer after " + std::to_string(frames) + " complete frames");
            }
            Fail(GiflibText(gif->Error) + " at byte " + std::to_string(recordStart));
        }
        if (record == TERMINATE_RECORD_TYPE) {
            if (frames == 0) Fail("no frame before the trailer");
            return;  // what follows the trailer is not part of the picture
        }
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) {
                Fail(GiflibText(gif->Error) + " in an extension at byte " +
                     std::to_string(recordStart));
            }
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
                    Fail(GiflibText(gif->Error) + " in an extension at byte " +
                         std::to_string(recordStart));
                }
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) {
            Fail(GiflibText(D_GIF_ERR_WRONG_RECORD) + " at byte " + std::to_string(recordStart));
        }
        ++frames;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
            if (gif->Error == D_GIF_ERR_NOT_ENOUGH_MEM) throw EOutOfMemory(msg::kOutOfMemory);
            Fail(frameOf(frames) + ": " + GiflibText(gif->Error), framesBefore(frames));
        }
        const uint64_t width = static_cast<uint64_t>(std::max(gif->Image.Width, 0));
        const uint64_t height = static_cast<uint64_t>(std::max(gif->Image.Height, 0));
        AdmitPicture(kGif, width, height);
        framePixels += width * height;  // 16-bit sizes: no wrap in 2^32 frames
        AdmitTotal(kGif, "frames", frames, framePixels, kFramePasses);
        if (width == 0 || height == 0) {
            // No pixels to decode; the frame's data blocks still have to be there.
            int codeSize = 0;
            GifByteType* block = nullptr;
            bool ok = DGifGetCode(gif.get(), &codeSize, &block) != GIF_ERROR;
            while (ok && block != nullptr) ok = DGifGetCodeNext(gif.get(), &block) != GIF_ERROR;
            if (!ok) Fail(frameOf(frames) + ": " + GiflibText(gif->Error), framesBefore(frames));
            continue;
        }
        row.resize(width);
        for (uint64_t y = 0; y < height; ++y) {
            if (DGifGetLine(gif.get(), row.data(), static_cast<int>(width)) == GIF_ERROR) {
                std::optional<IntactPart> intact = framesBefore(frames);
                if (!intact && !gif->Image.Interlace) {
                    intact = IntactPart{y, height, IntactPart::Unit::kRows};
                }
                if (gif->Error == D_GIF_ERR_READ_FAILED) {
                    Fail(frameOf(frames) + " ends after " + std::to_string(y) + " of " +
                             std::to_string(height) + " rows",
                         intact);
                }
                Fail(frameOf(frames) + ", row " + std::to_string(y + 1) + " of " +
                         std::to_string(height) + ": " + GiflibText(gif->Error),
                     intact);
            }
        }
    }
}

bool SniffGif(std::span<const uint8_t> file) {
    return StartsWith(file, kGif87a) || StartsWith(file, kGif89a);
}

std::unique_ptr<TGraphic> CreateGifReader(const FormatSettings& settings) {
    return std::make_unique<TGifReader>(settings);
}

}  // namespace velbrin
