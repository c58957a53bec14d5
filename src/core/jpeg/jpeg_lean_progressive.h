#pragma once
// The lean pass for progressive JPEGs. Their bottom rows take their coefficients from every scan,
// each scan covering the whole picture, so libjpeg keeps every coefficient of the picture until
// the last scan. This pass reads every scan too, but keeps, for the blocks above the inspected
// rows, only what the later scans need to be read: per AC coefficient whether it is already
// non-zero (one bit; the refinement scans send a correction bit for each non-zero coefficient
// and count their zero runs over the zero ones). A first DC scan needs only its predictors, and a
// DC refinement one bit a block. The blocks of the inspected MCU rows, and of the one above them,
// are kept whole; they are written out as a small sequential JPEG (the hand-over) for libjpeg to
// decode, whose bottom rows are the original's pixel for pixel.
//
// It takes only what it can vouch for: Huffman coding, 8-bit samples, the usual sampling
// factors, every scan's parameters valid, a progression libjpeg would not warn about, every
// coefficient of every component complete by the end (so that libjpeg's block smoothing leaves
// the pixels alone), every symbol a valid code, every restart marker in place, each scan's data
// ending exactly at a marker, only Huffman tables, restart intervals and comments between the
// scans, and the end-of-image marker after the last. Anything else declines, and libjpeg's own
// decode judges the file, with its own warnings and errors.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velbrin::jpeglean {

// Builds into `handOver` (its old content replaced, its capacity reused) a sequential JPEG whose
// bottom `rowsFromBottom` rows decode as those of the progressive `jpeg`, with the same header
// but for the frame type and height, the restart interval and the Huffman tables. Returns false,
// with `handOver` in no particular state, when the lean pass declines the file, among them a
// picture whose coefficients libjpeg could not hold under `maxMemoryToUse` (libjpeg's cap for
// its own decode; 0 for none), so that the memory error stays libjpeg's. `rowsFromBottom` is at
// least 1.
bool BuildProgressiveBottomHandOver(std::span<const uint8_t> jpeg, size_t rowsFromBottom,
                                    long maxMemoryToUse, std::vector<uint8_t>& handOver);

}  // namespace velbrin::jpeglean
