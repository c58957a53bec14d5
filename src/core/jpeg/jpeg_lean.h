#pragma once
// The lean pass of the JPEG completeness test. A baseline picture's inspected rows sit at its
// bottom, but their DC coefficients depend on every block before them, so every Huffman symbol
// of the scan has to be decoded. The lean pass does that without storing a single coefficient:
// it keeps the DC predictors and its place in the bits, and makes a small JPEG of the bottom MCU
// rows (the hand-over) for libjpeg to decode, whose bottom rows are the original's pixel for
// pixel.
//
// A file without an end-of-image marker in its last 4 KiB (cut short, as a rule) is left to
// libjpeg at once. It takes only what it can vouch for: one sequential Huffman-coded scan of 8-bit
// samples, every component in it, the usual sampling factors, every symbol a valid code, every
// restart marker in place, and the scan's data ending exactly at a marker. Anything else (a bad
// code, data running out, a marker where data should be, bytes before the next marker, a DNL
// marker, arithmetic coding, progressive or multi-scan files, unusual sampling, tables that libjpeg
// would refuse) makes it decline, and the file goes down libjpeg's own road, so that every
// warning and error stays libjpeg's.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velbrin::jpeglean {

// Builds into `handOver` (its old content replaced, its capacity reused) a JPEG whose bottom
// `rowsFromBottom` rows decode as those of `jpeg`, with the same header (but for the frame
// height, the restart interval and the DC tables) and everything after the scan copied as it
// is, so that libjpeg meets the same trailing markers. Returns false, with `handOver` in no
// particular state, when the lean pass declines the file. `rowsFromBottom` is at least 1.
bool BuildBottomHandOver(std::span<const uint8_t> jpeg, size_t rowsFromBottom,
                         std::vector<uint8_t>& handOver);

}  // namespace velbrin::jpeglean
