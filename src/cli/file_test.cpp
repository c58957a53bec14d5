#include "file_test.h"

#include <exception>

#include "jpeg_complete.h"
#include "picture.h"
#include "scan.h"
#include "text.h"

namespace velbrin::cli {

namespace {

// The core's checker, keeping what libjpeg warned about during the completeness decode.
class WarningKeepingChecker : public IFileChecker {
public:
    WarningKeepingChecker(TPicture& holder, const jpegwall::DecodeLimits& limits)
        : holder_(holder), limits_(limits) {}
    void LoadPicture(const TestTarget& target) override { holder_.LoadFromFile(target); }
    bool IsJpegComplete(const TestTarget& target) override {
        return velbrin::IsJpegComplete(target, limits_, &warnings, &holder_);
    }
    jpegwall::Warnings warnings;

private:
    TPicture& holder_;
    const jpegwall::DecodeLimits& limits_;
};

}  // namespace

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

namespace {

// Runs one file's tests through `test`, which is given the holder and the settings' limits and
// the warnings to fill, and turns what it raises into the file's failure.
template <typename Test>
Verdict Decide(const TestSettings& settings, Test&& test) {
    try {
        // A holder of its own for every file: the verdict never depends on an earlier picture,
        // and a large file's bytes are released as soon as its test is over.
        TPicture holder;
        jpegwall::Warnings warnings;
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
    return Decide(settings, [&](TPicture& holder, jpegwall::Warnings& warnings) {
        if (settings.loadOnly) {
            holder.LoadFromFile(TestTarget(AsciiUpper(item.listed), item.path));
            return;
        }
        WarningKeepingChecker checker(holder, settings.limits);
        TestListedFile(item.listed, checker, item.path);
        warnings = checker.warnings;
    });
}

Verdict TestContent(const std::string& listed, std::span<const uint8_t> content,
                    const TestSettings& settings) {
    return Decide(settings, [&](TPicture& holder, jpegwall::Warnings& warnings) {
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
