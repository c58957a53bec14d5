// The PNG check's fast inflater: every kind of stream zlib writes inflates whole, to zlib's bytes,
// however it is split; whatever zlib would not take whole, or might judge otherwise, declines.

#include "formats/fast_inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "base/checksums.h"

namespace velbrin {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies each piece it is handed, so that the whole output can be compared after the run.
// Returning true lets the inflater go on; the sink in the last test returns false instead.
class Collect final : public InflateSink {
public:
    bool Take(std::span<const uint8_t> out) override {
        bytes.insert(bytes.end(), out.begin(), out.end());
        return true;
    }
    Bytes bytes;
};

struct Outcome {
    bool whole = false;
    uint32_t adler = 0;
    Bytes bytes;
};

// The stream in parts of `step` bytes (0: one part), with literals paired or not.
Outcome FastRun(const Bytes& stream, size_t step = 0, bool pairs = true) {
    std::vector<std::span<const uint8_t>> parts;
    const std::span<const uint8_t> all(stream);
    // A step longer than the stream makes the loop below run once and yield one part; a step of 0
    // would never advance. An empty stream yields no parts at all.
    if (step == 0) step = stream.size() + 1;
    for (size_t at = 0; at < stream.size(); at += step) {
        // The last part is whatever is left: 20 bytes in steps of 7 give 7, 7 and 6.
        parts.push_back(all.subspan(at, std::min(step, stream.size() - at)));
    }
    auto inflater = std::make_unique<FastInflater>();
    Bytes scratch(FastInflater::kMinScratch);
    Collect sink;
    const FastInflater::Whole whole =
        inflater->Inflate(parts, scratch, sink, pairs ? FastInflater::kPairLiteralsFrom : 0);
    return {whole.whole, whole.adler, sink.bytes};
}

// Positive window bits ask zlib for its own wrapper, so the stream has a header in front and an
// Adler-32 of the raw bytes at the end.
Bytes Compress(const Bytes& raw, int level, int strategy, int windowBits = 15) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, windowBits, 8, strategy), Z_OK);
    // With deflateBound bytes of room, a single deflate call with Z_FINISH can complete the
    // stream, so no loop is needed.
    Bytes out(deflateBound(&stream, raw.size()));
    stream.next_in = const_cast<Bytef*>(raw.data());
    stream.avail_in = static_cast<uInt>(raw.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // avail_out is now the room left unused, and cutting it off leaves exactly the stream. A
    // leftover tail would count as extra bytes, which the inflater must decline.
    out.erase(out.end() - static_cast<ptrdiff_t>(stream.avail_out), out.end());
    deflateEnd(&stream);
    return out;
}

// Rows of a picture: smooth runs, noise and repeats, some far apart.
Bytes Picture(size_t size) {
    Bytes raw(size);
    uint32_t noise = 12345;
    for (size_t i = 0; i < size; ++i) {
        noise = noise * 1103515245 + 12345;
        const size_t phase = (i / 5000) % 4;
        // Phases last 5000 bytes each. The last one first starts at 15000, so its index never
        // falls below zero. That index stays the same for 300 bytes in a row: i from 15000 to
        // 15299 copies raw[11000], which makes runs of one value.
        raw[i] = phase == 0   ? static_cast<uint8_t>(i / 7)
                 : phase == 1 ? static_cast<uint8_t>(noise >> 24)
                 : phase == 2 ? static_cast<uint8_t>((noise >> 28) + i % 3)
                              : raw[i - 4000 - (i % 300)];
    }
    return raw;
}

TEST(FastInflateTest, EveryKindOfStreamInflatesWholeToZlibsBytes) {
    // Larger than the 32 KB window, and than the 65535 bytes one stored block can hold, so even
    // level 0 has to write several blocks.
    const Bytes raw = Picture(700000);
    struct Kind {
        const char* name;
        int level, strategy, windowBits;
    };
    const Kind kinds[] = {
        {"stored", 0, Z_DEFAULT_STRATEGY, 15},
        {"fastest", 1, Z_DEFAULT_STRATEGY, 15},
        {"default", 6, Z_DEFAULT_STRATEGY, 15},
        {"best", 9, Z_DEFAULT_STRATEGY, 15},
        {"fixed", 6, Z_FIXED, 15},
        {"huffman", 6, Z_HUFFMAN_ONLY, 15},
        {"rle", 6, Z_RLE, 15},
        {"small window", 9, Z_DEFAULT_STRATEGY, 9},
    };
    for (const Kind& kind : kinds) {
        const Bytes stream = Compress(raw, kind.level, kind.strategy, kind.windowBits);
        // Steps of 1 and 7 make codes and header fields straddle parts. Only the step of 8192
        // turns literal pairing off, so each kind of stream runs both with and without it.
        for (const size_t step : {size_t{0}, size_t{1}, size_t{7}, size_t{8192}}) {
            const Outcome o = FastRun(stream, step, step != 8192);
            EXPECT_TRUE(o.whole) << kind.name << " in parts of " << step;
            EXPECT_TRUE(o.bytes == raw) << kind.name << " in parts of " << step;
            // 1 is the starting value of Adler-32, so this is the checksum of the whole output.
            EXPECT_EQ(o.adler, Adler32(1, raw)) << kind.name;
        }
    }
}

TEST(FastInflateTest, EmptyAndTinyStreams) {
    // Even the empty input compresses to a header, a block and a checksum. The 300 equal bytes are
    // more than one match can cover, as deflate's longest is 258.
    for (const Bytes& raw : {Bytes{}, Bytes{0}, Bytes{1, 2, 3}, Bytes(300, 9)}) {
        for (const int level : {0, 6}) {
            const Outcome o = FastRun(Compress(raw, level, Z_DEFAULT_STRATEGY));
            EXPECT_TRUE(o.whole) << raw.size();
            EXPECT_TRUE(o.bytes == raw) << raw.size();
        }
    }
}

TEST(FastInflateTest, CutOrLongerStreamsDecline) {
    const Bytes stream = Compress(Picture(20000), 6, Z_DEFAULT_STRATEGY);
    // The longest cut lacks only the last checksum byte: all the data is there, yet the stream
    // must still decline.
    for (size_t length = 0; length < stream.size(); ++length) {
        const Bytes cut(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(length));
        EXPECT_FALSE(FastRun(cut).whole) << length;
        EXPECT_FALSE(FastRun(cut, 100).whole) << length;
    }
    Bytes longer = stream;
    longer.push_back(0);
    EXPECT_FALSE(FastRun(longer).whole);
    // In steps of 1 the extra byte is a part of its own, after a stream that is already complete.
    EXPECT_FALSE(FastRun(longer, 1).whole);
}

TEST(FastInflateTest, ASinkThatStopsDeclines) {
    class Stop final : public InflateSink {
    public:
        bool Take(std::span<const uint8_t>) override { return false; }
    };
    // The stream itself is valid, so only the sink's refusal can make the result not whole.
    const Bytes stream = Compress(Picture(1000), 6, Z_DEFAULT_STRATEGY);
    const std::span<const uint8_t> parts[] = {stream};
    auto inflater = std::make_unique<FastInflater>();
    Bytes scratch(FastInflater::kMinScratch);
    Stop stop;
    EXPECT_FALSE(inflater->Inflate(parts, scratch, stop, 0).whole);
}

}  // namespace
}  // namespace velbrin
