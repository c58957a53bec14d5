// The PNG check. The chunks are walked with the checked cursor; the image data are inflated into
// a scratch buffer that is overwritten again and again, and only the row structure of what comes
// out is followed: where each row's filter byte falls, per Adam7 pass. The inflate is our own
// (fast_inflate.h), in half of zlib's time, for a stream zlib would take whole; any other stream
// zlib inflates again, whose verdict and words are the check's. zlib returns its status codes and
// never jumps, so no wall is needed around it beyond checking each code. The checksums (each
// chunk's CRC-32, the stream's Adler-32) come from checksums.h: zlib's portable code for them
// takes a tenth of the check's time on a large picture.

#include "formats/png_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/checksums.h"
#include "formats/byte_reader.h"
#include "formats/fast_inflate.h"

namespace velbrin {

namespace {

constexpr const char* kPng = "PNG";
constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;  // lengths and sizes are 31-bit values
constexpr uint32_t kIhdrLength = 13;
constexpr uint8_t kMaxFilterType = 4;
constexpr size_t kScratchSize = size_t{256} * 1024;

constexpr uint32_t ChunkType(const char (&name)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(name[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(name[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(name[2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(name[3]));
}
constexpr uint32_t kIHDR = ChunkType("IHDR");
constexpr uint32_t kPLTE = ChunkType("PLTE");
constexpr uint32_t kIDAT = ChunkType("IDAT");
constexpr uint32_t kIEND = ChunkType("IEND");

// Colour types and the samples a pixel of each has.
constexpr uint8_t kGray = 0, kRgb = 2, kIndexed = 3, kGrayAlpha = 4, kRgba = 6;

std::string ChunkName(uint32_t type) {
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((type >> shift) & 0xFF);
        name += (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? std::string(1, c) : "?";
    }
    return name;
}

bool ValidChunkType(uint32_t type) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((type >> shift) & 0xFF);
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

bool IsCritical(uint32_t type) { return (type & 0x20000000) == 0; }  // upper-case first letter

[[noreturn]] void Fail(const std::string& what, std::optional<IntactPart> intact = std::nullopt) {
    ThrowInvalidPicture(kPng, "PNG: " + what, intact);
}

struct Header {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bitDepth = 0;
    uint8_t colourType = 0;
    bool interlaced = false;
};

int SamplesPerPixel(uint8_t colourType) {
    switch (colourType) {
        case kGray:
        case kIndexed:
            return 1;
        case kGrayAlpha:
            return 2;
        case kRgb:
            return 3;
        case kRgba:
            return 4;
        default:
            return 0;
    }
}

bool DepthAllowed(uint8_t colourType, uint8_t depth) {
    switch (colourType) {
        case kGray:
            return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case kIndexed:
            return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case kRgb:
        case kGrayAlpha:
        case kRgba:
            return depth == 8 || depth == 16;
        default:
            return false;
    }
}

Header ReadHeader(std::span<const uint8_t> data) {
    if (data.size() != kIhdrLength) {
        Fail("IHDR is " + std::to_string(data.size()) + " bytes long, not 13");
    }
    ByteReader in(data);
    Header h;
    h.width = in.u32be();
    h.height = in.u32be();
    h.bitDepth = in.u8();
    h.colourType = in.u8();
    const uint8_t compression = in.u8();
    const uint8_t filter = in.u8();
    const uint8_t interlace = in.u8();
    if (h.width == 0 || h.height == 0 || h.width > kMaxChunkLength || h.height > kMaxChunkLength) {
        Fail("IHDR declares a size of " + std::to_string(h.width) + " x " +
             std::to_string(h.height));
    }
    if (!DepthAllowed(h.colourType, h.bitDepth)) {
        Fail("IHDR declares colour type " + std::to_string(h.colourType) + " at bit depth " +
             std::to_string(h.bitDepth));
    }
    if (compression != 0) Fail("IHDR declares compression method " + std::to_string(compression));
    if (filter != 0) Fail("IHDR declares filter method " + std::to_string(filter));
    if (interlace > 1) Fail("IHDR declares interlace method " + std::to_string(interlace));
    h.interlaced = interlace == 1;
    return h;
}

// The rows of the image data, pass by pass: one pass for a plain picture, the seven Adam7 passes
// (those with any pixels) for an interlaced one.
struct Pass {
    uint64_t rows = 0;
    uint64_t rowBytes = 0;  // with the filter byte
};

struct Layout {
    std::array<Pass, 7> passes{};
    int count = 0;
    uint64_t totalBytes = 0;
};

Layout PlanRows(const Header& h) {
    const uint64_t bitsPerPixel = uint64_t{h.bitDepth} * SamplesPerPixel(h.colourType);
    Layout layout;
    auto add = [&](uint64_t width, uint64_t rows) {
        if (width == 0 || rows == 0) return;
        const uint64_t rowBytes = 1 + (width * bitsPerPixel + 7) / 8;
        layout.passes[layout.count++] = {rows, rowBytes};
        layout.totalBytes += rows * rowBytes;  // at most 2^31 rows of 2^37 bytes: no overflow
    };
    if (!h.interlaced) {
        add(h.width, h.height);
        return layout;
    }
    // Adam7: the first column and row of each pass, and the steps between them.
    constexpr int kX0[] = {0, 4, 0, 2, 0, 1, 0}, kDx[] = {8, 8, 4, 4, 2, 2, 1};
    constexpr int kY0[] = {0, 0, 4, 0, 2, 0, 1}, kDy[] = {8, 8, 8, 4, 4, 2, 2};
    for (int p = 0; p < 7; ++p) {
        const uint64_t w =
            h.width > uint32_t(kX0[p]) ? (h.width - kX0[p] + kDx[p] - 1) / kDx[p] : 0;
        const uint64_t r =
            h.height > uint32_t(kY0[p]) ? (h.height - kY0[p] + kDy[p] - 1) / kDy[p] : 0;
        add(w, r);
    }
    return layout;
}

// Follows the inflated bytes through the rows of the layout: checks each filter byte and knows
// which row the next byte belongs to.
class RowTracker {
public:
    explicit RowTracker(const Header& h) : layout_(PlanRows(h)), interlaced_(h.interlaced) {}

    // Takes the next inflated bytes; false on a bad filter byte or bytes beyond the last row,
    // with the tracker left at the fault for FailFollowing.
    bool Follow(std::span<const uint8_t> out) {
        ByteReader in(out);
        while (in.remaining() > 0) {
            if (pass_ == layout_.count) return false;
            const Pass& pass = layout_.passes[pass_];
            if (inRow_ == 0) {
                const uint8_t filter = in.u8();
                if (filter > kMaxFilterType) {
                    badFilter_ = filter;
                    return false;
                }
                inRow_ = 1;
            }
            inRow_ += in.skip(pass.rowBytes - inRow_);
            if (inRow_ == pass.rowBytes) {
                inRow_ = 0;
                if (++row_ == pass.rows) {
                    row_ = 0;
                    ++pass_;
                }
            }
        }
        return true;
    }

    // Takes the next inflated bytes; raises on a bad filter byte or bytes beyond the last row.
    void Take(std::span<const uint8_t> out) {
        if (!Follow(out)) FailFollowing();
    }

    // The fault Follow stopped at.
    [[noreturn]] void FailFollowing() const {
        if (pass_ == layout_.count) {
            Fail("image data longer than the header promises (more than " +
                 std::to_string(layout_.totalBytes) + " bytes)");
        }
        Fail("filter type " + std::to_string(badFilter_) + " at " + Where(), IntactRows());
    }

    bool Complete() const { return pass_ == layout_.count; }
    uint64_t TotalBytes() const { return layout_.totalBytes; }

    // "row 412 of 600", or for an interlaced picture "pass 3 of 7, row 10 of 75": the row the
    // next byte belongs to.
    std::string Where() const {
        if (Complete()) return "the end of the last row";
        std::string rows =
            "row " + std::to_string(row_ + 1) + " of " + std::to_string(layout_.passes[pass_].rows);
        if (!interlaced_) return rows;
        return "pass " + std::to_string(pass_ + 1) + " of " + std::to_string(layout_.count) + ", " +
               rows;
    }

    // The whole rows out before the damage, where that is a part of the picture: a plain
    // picture's top rows. Damage found once every row is out (a wrong Adler-32) could be in any
    // of them: then nothing is known to be intact, and nothing is said.
    std::optional<IntactPart> IntactRows() const {
        if (interlaced_ || Complete()) return std::nullopt;
        return IntactPart{row_, layout_.passes[0].rows, IntactPart::Unit::kRows};
    }

private:
    Layout layout_;
    bool interlaced_;
    int pass_ = 0;
    uint64_t row_ = 0;
    uint64_t inRow_ = 0;
    uint8_t badFilter_ = 0;
};

// The inflaters and their scratch buffer, kept by each thread for the files after the one it
// checks: a small file then costs neither zlib's set-up nor a fresh scratch buffer (which nothing
// needs filled: only what an inflate writes is read).
struct Inflater {
    Inflater() {
        stream.zalloc = nullptr;
        stream.zfree = nullptr;
        stream.opaque = nullptr;
        if (inflateInit(&stream) != Z_OK) throw EOutOfMemory(msg::kOutOfMemory);
    }
    ~Inflater() { inflateEnd(&stream); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    z_stream stream{};
    FastInflater fast;
    std::vector<std::span<const uint8_t>> parts;  // the IDAT data not inflated yet
    std::unique_ptr<uint8_t[]> scratch = std::make_unique_for_overwrite<uint8_t[]>(kScratchSize);
};

// The fast inflater's output, followed through the rows and summed as zlib's check would.
class FastRows final : public InflateSink {
public:
    explicit FastRows(const Header& h) : rows(h) {}
    bool Take(std::span<const uint8_t> out) override {
        if (!rows.Follow(out)) return false;
        adler = Adler32(adler, out);
        return true;
    }
    RowTracker rows;
    uint32_t adler = 1;
};

// The image data, inflated chunk by chunk into the scratch buffer. The IDAT chunks of a run are
// first gathered and given whole to the fast inflater, when the run ends or when the walk over the
// chunks is about to name a fault of its own (the image data before it come first); when the
// fast inflater declines, zlib inflates the same chunks one by one, as it does every chunk after,
// and its verdict, in its own words, is the check's.
class ImageData {
public:
    // Without `fastInflate` zlib inflates every chunk as it comes.
    ImageData(const Header& h, bool fastInflate) : header_(h), rows_(h), gathering_(fastInflate) {
        thread_local std::unique_ptr<Inflater> kept;
        // The thread's own inflater, unless a check further out on this thread holds it.
        if (kept == nullptr) kept = std::make_unique<Inflater>();
        if (!keptInUse_) {
            inflater_ = kept.get();
            keptInUse_ = true;
        } else {
            own_ = std::make_unique<Inflater>();
            inflater_ = own_.get();
        }
        inflater_->parts.clear();
        stream_ = &inflater_->stream;
        if (!gathering_) StartZlib();
    }
    ~ImageData() {
        if (own_ == nullptr) keptInUse_ = false;
    }
    ImageData(const ImageData&) = delete;
    ImageData& operator=(const ImageData&) = delete;

    bool Ended() {
        Settle();
        return ended_;
    }

    // Takes the data of one IDAT chunk.
    void Feed(std::span<const uint8_t> data) {
        if (gathering_) {
            inflater_->parts.push_back(data);
            return;
        }
        Inflate(data);
    }

    // Inflates what has been gathered: the fast inflater's verdict when it has one, else zlib's.
    void Settle() {
        if (!gathering_) return;
        gathering_ = false;
        FastRows fast(header_);
        const std::span<uint8_t> scratch(inflater_->scratch.get(), kScratchSize);
        const FastInflater::Whole whole =
            inflater_->fast.Inflate(inflater_->parts, scratch, fast, fast.rows.TotalBytes());
        if (whole.whole && whole.adler == fast.adler && fast.rows.Complete()) {
            rows_ = fast.rows;
            ended_ = true;
            return;
        }
        StartZlib();
        for (const auto part : inflater_->parts) Inflate(part);
    }

    // zlib's inflate of the data of one IDAT chunk.
    void Inflate(std::span<const uint8_t> data) {
        if (ended_) Fail("IDAT after the end of the zlib stream");
        // zlib's API takes a non-const pointer; it never writes through next_in. A chunk is at
        // most 2^31 - 1 bytes long, which uInt holds.
        stream_->next_in = const_cast<Bytef*>(data.data());
        stream_->avail_in = static_cast<uInt>(data.size());
        auto consumed = [&] { return data.first(data.size() - stream_->avail_in); };
        for (;;) {
            stream_->next_out = inflater_->scratch.get();
            stream_->avail_out = static_cast<uInt>(kScratchSize);
            const int code = inflate(stream_, Z_NO_FLUSH);
            const std::span<const uint8_t> out(inflater_->scratch.get(),
                                               kScratchSize - stream_->avail_out);
            rows_.Take(out);
            adler_ = Adler32(adler_, out);
            if (code == Z_STREAM_END) {
                ended_ = true;
                // A wrong Adler-32 fails where, and in the words that, zlib's own check would.
                KeepLastConsumed(consumed());
                if (lastConsumed_ != adler_) {
                    Fail("zlib: incorrect data check (at " + rows_.Where() + ")",
                         rows_.IntactRows());
                }
                if (!rows_.Complete()) {
                    Fail("IDAT data end before the last row (" + rows_.Where() + ")",
                         rows_.IntactRows());
                }
                if (stream_->avail_in > 0) Fail("IDAT data after the end of the zlib stream");
                return;
            }
            if (code == Z_BUF_ERROR) {  // nothing more without more input
                KeepLastConsumed(consumed());
                return;
            }
            if (code == Z_OK) {
                // A full scratch buffer may leave output inside zlib; go on until it is out.
                if (stream_->avail_in == 0 && stream_->avail_out != 0) {
                    KeepLastConsumed(consumed());
                    return;
                }
                continue;
            }
            if (code == Z_MEM_ERROR) throw EOutOfMemory(msg::kOutOfMemory);
            Fail(std::string("zlib: ") + (stream_->msg != nullptr ? stream_->msg : "error") +
                     " (at " + rows_.Where() + ")",
                 rows_.IntactRows());
        }
    }

    // The image data has ended without the end of its zlib stream.
    [[noreturn]] void FailUnended() {
        Settle();
        if (!rows_.Complete()) {
            Fail("IDAT data end before the last row (" + rows_.Where() + ")", rows_.IntactRows());
        }
        Fail("zlib stream does not end after the last row (no final block or Adler-32)");
    }

private:
    void StartZlib() {
        // A stream left in any state, an error included, starts again as a fresh one would.
        if (inflateReset(stream_) != Z_OK) throw EOutOfMemory(msg::kOutOfMemory);
        // zlib still reads the Adler-32 at the end of the stream but leaves its check to Inflate.
        [[maybe_unused]] const int validate = inflateValidate(stream_, 0);
        assert(validate == Z_OK);
    }

    // zlib consumes the stream exactly to the end of its Adler-32, whose bytes may lie in the
    // IDAT chunks before the last: the last four bytes consumed, big-endian, are kept across them.
    void KeepLastConsumed(std::span<const uint8_t> consumed) {
        ByteReader in(consumed);
        in.skip(consumed.size() > 4 ? consumed.size() - 4 : 0);
        while (in.remaining() > 0) lastConsumed_ = (lastConsumed_ << 8) | in.u8();
    }

    static thread_local bool keptInUse_;
    Header header_;
    std::unique_ptr<Inflater> own_;
    Inflater* inflater_ = nullptr;
    z_stream* stream_ = nullptr;
    RowTracker rows_;
    uint32_t adler_ = 1;  // of the bytes inflated so far
    uint32_t lastConsumed_ = 0;
    bool ended_ = false;
    bool gathering_;
};

thread_local bool ImageData::keptInUse_ = false;

// A fault the walk over the chunks finds comes after whatever the image data before it hold.
[[noreturn]] void FailAfter(ImageData* image, const std::string& what) {
    if (image != nullptr) image->Settle();
    Fail(what);
}

// ---- The rows, for a picture of the file ----

constexpr uint32_t kTRNS = ChunkType("tRNS");

// Unfilters the rows the image data inflate to and hands them to a sink as 8-bit samples. Holds
// the row being filled and the one above it.
class RowUnfilter {
public:
    RowUnfilter(const Header& h, std::span<const uint8_t> palette, std::span<const uint8_t> alpha,
                RowSink& sink)
        : h_(h), layout_(PlanRows(h)), palette_(palette), alpha_(alpha), sink_(sink) {
        const uint64_t bits = uint64_t{h.bitDepth} * SamplesPerPixel(h.colourType);
        filterStep_ = static_cast<size_t>(std::max<uint64_t>(1, bits / 8));
        // The widest pass is the first of a plain picture, and never wider than it when
        // interlaced.
        const size_t widest = static_cast<size_t>(1 + (uint64_t{h.width} * bits + 7) / 8);
        row_.resize(widest);
        above_.resize(widest);
        channels_ =
            h.colourType == kIndexed ? (alpha.empty() ? 3 : 4) : SamplesPerPixel(h.colourType);
        samples_.resize(static_cast<size_t>(h.width) * static_cast<size_t>(channels_));
    }

    // Takes the next inflated bytes; false once every row is out.
    void Take(std::span<const uint8_t> out) {
        ByteReader in(out);
        while (in.remaining() > 0 && pass_ < layout_.count) {
            const Pass& pass = layout_.passes[pass_];
            const auto part = in.readUpTo(static_cast<size_t>(pass.rowBytes) - filled_);
            std::memcpy(row_.data() + filled_, part.data(), part.size());
            filled_ += part.size();
            if (filled_ < pass.rowBytes) return;
            filled_ = 0;
            Unfilter(static_cast<size_t>(pass.rowBytes));
            Hand(static_cast<size_t>(pass.rowBytes));
            std::swap(row_, above_);
            if (++rowInPass_ == pass.rows) {
                rowInPass_ = 0;
                ++pass_;
                std::fill(above_.begin(), above_.end(), 0);
            }
        }
    }

    bool Complete() const { return pass_ == layout_.count; }

    // The rows out, of a plain picture; an interlaced one that stops short is damaged all over.
    IntactPart RowsOut() const {
        return {h_.interlaced ? 0 : rowInPass_, h_.height, IntactPart::Unit::kRows};
    }

private:
    static uint8_t Paeth(int a, int b, int c) {
        const int p = a + b - c;
        const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
    }

    // The row's bytes after its filter byte, with the filter undone against the row above.
    void Unfilter(size_t rowBytes) {
        uint8_t* cur = row_.data() + 1;
        const uint8_t* up = above_.data() + 1;
        const size_t n = rowBytes - 1;
        const size_t bpp = filterStep_;
        switch (row_[0]) {
            case 1:
                for (size_t i = bpp; i < n; ++i)
                    cur[i] = static_cast<uint8_t>(cur[i] + cur[i - bpp]);
                break;
            case 2:
                for (size_t i = 0; i < n; ++i) cur[i] = static_cast<uint8_t>(cur[i] + up[i]);
                break;
            case 3:
                for (size_t i = 0; i < n; ++i) {
                    const unsigned left = i >= bpp ? cur[i - bpp] : 0;
                    cur[i] = static_cast<uint8_t>(cur[i] + (left + up[i]) / 2);
                }
                break;
            case 4:
                for (size_t i = 0; i < n; ++i) {
                    const int left = i >= bpp ? cur[i - bpp] : 0;
                    const int corner = i >= bpp ? up[i - bpp] : 0;
                    cur[i] = static_cast<uint8_t>(cur[i] + Paeth(left, up[i], corner));
                }
                break;
            default:
                break;  // 0, and what the check fails: the bytes as they are
        }
    }

    // The sample at `index` of the row, as 8 bits (the high byte of 16, low depths scaled up).
    uint8_t Sample(const uint8_t* bytes, uint64_t index) const {
        const unsigned depth = h_.bitDepth;
        if (depth == 8) return bytes[index];
        if (depth == 16) return bytes[2 * index];
        const uint64_t bit = index * depth;
        const unsigned value = (bytes[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
        return static_cast<uint8_t>(value * 255 / ((1u << depth) - 1));
    }

    uint8_t Index(const uint8_t* bytes, uint64_t index) const {
        const unsigned depth = h_.bitDepth;
        if (depth == 8) return bytes[index];
        const uint64_t bit = index * depth;
        return static_cast<uint8_t>((bytes[bit / 8] >> (8 - depth - bit % 8)) &
                                    ((1u << depth) - 1));
    }

    void Hand(size_t rowBytes) {
        constexpr int kX0[] = {0, 4, 0, 2, 0, 1, 0}, kDx[] = {8, 8, 4, 4, 2, 2, 1};
        constexpr int kY0[] = {0, 0, 4, 0, 2, 0, 1}, kDy[] = {8, 8, 8, 4, 4, 2, 2};
        // The pass's place among Adam7's seven (empty passes are not in the layout).
        int adam = 0;
        uint32_t x0 = 0, dx = 1;
        uint64_t y = rowInPass_;
        if (h_.interlaced) {
            for (int p = 0, seen = -1; p < 7; ++p) {
                const bool any = h_.width > uint32_t(kX0[p]) && h_.height > uint32_t(kY0[p]);
                if (any && ++seen == pass_) {
                    adam = p;
                    break;
                }
            }
            x0 = static_cast<uint32_t>(kX0[adam]);
            dx = static_cast<uint32_t>(kDx[adam]);
            y = static_cast<uint64_t>(kY0[adam]) + rowInPass_ * static_cast<uint64_t>(kDy[adam]);
        }
        const uint64_t bits = uint64_t{h_.bitDepth} * SamplesPerPixel(h_.colourType);
        const uint64_t pixels = bits == 0 ? 0 : (rowBytes - 1) * 8 / bits;
        const uint8_t* bytes = row_.data() + 1;
        const size_t channels = static_cast<size_t>(channels_);
        const size_t samplesPerPixel = static_cast<size_t>(SamplesPerPixel(h_.colourType));
        const uint64_t count = std::min<uint64_t>(pixels, samples_.size() / channels);
        if (h_.bitDepth == 8 && h_.colourType != kIndexed) {
            // The unfiltered bytes are the samples.
            sink_.Pixels(static_cast<uint32_t>(y), x0, dx, channels_,
                         std::span<const uint8_t>(bytes, static_cast<size_t>(count) * channels));
            return;
        }
        for (uint64_t i = 0; i < count; ++i) {
            uint8_t* out = samples_.data() + i * channels;
            if (h_.colourType == kIndexed) {
                const size_t index = Index(bytes, i);
                for (size_t c = 0; c < 3; ++c) {
                    out[c] = 3 * index + c < palette_.size() ? palette_[3 * index + c] : 0;
                }
                if (channels == 4) out[3] = index < alpha_.size() ? alpha_[index] : 255;
                continue;
            }
            for (size_t c = 0; c < samplesPerPixel; ++c)
                out[c] = Sample(bytes, i * samplesPerPixel + c);
        }
        sink_.Pixels(
            static_cast<uint32_t>(y), x0, dx, channels_,
            std::span<const uint8_t>(samples_).first(static_cast<size_t>(count) * channels));
    }

    Header h_;
    Layout layout_;
    std::span<const uint8_t> palette_;
    std::span<const uint8_t> alpha_;
    RowSink& sink_;
    size_t filterStep_ = 1;
    int channels_ = 3;
    std::vector<uint8_t> row_, above_, samples_;
    size_t filled_ = 0;
    int pass_ = 0;
    uint64_t rowInPass_ = 0;
};

// Inflates the image data chunk by chunk into the unfilter; stops at the first zlib error.
DecodedRows DecodeImageRows(std::span<const uint8_t> file, RowSink& sink,
                            const FormatSettings& settings) {
    DecodedRows decoded;
    ByteReader in(file);
    if (!StartsWith(file, kSignature)) return decoded;
    in.skip(sizeof kSignature);
    std::optional<Header> header;
    std::span<const uint8_t> palette, alpha;
    std::unique_ptr<RowUnfilter> rows;
    z_stream stream{};
    bool inflating = false;
    bool ended = false;
    std::vector<uint8_t> scratch;
    struct InflateEnd {
        z_stream* stream;
        bool* inflating;
        ~InflateEnd() {
            if (*inflating) inflateEnd(stream);
        }
    } inflateEndGuard{&stream, &inflating};
    while (!ended && in.remaining() >= 8) {
        const uint32_t length = in.u32be();
        const uint32_t type = ByteReader::LoadU32be(in.readExact(4));
        // What the file holds of a chunk cut short.
        const auto data = in.readUpTo(std::min<uint64_t>(length, kMaxChunkLength));
        in.skip(4);  // the CRC, which the check looks at
        if (!header) {
            if (type != kIHDR) return decoded;
            header = ReadHeader(data);
            const uint64_t bytesPerPixel = std::max<uint64_t>(
                1, uint64_t{header->bitDepth} * SamplesPerPixel(header->colourType) / 8);
            if (!RowDecodeFits(settings, header->width, header->height, bytesPerPixel + 4)) {
                return decoded;
            }
            continue;
        }
        if (type == kPLTE && !rows) palette = data;
        if (type == kTRNS && !rows && header->colourType == kIndexed) alpha = data;
        if (type == kIEND) break;
        if (type != kIDAT) continue;
        if (!rows) {
            if (header->colourType == kIndexed && palette.empty()) return decoded;
            if (!sink.Begin(header->width, header->height)) return decoded;
            decoded.began = true;
            rows = std::make_unique<RowUnfilter>(*header, palette, alpha, sink);
            if (inflateInit(&stream) != Z_OK) break;
            inflating = true;
            // The check looks at the Adler-32; the rows need none of it.
            inflateValidate(&stream, 0);
            scratch.resize(kScratchSize);
        }
        stream.next_in = const_cast<Bytef*>(data.data());
        stream.avail_in = static_cast<uInt>(data.size());
        for (;;) {
            stream.next_out = scratch.data();
            stream.avail_out = static_cast<uInt>(scratch.size());
            const int code = inflate(&stream, Z_NO_FLUSH);
            rows->Take(std::span<const uint8_t>(scratch).first(scratch.size() - stream.avail_out));
            if (code == Z_STREAM_END || rows->Complete()) {
                ended = true;
                break;
            }
            if (code != Z_OK) {
                ended = code != Z_BUF_ERROR;
                break;
            }
            if (stream.avail_in == 0 && stream.avail_out != 0) break;
        }
    }
    if (rows && !rows->Complete()) decoded.damage = rows->RowsOut();
    return decoded;
}

}  // namespace

void TPngReader::LoadFromBytes(std::span<const uint8_t> file) { Check(file, true); }

void TPngReader::LoadFromBytesWithZlibOnly(std::span<const uint8_t> file) { Check(file, false); }

void TPngReader::Check(std::span<const uint8_t> file, bool fastInflate) {
    ByteReader in(file);
    if (!StartsWith(file, kSignature)) Fail("no PNG signature");
    in.skip(sizeof kSignature);

    std::optional<Header> header;
    std::unique_ptr<ImageData> image;
    bool palette = false;
    bool idatRunOver = false;  // a chunk other than IDAT followed the IDAT chunks
    for (;;) {
        const size_t at = in.position();
        // The file ends before IEND: a cut file, even when its image data is whole (a cut IDAT
        // chunk may still hold the end of it).
        auto endsEarly = [&](const std::string& where) {
            if (image && !image->Ended()) image->FailUnended();
            FailAfter(image.get(), "file ends " + where + ", at byte " + std::to_string(at) +
                                       (image ? " after the image data" : ""));
        };
        if (in.remaining() < 8) endsEarly("before IEND");
        const uint32_t length = in.u32be();
        const auto typeBytes = in.readExact(4);
        const uint32_t type = ByteReader::LoadU32be(typeBytes);
        if (!ValidChunkType(type)) {
            FailAfter(image.get(), "chunk at byte " + std::to_string(at) + " has no valid type (" +
                                       ChunkName(type) + ")");
        }
        if (length > kMaxChunkLength) {
            FailAfter(image.get(), "chunk " + ChunkName(type) + " at byte " + std::to_string(at) +
                                       " declares a length of " + std::to_string(length));
        }
        if (in.remaining() < uint64_t{length} + 4) {
            // What the file holds of a cut IDAT chunk still shows how far the rows reach.
            if (type == kIDAT && header && !(image && image->Ended()) && !idatRunOver) {
                if (header->colourType == kIndexed && !palette)
                    FailAfter(image.get(), "PLTE missing before IDAT");
                if (!image) image = std::make_unique<ImageData>(*header, fastInflate);
                image->Feed(in.readUpTo(length));
            }
            endsEarly("inside chunk " + ChunkName(type));
        }
        const auto data = in.readExact(length);
        const uint32_t crc = in.u32be();
        if (crc != Crc32(Crc32(0, typeBytes), data)) {
            FailAfter(image.get(),
                      "CRC error in chunk " + ChunkName(type) + " at byte " + std::to_string(at));
        }

        if (!header) {
            if (type != kIHDR)
                FailAfter(image.get(), "first chunk is " + ChunkName(type) + ", not IHDR");
            header = ReadHeader(data);
            SetSize(kPng, header->width, header->height);
            continue;
        }
        if (type == kIHDR) FailAfter(image.get(), "a second IHDR at byte " + std::to_string(at));
        if (type == kIDAT) {
            if (idatRunOver)
                FailAfter(image.get(),
                          "IDAT at byte " + std::to_string(at) + " after other chunks");
            if (header->colourType == kIndexed && !palette)
                FailAfter(image.get(), "PLTE missing before IDAT");
            if (!image) image = std::make_unique<ImageData>(*header, fastInflate);
            image->Feed(data);
            continue;
        }
        if (image && !idatRunOver) {
            image->Settle();
            idatRunOver = true;
        }
        if (type == kIEND) {
            if (!image) FailAfter(image.get(), "no IDAT before IEND");
            if (!image->Ended()) image->FailUnended();
            if (length != 0) FailAfter(image.get(), "IEND is not empty");
            return;  // what follows IEND is not part of the picture
        }
        if (type == kPLTE) {
            if (palette) FailAfter(image.get(), "a second PLTE at byte " + std::to_string(at));
            if (image) FailAfter(image.get(), "PLTE after IDAT");
            if (header->colourType == kGray || header->colourType == kGrayAlpha) {
                FailAfter(image.get(), "PLTE in a grayscale picture");
            }
            if (length == 0 || length % 3 != 0 || length / 3 > 256 ||
                (header->colourType == kIndexed && length / 3 > (1u << header->bitDepth))) {
                FailAfter(image.get(), "PLTE of " + std::to_string(length) + " bytes");
            }
            palette = true;
            continue;
        }
        if (IsCritical(type)) {
            FailAfter(image.get(), "unknown critical chunk " + ChunkName(type) + " at byte " +
                                       std::to_string(at));
        }
        // Ancillary chunks are checked for their CRC and skipped.
    }
}

bool SniffPng(std::span<const uint8_t> file) { return StartsWith(file, kSignature); }

DecodedRows DecodePngRows(std::span<const uint8_t> file, RowSink& sink,
                          const FormatSettings& settings) {
    try {
        return DecodeImageRows(file, sink, settings);
    } catch (const EVelbrinError&) {
        // A header that does not read: no picture.
        return {};
    }
}

std::unique_ptr<TGraphic> CreatePngReader(const FormatSettings& settings) {
    return std::make_unique<TPngReader>(settings);
}

}  // namespace velbrin
