// The GIF check, behind giflib's own calls: giflib reports every failure by a return code and the
// error in its handle, and never jumps, so its wall is the read callback (which cannot fail but
// by running out of bytes) and the handle closed on every path.

#include "formats/gif_reader.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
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

std::atomic<bool> codeWalk{true};
thread_local uint64_t framesWalked = 0;

// giflib's LZW decoder (5.2), followed code by code without making a pixel: what each code
// puts out is the length of its string, kept per code, so a frame costs a step per code where
// giflib's DGifGetLine takes one per pixel. It answers only for the data an encoder writes: every
// code a pixel, a clear or a code already in the table (or the one being added, its last pixel
// its first), and the end code, if any, after the last pixel. Anything else, and every way
// giflib would fail, give false; giflib then decodes the frame itself and says what it finds.
class CodeWalk {
public:
    // `data` begins at the frame's first data sub-block; `codeSize` is the LZW minimum code
    // size before it.
    CodeWalk(std::span<const uint8_t> data, int codeSize)
        : in_(data), clear_(1 << codeSize), bitsPerPixel_(codeSize) {
        Clear();
    }

    // Whether the frame's `pixels` all decode and its data end at their terminator, as
    // DGifGetLine row after row would find.
    bool Decodes(uint64_t pixels) {
        const int end = clear_ + 1;
        uint64_t made = 0;
        while (made < pixels) {
            int code = 0;
            if (!NextCode(&code)) return false;
            if (code == end) return false;  // giflib: the end code before the last pixel
            if (code == clear_) {
                Clear();
                continue;
            }
            uint32_t length = 0;
            if (code < clear_) {
                length = 1;
            } else if (length_[static_cast<size_t>(code)] != 0) {
                length = length_[static_cast<size_t>(code)];
            } else if (code == running_ - 2 && last_ >= 0) {
                length = LengthOf(last_) + 1;  // the code being added: the last string and its
                                               // first pixel again
            } else {
                return false;  // a code not in the table: giflib's own decode decides
            }
            // giflib's stack of one string holds fewer than 4095 pixels.
            if (length >= kMaxString) return false;
            if (last_ >= 0 && running_ - 2 <= kMaxCode &&
                length_[static_cast<size_t>(running_ - 2)] == 0) {
                length_[static_cast<size_t>(running_ - 2)] = LengthOf(last_) + 1;
            }
            last_ = code;
            made += length;
        }
        // What DGifGetLine skips after the last row: every sub-block after the one being read (in
        // full already), up to the terminator.
        for (;;) {
            if (in_.remaining() == 0) return false;
            const uint8_t size = in_.u8();
            if (size == 0) return true;
            if (in_.skip(size) < size) return false;
        }
    }

private:
    static constexpr int kMaxCode = 4095;
    static constexpr uint32_t kMaxString = 4094;
    static constexpr int kMaxBits = 12;

    uint32_t LengthOf(int code) const {
        return code < clear_ ? 1 : length_[static_cast<size_t>(code)];
    }

    void Clear() {
        std::fill(length_.begin(), length_.end(), 0);
        running_ = clear_ + 2;
        bits_ = bitsPerPixel_ + 1;
        maxCode1_ = 1 << bits_;
        last_ = -1;
    }

    // The next code, and giflib's count of codes with it; false where giflib fails (a data
    // sub-block of no bytes before the data end, a sub-block cut short).
    bool NextCode(int* code) {
        while (shiftBits_ < bits_) {
            if (next_ == block_.size()) {
                if (in_.remaining() == 0) return false;
                const uint8_t size = in_.u8();
                if (size == 0 || in_.remaining() < size) return false;
                block_ = in_.readExact(size);
                next_ = 0;
            }
            shift_ |= static_cast<uint32_t>(block_[next_++]) << shiftBits_;
            shiftBits_ += 8;
        }
        *code = static_cast<int>(shift_ & ((1u << bits_) - 1));
        shift_ >>= bits_;
        shiftBits_ -= bits_;
        if (running_ < kMaxCode + 2 && ++running_ > maxCode1_ && bits_ < kMaxBits) {
            maxCode1_ <<= 1;
            ++bits_;
        }
        return true;
    }

    ByteReader in_;
    const int clear_;
    const int bitsPerPixel_;
    // The length of each code's string; 0 while it is not in the table.
    std::array<uint32_t, kMaxCode + 1> length_{};
    int running_ = 0;  // giflib's RunningCode: 2 more than the next code to add
    int bits_ = 0;
    int maxCode1_ = 0;
    int last_ = -1;  // the code before, none after a clear
    uint32_t shift_ = 0;
    int shiftBits_ = 0;
    std::span<const uint8_t> block_;  // the data sub-block being read
    size_t next_ = 0;
};

}  // namespace

