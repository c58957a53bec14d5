#include "check/scan.h"

#include <functional>
#include <utility>

#include "base/errors.h"
#include "base/text.h"
#include "jpeg/jpeg_complete.h"

namespace velbrin {

void CoreFileChecker::LoadPicture(const TestTarget& target) {
    justLoaded_ = false;
    holder_.LoadFromFile(target);
    justLoaded_ = true;
}

bool CoreFileChecker::IsJpegComplete(const TestTarget& target) {
    return IsJpegCompleteWithReason(target, nullptr);
}

bool CoreFileChecker::IsJpegCompleteWithReason(const TestTarget& target, std::string* why) {
    *warnings_ = {};
    if (std::exchange(justLoaded_, false)) {
        return IsJpegCompleteAfterLoad(target, holder_, limits_, warnings_, why);
    }
    return velbrin::IsJpegComplete(target, limits_, warnings_, &holder_, why);
}

std::optional<IntactPart> CoreFileChecker::LastIntactPart() const {
    return IntactPartOf(*warnings_);
}

void ContentFileChecker::LoadPicture(const TestTarget& target) {
    holder_.LoadFromBytes(target.name, std::vector<uint8_t>(content_.begin(), content_.end()));
}

bool ContentFileChecker::IsJpegComplete(const TestTarget& target) {
    return IsJpegCompleteWithReason(target, nullptr);
}

bool ContentFileChecker::IsJpegCompleteWithReason(const TestTarget&, std::string* why) {
    *warnings_ = {};
    return velbrin::IsJpegContentComplete(content_, limits_, warnings_, why);
}

std::optional<IntactPart> ContentFileChecker::LastIntactPart() const {
    return IntactPartOf(*warnings_);
}

bool IFileChecker::WantsJpegTest(const TestTarget& target) {
    return NameWantsJpegTest(target.name);
}

bool HolderWantsJpegTest(const TPicture& holder, const TestTarget& target) {
    return holder.Formats().ByContent() ? holder.HoldsJpeg() : NameWantsJpegTest(target.name);
}

bool CoreFileChecker::WantsJpegTest(const TestTarget& target) {
    return HolderWantsJpegTest(holder_, target);
}

bool ContentFileChecker::WantsJpegTest(const TestTarget& target) {
    return HolderWantsJpegTest(holder_, target);
}

bool NameWantsJpegTest(const std::string& upperName) {
    return upperName.find("JPEG") != std::string::npos ||
           upperName.find("JPG") != std::string::npos;
}

void TestListedFile(const std::string& listed, IFileChecker& checker, const std::string& path) {
    const TestTarget target(AsciiUpper(listed), path.empty() ? listed : path);
    checker.LoadPicture(target);
    if (!checker.WantsJpegTest(target)) return;
    std::string why;
    if (!checker.IsJpegCompleteWithReason(target, &why)) {
        ECheckFailure failure(msg::kFoundBadOne + target.name, std::move(why));
        if (const std::optional<IntactPart> part = checker.LastIntactPart()) {
            failure.SetIntact(*part);
        }
        throw failure;
    }
}

void RecordFailedName(ITextBox& results, bool oneLine, const std::string& listed) {
    if (oneLine) {
        results.SetText(results.Text() + listed + ";");
    } else {
        results.AppendLine(listed);
    }
}

namespace {

// Runs one file's tests through `test`, given a picture holder of its own and the warnings to
// fill, and turns what it raises into the file's failure.
FileVerdict Decide(const FileTestSettings& settings,
                   const std::function<void(TPicture&, JpegWarnings&)>& test) {
    try {
        // A holder of its own for every file: the verdict never depends on an earlier picture,
        // and a large file's bytes are released as soon as its test is over.
        FormatSettings formats = settings.formats;
        formats.strict = settings.strict;
        TPicture holder(formats);
        JpegWarnings warnings;
        test(holder, warnings);
        if (settings.strict && warnings.firstDamageCode != 0) {
            return {false, warnings.firstDamageText.text, {}, IntactPartOf(warnings)};
        }
        return {};
    } catch (const EVelbrinError& e) {
        return {false, e.what(), e.Detail(), e.Intact(), IsLastingFailure(e)};
    } catch (const std::exception& e) {
        return {false, e.what(), {}, std::nullopt, IsLastingFailure(e)};
    } catch (...) {
        // The window counts any failure at all as a bad file; so does this. What it was is not
        // known, so neither is whether it would happen again.
        return {false, "Unknown error", {}, std::nullopt, false};
    }
}

}  // namespace

FileVerdict TestFile(const std::string& listed, const std::string& path,
                     const FileTestSettings& settings) {
    return Decide(settings, [&](TPicture& holder, JpegWarnings& warnings) {
        const std::string opened = path.empty() ? listed : path;
        if (settings.loadOnly) {
            holder.LoadFromFile(TestTarget(AsciiUpper(listed), opened));
            return;
        }
        CoreFileChecker checker(holder, settings.limits, &warnings);
        TestListedFile(listed, checker, opened);
    });
}

FileVerdict TestFileContent(const std::string& listed, std::span<const uint8_t> content,
                            const FileTestSettings& settings) {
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

std::string ScanSummaryText(int good, int failed, int tested) {
    return std::to_string(good) + " Good Images. " + std::to_string(failed) +
           " Images would not load. " + std::to_string(tested) + " Total Tested Images.";
}

ScanCounts BadImageScan(const IScanList& list, bool oneLine, ITextBox& results,
                        IMessageSink& messages, IFileChecker& checker) {
    results.Clear();
    const int count = list.Count();
    ScanCounts counts;
    for (int i = 0; i < count; ++i) {
        if (!(list.Selected(i) || list.SelectedCount() == 0)) continue;
        std::string listed;
        bool failed = false;
        try {
            listed = list.Item(i);
            TestListedFile(listed, checker);
            ++counts.good;
        } catch (...) {
            // Whatever went wrong, the file is bad; the error itself is not kept.
            failed = true;
        }
        if (!failed) continue;
        ++counts.failed;
        RecordFailedName(results, oneLine, listed);
    }
    const int selected = list.SelectedCount();
    counts.tested = selected > 0 ? selected : count;
    messages.Show(ScanSummaryText(counts.good, counts.failed, counts.tested));
    return counts;
}

}  // namespace velbrin
