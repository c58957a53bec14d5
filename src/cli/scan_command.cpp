#include "scan_command.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "file_test.h"
#include "formats.h"
#include "options.h"
#include "ordered_pool.h"
#include "plan.h"
#include "progress.h"
#include "report.h"

namespace velbrin::cli {

namespace {

constexpr int kExitAllGood = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitTrouble = 2;

void Complain(const std::string& text) { std::fprintf(stderr, "velbrin-scan: %s\n", text.c_str()); }

void ShowListing(void* context, size_t files, size_t directories) {
    static_cast<ProgressLine*>(context)->Listing(files, directories);
}

}  // namespace

int RunScanCommand(int argc, char** argv) {
    Options options;
    try {
        options = ParseOptions(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    } catch (const UsageError& e) {
        Complain(e.what());
        std::fputs("Try 'velbrin-scan --help' for more information.\n", stderr);
        return kExitTrouble;
    }
    if (options.help) {
        std::fputs(HelpText().c_str(), stdout);
        return std::fflush(stdout) == 0 ? kExitAllGood : kExitTrouble;
    }
    if (options.version) {
        std::fputs(VersionText().c_str(), stdout);
        return std::fflush(stdout) == 0 ? kExitAllGood : kExitTrouble;
    }

    // What start-up does before anything loads: the JPEG kind joins the format registry.
    RegisterJpegImageFormat();

    const bool stderrIsTerminal = ::isatty(STDERR_FILENO) == 1;
    const bool showProgress = options.progress == ProgressMode::On ||
                              (options.progress == ProgressMode::Auto && stderrIsTerminal);
    // Progress and results share one terminal when both go there: the line is taken away
    // before results are written.
    const bool sharedTerminal = showProgress && stderrIsTerminal && ::isatty(STDOUT_FILENO) == 1;
    std::unique_ptr<ProgressLine> progress;
    if (showProgress) progress = std::make_unique<ProgressLine>(stderr, stderrIsTerminal);

    ScanPlan plan;
    try {
        plan = MakeScanPlan(options, progress ? ShowListing : nullptr, progress.get());
    } catch (const UsageError& e) {
        Complain(e.what());
        std::fputs("Try 'velbrin-scan --help' for more information.\n", stderr);
        return kExitTrouble;
    } catch (const UnreadableDirectory& e) {
        if (progress) progress->Clear();
        Complain(e.what());
        return kExitTrouble;
    } catch (const std::exception& e) {
        if (progress) progress->Clear();
        Complain(e.what());
        return kExitTrouble;
    }
    if (progress) progress->Clear();
    for (const auto& message : plan.unreadable) Complain(message);

    TestSettings settings;
    settings.loadOnly = options.loadOnly;
    settings.strict = options.strict;
    settings.limits.maxMemoryToUse = options.maxMemory;
    if (options.fullDecode) settings.limits.path = jpegwall::DecodePath::kReference;

    std::unique_ptr<Report> report;
    if (options.json) {
        report = std::make_unique<JsonReport>(stdout);
    } else {
        report = std::make_unique<TextReport>(stdout,
                                              TextReportSettings{options.oneLine, options.verbose});
    }

    const size_t count = plan.items.size();
    ScanCounts totals;
    report->Begin(plan);
    PoolCallbacks callbacks;
    callbacks.test = [&](size_t i) { return TestItem(plan.items[i], settings); };
    callbacks.report = [&](size_t i, Verdict verdict) {
        if (verdict.good) {
            ++totals.good;
        } else {
            ++totals.failed;
        }
        if (sharedTerminal && !verdict.good) progress->Clear();
        report->File(plan.items[i], verdict);
        if (sharedTerminal && !verdict.good) std::fflush(stdout);
    };
    size_t reported = 0;
    callbacks.tick = [&](size_t finished) {
        reported = static_cast<size_t>(totals.good) + static_cast<size_t>(totals.failed);
        if (progress) {
            progress->Scanning(finished, count, reported < count ? plan.items[reported].shown : "");
        }
    };
    try {
        RunInOrder(count, options.jobs > 0 ? options.jobs : ProcessorCount(), callbacks);
    } catch (const std::exception& e) {
        if (progress) progress->Clear();
        Complain(e.what());
        return kExitTrouble;
    }
    if (progress) progress->Finish(count, count);
    // Every listed file was tested, with no selection: the tested count is the item count.
    totals.tested = totals.good + totals.failed;
    report->End(totals);

    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Complain(std::string("cannot write the results: ") + std::strerror(errno));
        return kExitTrouble;
    }
    if (!plan.unreadable.empty()) return kExitTrouble;
    return totals.failed > 0 ? kExitSomeFailed : kExitAllGood;
}

}  // namespace velbrin::cli