void SetGifCodeWalk(bool on) noexcept { codeWalk.store(on); }

uint64_t GifFramesWalked() noexcept { return framesWalked; }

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
        // The code walk answers for the data an encoder writes; giflib decodes what it does not
        // vouch for (nothing of the frame's data has been read yet), and says what it finds.
        const size_t dataAt = in.position();
        if (codeWalk.load(std::memory_order_relaxed) && dataAt > 0 && dataAt <= file.size()) {
            const int codeSize = file[dataAt - 1];
            if (codeSize >= 2 && codeSize <= 8 &&
                CodeWalk(file.subspan(dataAt), codeSize).Decodes(width * height)) {
                int size = 0;
                GifByteType* block = nullptr;
                bool ok = DGifGetCode(gif.get(), &size, &block) != GIF_ERROR;
                while (ok && block != nullptr) ok = DGifGetCodeNext(gif.get(), &block) != GIF_ERROR;
                if (!ok) {
                    Fail(frameOf(frames) + ": " + GiflibText(gif->Error), framesBefore(frames));
                }
                ++framesWalked;
                continue;
            }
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

DecodedRows DecodeGifRows(std::span<const uint8_t> file, RowSink& sink,
                          const FormatSettings& settings) {
    DecodedRows decoded;
    if (!SniffGif(file)) return decoded;
    ByteReader in(file);
    int openError = 0;
    GifHandle gif(DGifOpen(&in, ReadFromMemory, &openError));
    if (!gif) return decoded;
    const uint64_t screenWidth = static_cast<uint64_t>(std::max(gif->SWidth, 0));
    const uint64_t screenHeight = static_cast<uint64_t>(std::max(gif->SHeight, 0));
    if (!RowDecodeFits(settings, screenWidth, screenHeight, 4)) return decoded;
    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return decoded;
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return decoded;
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
                GraphicsControlBlock control;
                if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
                    transparent = control.TransparentColor;
                }
            }
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return decoded;
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) return decoded;  // no frame before the trailer
        break;
    }
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return decoded;
    const ColorMapObject* map =
        gif->Image.ColorMap != nullptr ? gif->Image.ColorMap : gif->SColorMap;
    const uint64_t width = static_cast<uint64_t>(std::max(gif->Image.Width, 0));
    const uint64_t height = static_cast<uint64_t>(std::max(gif->Image.Height, 0));
    if (map == nullptr || !RowDecodeFits(settings, width, height, 5)) return decoded;
    if (!sink.Begin(static_cast<uint32_t>(screenWidth), static_cast<uint32_t>(screenHeight))) {
        return decoded;
    }
    decoded.began = true;
    const auto left = static_cast<uint32_t>(std::max(gif->Image.Left, 0));
    const auto top = static_cast<uint64_t>(std::max(gif->Image.Top, 0));
    // The first frame on the screen, as the rows come: in four passes when interlaced.
    constexpr uint64_t kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    int pass = gif->Image.Interlace ? 0 : -1;
    uint64_t y = 0;
    std::vector<GifPixelType> row(width);
    std::vector<uint8_t> rgba(width * 4);
    for (uint64_t done = 0; done < height; ++done) {
        if (pass >= 0) {
            while (y >= height) y = kStart[++pass];
        }
        if (DGifGetLine(gif.get(), row.data(), static_cast<int>(width)) == GIF_ERROR) {
            // A frame may reach past the screen's bottom.
            decoded.damage =
                IntactPart{pass >= 0 ? 0 : std::min(top + done, screenHeight), screenHeight};
            return decoded;
        }
        for (uint64_t x = 0; x < width; ++x) {
            const int index = row[x];
            uint8_t* out = rgba.data() + 4 * x;
            if (index < map->ColorCount) {
                out[0] = map->Colors[index].Red;
                out[1] = map->Colors[index].Green;
                out[2] = map->Colors[index].Blue;
            } else {
                out[0] = out[1] = out[2] = 0;
            }
            out[3] = index == transparent ? 0 : 255;
        }
        sink.Pixels(static_cast<uint32_t>(std::min<uint64_t>(top + y, UINT32_MAX)), left, 1, 4,
                    rgba);
        y += pass >= 0 ? kStep[pass] : 1;
    }
    return decoded;
}

bool SniffGif(std::span<const uint8_t> file) {
    return StartsWith(file, kGif87a) || StartsWith(file, kGif89a);
}

std::unique_ptr<TGraphic> CreateGifReader(const FormatSettings& settings) {
    return std::make_unique<TGifReader>(settings);
}

}  // namespace velbrin
