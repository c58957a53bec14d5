/*
 * Hands a plan's item, or content already in memory, to the core's file tests and returns their
 * verdict unchanged.
 */
#include "scan/item_verdict.h"

namespace velbrin::scan {

Verdict TestItem(const ScanItem& item, const TestSettings& settings) {
    return TestFile(item.listed, item.path, settings);
}

Verdict TestContent(const std::string& listed, std::span<const uint8_t> content,
                    const TestSettings& settings) {
    return TestFileContent(listed, content, settings);
}

}  // namespace velbrin::scan
