#include "file_test.h"

#include <exception>

#include "jpeg_complete.h"
#include "picture.h"
#include "scan.h"
#include "text.h"

namespace velbrin::cli {

std::string WarningText(int code) {
    const std::string pattern = jpegwall::MessageText(code);
    std::string text;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            text += pattern[i];
            continue;
        }
        // A printf conversion such as %d or %02x: skip flags, width and the conversion letter.
        size_t k = i + 1;
        while (k < pattern.size() &&
               std::string("0123456789-+ #.l").find(pattern[k]) != std::string::npos)
            ++k;
        if (k < pattern.size() && pattern[k] == '%') {
            text += '%';
        } else {
            text += '?';
        }
        i = k;
    }
    if (text.empty()) text = "JPEG warning #" + std::to_string(code);
    return text;
}

Verdict TestItem(const ScanItem& item, const TestSettings& settings) {
    try {
        // A holder of its own for every file: the verdict never depends on an earlier picture,
        // and a large file's bytes are released as soon as its test is over.
        TPicture holder;
        if (settings.loadOnly) {
            holder.LoadFromFile(TestTarget(AsciiUpper(item.listed), item.path));
            return {};
        }
        jpegwall::Warnings warnings;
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
