#pragma once
// The common body of the fuzz targets of the readers that decode within the scan's budget (JPEG
// XL, JPEG 2000): every input ends in a verdict, a picture within the pixel cap or one of the
// program's own errors, with the decode budget given back either way; a file that passes has the
// reader's signature and passes with junk after it, at the same size.

#include <memory>
#include <span>
#include <vector>

#include "base/errors.h"
#include "formats/decode_budget.h"
#include "formats/format_settings.h"
#include "fuzz_target.h"

namespace velbrin::fuzz {

inline constexpr uint64_t kBudgetedReaderCap = uint64_t{1} << 20;  // a megapixel: quick decodes

template <typename Reader>
bool LoadsWithinBudget(std::span<const uint8_t> file, int* width, int* height) {
    FormatSettings settings;
    settings.maxPixels = kBudgetedReaderCap;
    settings.budget = std::make_shared<DecodeBudget>(uint64_t{256} << 20);
    Reader reader(settings);
    bool loaded = true;
    try {
        reader.LoadFromBytes(file);
    } catch (const EVelbrinError&) {
        loaded = false;
    }
    FUZZ_CHECK(settings.budget->InUse() == 0);
    *width = reader.Width();
    *height = reader.Height();
    return loaded;
}

// One fuzz input; `sniff` is the reader's content sniffer.
template <typename Reader>
int CheckBudgetedReader(const uint8_t* data, size_t size, bool (*sniff)(std::span<const uint8_t>)) {
    const std::span<const uint8_t> file(data, size);
    int width = 0, height = 0;
    if (!LoadsWithinBudget<Reader>(file, &width, &height)) return 0;
    FUZZ_CHECK(sniff(file));
    FUZZ_CHECK(width >= 1 && height >= 1);
    FUZZ_CHECK(static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= kBudgetedReaderCap);
    std::vector<uint8_t> padded(file.begin(), file.end());
    padded.insert(padded.end(), {'j', 'u', 'n', 'k', 0, 0, 0, 0});
    int paddedWidth = 0, paddedHeight = 0;
    FUZZ_CHECK(LoadsWithinBudget<Reader>(padded, &paddedWidth, &paddedHeight));
    FUZZ_CHECK(paddedWidth == width && paddedHeight == height);
    return 0;
}

}  // namespace velbrin::fuzz
