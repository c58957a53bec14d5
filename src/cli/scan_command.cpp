#include "scan_command.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "formats.h"
#include "progress.h"
#include "report.h"
#include "scan_cache.h"

namespace velbrin::cli {

namespace {

constexpr int kExitAllGood = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitTrouble = 2;

void ShowListing(void* context, size_t files, size_t directories) {
    static_cast<ProgressLine*>(context)->Listing(files, directories);
}

bool IsTerminal(std::FILE* stream) {
    const int fd = ::fileno(stream);
    return fd >= 0 && ::isatty(fd) == 1;
}

}  // namespace

TestSettings TestSettingsFor(const Options& options) {
    TestSettings settings;
    settings.loadOnly = options.loadOnly;
    settings.strict = options.strict;
    settings.limits.maxMemoryToUse = options.maxMemory;
    if (options.fullDecode) settings.limits.path = jpegwall::DecodePath::kReference;
    return settings;
}

int RunScanCommand(int argc, char** argv) {
    return RunScanCommand(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), {});
}

int RunScanCommand(const std::vector<std::string>& args, const ScanEnvironment& env) {
    Options options;
    try {
        options = ParseOptions(args);
    } catch (const UsageError& e) {
        std::fprintf(env.err, "%s: %s\n", env.program.c_str(), e.what());
        std::fprintf(env.err, "Try '%s --help' for more information.\n", env.program.c_str());
        return kExitTrouble;
    }
    if (options.help) {
        std::fputs(HelpText().c_str(), env.out);
        return std::fflush(env.out) == 0 ? kExitAllGood : kExitTrouble;
    }
    if (options.version) {
        std::fputs(VersionText().c_str(), env.out);
        return std::fflush(env.out) == 0 ? kExitAllGood : kExitTrouble;
    }
    return RunScan(options, env);
}

int RunScan(const Options& options, const ScanEnvironment& env) {
    const auto Complain = [&](const std::string& text) {
        std::fprintf(env.err, "%s: %s\n", env.program.c_str(), text.c_str());
    };
    std::FILE* const out = env.out;

    const std::string cacheFile = CacheFileFor(options);

    // What start-up does before anything loads: the JPEG kind joins the format registry.
    RegisterJpegImageFormat();

    const bool stderrIsTerminal = IsTerminal(env.err);
    const bool showProgress = options.progress == ProgressMode::On ||
                              (options.progress == ProgressMode::Auto && stderrIsTerminal);
    // Progress and results share one terminal when both go there: the line is taken away
    // before results are written.
    const bool sharedTerminal = showProgress && stderrIsTerminal && IsTerminal(out);
    std::unique_ptr<ProgressLine> progress;
    if (showProgress) progress = std::make_unique<ProgressLine>(env.err, stderrIsTerminal);

    ScanPlan plan;
    try {
        plan = MakeScanPlan(options, progress ? ShowListing : nullptr, progress.get());
    } catch (const UsageError& e) {
        Complain(e.what());
        std::fprintf(env.err, "Try '%s --help' for more information.\n", env.program.c_str());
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

    const TestSettings settings = TestSettingsFor(options);

    std::unique_ptr<Report> report;
    if (options.json) {
        report = std::make_unique<JsonReport>(out);
    } else {
        report =
            std::make_unique<TextReport>(out, TextReportSettings{options.oneLine, options.verbose});
    }

    ScanCache cache(options, settings, cacheFile, plan.directory);
    // The cache's trouble, met on any thread, is told once by this one.
    const auto tellCacheTrouble = [&] {
        if (const auto text = cache.TakeTrouble()) {
            if (progress) progress->Clear();
            Complain(*text);
        }
    };
    tellCacheTrouble();

    const size_t count = plan.items.size();
    ScanCounts totals;
    report->Begin(plan);
    PoolCallbacks callbacks;
    callbacks.test = [&](size_t i) { return cache.Test(plan.items[i]); };
    callbacks.report = [&](size_t i, Verdict verdict) {
        if (verdict.good) {
            ++totals.good;
        } else {
            ++totals.failed;
        }
        if (sharedTerminal && !verdict.good) progress->Clear();
        report->File(plan.items[i], verdict);
        if (sharedTerminal && !verdict.good) std::fflush(out);
    };
    size_t reported = 0;
    callbacks.tick = [&](size_t finished) {
        tellCacheTrouble();
        reported = static_cast<size_t>(totals.good) + static_cast<size_t>(totals.failed);
        if (progress) {
            progress->Scanning(finished, count, reported < count ? plan.items[reported].shown : "");
        }
    };
    const int workers = options.jobs > 0 ? options.jobs : ProcessorCount();
    try {
        if (env.run) {
            env.run(plan, settings, workers, callbacks);
        } else {
            RunInOrder(count, workers, callbacks);
        }
    } catch (const ScanAborted&) {
        if (progress) progress->Clear();
        throw;
    } catch (const std::exception& e) {
        if (progress) progress->Clear();
        Complain(e.what());
        return kExitTrouble;
    }
    if (progress) progress->Finish(count, count);
    cache.Finish();
    tellCacheTrouble();
    if (options.stats) Complain(cache.StatsLine(count));
    // Every listed file was tested, with no selection: the tested count is the item count.
    totals.tested = totals.good + totals.failed;
    report->End(totals);

    if (std::fflush(out) != 0 || std::ferror(out)) {
        Complain(std::string("cannot write the results: ") + std::strerror(errno));
        return kExitTrouble;
    }
    if (!plan.unreadable.empty()) return kExitTrouble;
    return totals.failed > 0 ? kExitSomeFailed : kExitAllGood;
}

}  // namespace velbrin::cli
