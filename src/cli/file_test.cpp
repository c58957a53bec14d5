/*
 * Hands a scan item's listed name and path to TestFile.
 */
#include "file_test.h"

namespace velbrin::cli {

Verdict TestItem(const ScanItem& item, const TestSettings& settings) {
    return TestFile(item.listed, item.path, settings);
}

}  // namespace velbrin::cli
