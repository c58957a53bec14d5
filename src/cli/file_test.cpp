#include "file_test.h"

#include <exception>

#include "jpeg_complete.h"
#include "picture.h"
#include "scan.h"
#include "text.h"

namespace velbrin::cli {

Verdict TestItem(const ScanItem& item, const TestSettings& settings) {
    try {
        // A holder of its own for every file: the verdict never depends on an earlier picture,
        // and a large file's bytes are released as soon as its test is over.
        TPicture holder;
        if (settings.loadOnly) {
            holder.LoadFromFile(TestTarget(AsciiUpper(item.listed), item.path));
            return {};
        }
        JpegWarnings warnings;
        CoreFileChecker checker(holder, settings.limits, &warnings);
        TestListedFile(item.listed, checker, item.path);
        if (settings.strict && warnings.firstDamageCode != 0) {
            return {false, WarningText(warnings.firstDamageCode)};
        }
        return {};
    } catch (const std::exception& e) {
        return {false, e.what()};
    } catch (...) {
        // The window counts any failure at all as a bad file; so does the command line.
        return {false, "Unknown error"};
    }
}

}  // namespace velbrin::cli
