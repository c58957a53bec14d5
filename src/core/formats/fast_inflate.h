#pragma once
// An inflater of zlib streams for the PNG check, faster than zlib's own on the data pictures
// compress to (two literals looked up at once, a 64-bit bit buffer), that decides only one thing:
// that zlib would inflate the same stream to the same bytes without a word of complaint. It
// declines everything else (any fault, and whatever zlib might judge in a way this code does not
// copy: incomplete codes, codes of one symbol, a stream cut short, bytes after its end); the PNG
// check then runs zlib over the same data for its verdict and its words. Its bit reader takes the
// stream's bytes through a pointer bounded by each part's end, outside the checked cursor.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace velbrin {

// Where the inflated bytes go, a few hundred kilobytes at a time, in order. False stops the
// inflate (the stream is then declined).
class InflateSink {
public:
    virtual bool Take(std::span<const uint8_t> out) = 0;

protected:
    ~InflateSink() = default;
};

class FastInflater {
public:
    // The bytes of the window and the slack the inner loop writes beyond a match.
    static constexpr size_t kWindow = size_t{32} << 10;
    static constexpr size_t kMinScratch = 4 * kWindow;

    // A stream that inflated whole: its final block ended, its Adler-32 followed and the parts
    // held nothing after that. `adler` is the Adler-32 the stream ends with (not checked here:
    // the sink saw every byte).
    struct Whole {
        bool whole = false;
        uint32_t adler = 0;
    };

    // Inflates the zlib stream that `parts` hold one after another (a PNG's IDAT chunks) through
    // `scratch` (at least kMinScratch bytes, its contents never read before written) into `sink`.
    // `expected`: the bytes the stream should give, which decides only whether the tables pair
    // literals (which costs more than a small picture's data take to decode).
    Whole Inflate(std::span<const std::span<const uint8_t>> parts, std::span<uint8_t> scratch,
                  InflateSink& sink, uint64_t expected);

    // From how many expected bytes on the tables pair literals.
    static constexpr uint64_t kPairLiteralsFrom = uint64_t{4} << 10;

    // Lookup tables: literal/length codes by their first kLitBits bits (one or two literals, a
    // length, the end of the block, or a link to a second-level table for longer codes), and
    // distance codes by their first kDistBits.
    static constexpr int kLitBits = 11;
    static constexpr int kDistBits = 8;
    // A complete code has at most half as many second-level tables as symbols, each of at most
    // 2^(15 - first-level bits) entries.
    static constexpr size_t kLitTableSize =
        (size_t{1} << kLitBits) + 143 * (size_t{1} << (15 - kLitBits));
    static constexpr size_t kDistTableSize =
        (size_t{1} << kDistBits) + 15 * (size_t{1} << (15 - kDistBits));

private:
    std::array<uint32_t, kLitTableSize> lit_{};
    std::array<uint32_t, kDistTableSize> dist_{};
};

}  // namespace velbrin
