#include "file_test.h"

#include <exception>

#include "jpeg_complete.h"
#include "picture.h"
#include "scan.h"
#include "text.h"

namespace velbrin::cli {

namespace {

// Runs one file's tests through `test`, which is given the holder and the settings' limits and
// the warnings to fill, and turns what it raises into the file's failure.
template <typename Test>
Verdict Decide(const TestSettings& settings, Test&& test) {
    try {
        // A holder of its own for every file: the verdict never depends on an earlier picture,
        // and a large file's bytes are released as soon as its test is over.
        TPicture holder;
        JpegWarnings warnings;
        test(holder, warnings);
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

}  // namespace

Verdict TestItem(const ScanItem& item, const TestSettings& settings) {
    return Decide(settings, [&](TPicture& holder, JpegWarnings& warnings) {
        if (settings.loadOnly) {
            holder.LoadFromFile(TestTarget(AsciiUpper(item.listed), item.path));
            return;
        }
        CoreFileChecker checker(holder, settings.limits, &warnings);
        TestListedFile(item.listed, checker, item.path);
    });
}

Verdict TestContent(const std::string& listed, std::span<const uint8_t> content,
                    const TestSettings& settings) {
    return Decide(settings, [&](TPicture& holder, JpegWarnings& warnings) {
        if (settings.loadOnly) {
            holder.LoadFromBytes(AsciiUpper(listed),
                                 std::vector<uint8_t>(content.begin(), content.end()));
            return;
        }
        ContentFileChecker checker(holder, content, settings.limits, &warnings);
        TestListedFile(listed, checker);
    });
}

}  // namespace velbrin::cli
