/*
 * Tests the images of a list and sums up the outcome. BadImageScan passes each chosen item to
 * TestListedFile, which reports a bad file only by throwing. The picture is loaded first and a
 * JPEG's completeness checked afterwards, both through the given IFileChecker: CoreFileChecker
 * works from the target, ContentFileChecker from bytes it already has.
 */
#include "scan.h"

#include "errors.h"
#include "jpeg_complete.h"
#include "text.h"

namespace velbrin {

void CoreFileChecker::LoadPicture(const TestTarget& target) { holder_.LoadFromFile(target); }

bool CoreFileChecker::IsJpegComplete(const TestTarget& target) {
    // The qualifier is needed: the bare name would find this member, not the free function.
    return velbrin::IsJpegComplete(target, limits_, nullptr, &holder_);
}

void ContentFileChecker::LoadPicture(const TestTarget& target) {
    holder_.LoadFromBytes(target.name, std::vector<uint8_t>(content_.begin(), content_.end()));
}

bool ContentFileChecker::IsJpegComplete(const TestTarget&) {
    return velbrin::IsJpegContentComplete(content_, limits_, warnings_);
}

// Finds the letters anywhere in the name, not just in its extension, and only in upper case, so
// callers convert first.
bool NameWantsJpegTest(const std::string& upperName) {
    return upperName.find("JPEG") != std::string::npos ||
           upperName.find("JPG") != std::string::npos;
}

void TestListedFile(const std::string& listed, IFileChecker& checker, const std::string& path) {
    // The name is upper-cased for matching and for the error text, while the path keeps its letter
    // case.
    const TestTarget target(AsciiUpper(listed), path.empty() ? listed : path);
    checker.LoadPicture(target);
    if (NameWantsJpegTest(target.name) && !checker.IsJpegComplete(target)) {
        throw ECheckFailure(msg::kFoundBadOne + target.name);
    }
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
        // Declared outside the try so that the name is still there to report after a failure; it
        // stays empty if Item throws.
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
        if (oneLine) {
            results.SetText(results.Text() + listed + ";");
        } else {
            results.AppendLine(listed);
        }
    }
    const int selected = list.SelectedCount();
    // Taken from the list, not from the loop: 3 selected out of 10 gives 3, none selected gives
    // 10.
    counts.tested = selected > 0 ? selected : count;
    messages.Show(ScanSummaryText(counts.good, counts.failed, counts.tested));
    return counts;
}

}  // namespace velbrin
