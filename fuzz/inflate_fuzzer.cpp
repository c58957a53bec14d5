// The PNG check's fast inflater against zlib's inflate on any bytes: whenever the fast inflater
// takes a stream as whole, zlib inflates the same stream, split the same way, to the same bytes
// and ends it at the same byte, with the same Adler-32 and without an error.
//
// The first byte picks how the rest is split into parts, as IDAT chunks split a PNG's stream: its
// low 7 bits n, parts of n bytes (the last shorter; 0, one part), each followed by an empty part
// when the high bit is set; and, when n is odd, that the tables pair literals.

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "base/checksums.h"
#include "formats/fast_inflate.h"
#include "fuzz_target.h"

namespace {

// The most either inflate gives, as the rows of a PNG bound its stream.
constexpr size_t kMaxOut = size_t{1} << 20;

class Collect final : public velbrin::InflateSink {
public:
    bool Take(std::span<const uint8_t> out) override {
        if (out.size() > kMaxOut - bytes.size()) return false;
        bytes.insert(bytes.end(), out.begin(), out.end());
        return true;
    }
    std::vector<uint8_t> bytes;
};

struct ZlibOutcome {
    bool ended = false;  // Z_STREAM_END, with nothing of the parts left over
    std::vector<uint8_t> bytes;
    uint32_t lastFour = 0;  // the last four bytes consumed, big-endian
};

// zlib's inflate as the PNG check runs it: part by part, the Adler-32 read but left unchecked.
ZlibOutcome Zlib(std::span<const std::span<const uint8_t>> parts) {
    ZlibOutcome outcome;
    z_stream stream{};
    FUZZ_CHECK(inflateInit(&stream) == Z_OK);
    FUZZ_CHECK(inflateValidate(&stream, 0) == Z_OK);
    std::vector<uint8_t> scratch(size_t{64} << 10);
    bool stopped = false;
    for (size_t p = 0; p < parts.size() && !stopped; ++p) {
        const auto part = parts[p];
        stream.next_in = const_cast<Bytef*>(part.data());
        stream.avail_in = static_cast<uInt>(part.size());
        for (;;) {
            stream.next_out = scratch.data();
            stream.avail_out = static_cast<uInt>(scratch.size());
            const int code = inflate(&stream, Z_NO_FLUSH);
            const size_t made = scratch.size() - stream.avail_out;
            if (made > kMaxOut - outcome.bytes.size()) {
                stopped = true;
                break;
            }
            outcome.bytes.insert(outcome.bytes.end(), scratch.begin(),
                                 scratch.begin() + static_cast<ptrdiff_t>(made));
            for (const uint8_t* b = part.data(); b < stream.next_in; ++b) {
                outcome.lastFour = (outcome.lastFour << 8) | *b;
            }
            if (code == Z_STREAM_END) {
                // The PNG check fails any IDAT after the stream's end, even an empty one.
                outcome.ended = stream.avail_in == 0 && p + 1 == parts.size();
                stopped = true;
                break;
            }
            if (code == Z_BUF_ERROR) break;
            if (code != Z_OK) {
                stopped = true;
                break;
            }
            if (stream.avail_in == 0 && stream.avail_out != 0) break;
        }
    }
    inflateEnd(&stream);
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::span<const uint8_t> stream(data + 1, size - 1);
    const size_t n = data[0] & 0x7F;
    const size_t step = n == 0 ? stream.size() : n;
    std::vector<std::span<const uint8_t>> parts;
    for (size_t at = 0; at < stream.size(); at += step) {
        parts.push_back(stream.subspan(at, std::min(step, stream.size() - at)));
        if ((data[0] & 0x80) != 0) parts.push_back(stream.subspan(at, 0));
    }

    static auto inflater = std::make_unique<velbrin::FastInflater>();
    std::vector<uint8_t> scratch(velbrin::FastInflater::kMinScratch);
    Collect fast;
    const velbrin::FastInflater::Whole whole = inflater->Inflate(
        parts, scratch, fast, (n & 1) != 0 ? velbrin::FastInflater::kPairLiteralsFrom : 0);
    if (!whole.whole) return 0;
    const ZlibOutcome zlib = Zlib(parts);
    FUZZ_CHECK(zlib.ended);
    FUZZ_CHECK(zlib.bytes == fast.bytes);
    FUZZ_CHECK(zlib.lastFour == whole.adler);
    // zlib's own check of the sum agrees where the PNG check compares it.
    FUZZ_CHECK(
        (velbrin::Adler32(1, fast.bytes) == whole.adler) ==
        (adler32(1, fast.bytes.data(), static_cast<uInt>(fast.bytes.size())) == whole.adler));
    return 0;
}
