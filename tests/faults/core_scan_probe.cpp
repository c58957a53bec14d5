// Runs the core's bad-image scan in a process of its own, so that a test can bound its time and
// memory and watch what it opens.
//
//   velbrin_core_scan_probe DIR NAME...
//   velbrin_core_scan_probe --list MASK DIR
//
// Changes to DIR and scans the NAMEs as the list's items, or, with --list, the File list of DIR
// with MASK; none is selected, so all are tested. Prints, one line each, tab-separated:
//   file    <name>  good|bad  <the error that failed it>
//   results <the Results box text, CR LF written as "\r\n">
//   summary <the Message box text>
//   maxrss_kb  <peak before the scan>  <peak after it>

#include <sys/resource.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/platform.h"
#include "check/picture_holder.h"
#include "check/scan.h"
#include "listing/file_list.h"

namespace velbrin {
namespace {

class NameList : public IScanList {
public:
    explicit NameList(std::vector<std::string> names) : names_(std::move(names)) {}
    int Count() const override { return static_cast<int>(names_.size()); }
    std::string Item(int index) const override { return names_.at(static_cast<size_t>(index)); }
    bool Selected(int) const override { return false; }
    int SelectedCount() const override { return 0; }

private:
    std::vector<std::string> names_;
};

class SummarySink : public IMessageSink {
public:
    void Show(const std::string& text) override { summary = text; }
    std::string summary;
};

// The core's own tests, noting the error that failed each file.
class RecordingChecker : public IFileChecker {
public:
    explicit RecordingChecker(TPicture& holder) : inner_(holder) {}

    void LoadPicture(const TestTarget& target) override {
        try {
            inner_.LoadPicture(target);
        } catch (const std::exception& e) {
            reasons[target.path] = e.what();
            throw;
        }
    }
    bool IsJpegComplete(const TestTarget& target) override {
        try {
            const bool complete = inner_.IsJpegComplete(target);
            if (!complete) reasons[target.path] = "Found a bad one: " + target.name;
            return complete;
        } catch (const std::exception& e) {
            reasons[target.path] = e.what();
            throw;
        }
    }
    std::map<std::string, std::string> reasons;

private:
    CoreFileChecker inner_;
};

long PeakRssKb() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

int Main(int argc, char** argv) {
    const bool listed = argc >= 2 && std::string(argv[1]) == "--list";
    if (argc < 2 || (listed && argc != 4)) {
        std::fprintf(stderr, "usage: %s DIR NAME... | --list MASK DIR\n", argv[0]);
        return 2;
    }
    platform::SetCurrentDirectory(argv[listed ? 3 : 1]);
    std::unique_ptr<IScanList> items;
    if (listed) {
        auto fileList = std::make_unique<FileList>(argv[2]);
        fileList->CreateHandle();
        items = std::move(fileList);
    } else {
        items = std::make_unique<NameList>(std::vector<std::string>(argv + 2, argv + argc));
    }
    const IScanList& list = *items;
    TPicture holder;
    RecordingChecker checker(holder);
    StringTextBox results;
    SummarySink messages;

    const long before = PeakRssKb();
    BadImageScan(list, false, results, messages, checker);
    const long after = PeakRssKb();

    for (int i = 0; i < list.Count(); ++i) {
        const std::string name = list.Item(i);
        const auto reason = checker.reasons.find(name);
        const bool bad = reason != checker.reasons.end();
        std::printf("file\t%s\t%s\t%s\n", name.c_str(), bad ? "bad" : "good",
                    bad ? Escaped(reason->second).c_str() : "");
    }
    std::printf("results\t%s\n", Escaped(results.Text()).c_str());
    std::printf("summary\t%s\n", messages.summary.c_str());
    std::printf("maxrss_kb\t%ld\t%ld\n", before, after);
    return 0;
}

}  // namespace
}  // namespace velbrin

int main(int argc, char** argv) { return velbrin::Main(argc, argv); }
