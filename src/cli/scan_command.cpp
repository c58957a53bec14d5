#include "cli/scan_command.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "scan/html_report.h"
#include "scan/report_writers.h"
#include "scan/scan_cache.h"

namespace velbrin::cli {

namespace {

// Results reach a file or pipe at least this often.
constexpr auto kFlushInterval = std::chrono::seconds(1);

bool IsTerminal(std::FILE* stream) {
    const int fd = ::fileno(stream);
    return fd >= 0 && ::isatty(fd) == 1;
}

}  // namespace

TestSettings TestSettingsFor(const Options& options) {
    TestSettings settings;
    settings.rules = options.rules;
    settings.loadOnly = options.loadOnly;
    settings.strict = options.strict;
    settings.limits.maxMemoryToUse = options.maxMemory;
    settings.limits.maxScans = kDefaultMaxScans;
    settings.limitNames = {"--max-pixels", "--max-memory"};
    settings.formats.enabled = options.formats;
    settings.formats.maxPixels = options.maxPixels;
    // One memory budget for the whole scan: its workers' whole-picture decodes (JPEG XL, and HEIF
    // and AVIF with --strict) share it, so that -j adds no decode memory beyond --max-memory.
    if (settings.formats.ByContent()) {
        settings.formats.budget = MakeScanBudget(options.maxMemory);
    }
    if (options.fullDecode) settings.limits.path = DecodePath::kReference;
    if (options.noLeanPass) settings.limits.path = DecodePath::kLibjpeg;
    return settings;
}

scan::ScanRequest RequestFor(const Options& options) {
    scan::ScanRequest request;
    request.operands = options.operands;
    request.mask = options.mask;
    request.recursive = options.recursive;
    request.jobs = options.jobs;
    request.settings = TestSettingsFor(options);
    request.cache = {options.cache, options.cacheFile, options.refresh, options.prune};
    return request;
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
    const auto Write = [out](const std::string& text) {
        if (!text.empty()) std::fwrite(text.data(), 1, text.size(), out);
    };

    const bool stderrIsTerminal = IsTerminal(env.err);
    const bool showProgress = options.progress == ProgressMode::On ||
                              (options.progress == ProgressMode::Auto && stderrIsTerminal);
    // Progress and results share one terminal when both go there: the line is taken away
    // before results are written.
    const bool sharedTerminal = showProgress && stderrIsTerminal && IsTerminal(out);
    std::unique_ptr<ScanProgress> progress;
    if (showProgress && env.progress) progress = env.progress(env.err, stderrIsTerminal);

    std::unique_ptr<scan::ReportWriter> writer;
    if (options.json) {
        writer = std::make_unique<scan::JsonReportWriter>();
    } else if (options.nulls) {
        writer = std::make_unique<scan::NullReportWriter>(options.printGood, options.list);
    } else {
        writer = std::make_unique<scan::TextReportWriter>(scan::TextReportSettings{
            options.oneLine, options.verbose, options.quiet, options.printGood, options.list});
    }

    // Results go out as they come: each line at once on a terminal, otherwise at least once a
    // second, so that a scan that is killed still leaves most of what it found.
    const bool outIsTerminal = IsTerminal(out);
    auto lastFlush = std::chrono::steady_clock::now();
    const auto flushNow = [&] {
        std::fflush(out);
        lastFlush = std::chrono::steady_clock::now();
    };
    const auto flushDue = [&] {
        if (std::chrono::steady_clock::now() - lastFlush >= kFlushInterval) flushNow();
    };

    scan::ScanHooks hooks;
    hooks.keepFiles = false;  // each file is written as it comes
    hooks.run = env.run;
    if (progress) {
        hooks.listing = [&](size_t files, size_t directories) {
            progress->Listing(files, directories);
        };
    }
    hooks.stopRequested = env.stopRequested;
    hooks.warning = [&](const scan::ScanWarning& warning) {
        if (progress) progress->Clear();
        Complain(warning.text);
    };
    hooks.begin = [&](const scan::ScanReport& report) {
        if (progress) progress->Clear();
        Write(writer->Begin(report));
    };
    hooks.file = [&](const scan::ScanReport&, const scan::ReportEntry& entry) {
        const std::string text = writer->File(entry);
        if (progress && sharedTerminal && !text.empty()) progress->Clear();
        Write(text);
        if (outIsTerminal) {
            flushNow();
        } else {
            flushDue();
        }
    };
    hooks.tick = [&](size_t finished, size_t total, const std::string& next) {
        if (progress) progress->Scanning(finished, total, next);
        flushDue();
    };
    hooks.stopping = [&](size_t busy) {
        if (progress) progress->Stopping(busy);
    };
    hooks.scanned = [&](size_t tested, size_t listed) {
        if (progress) progress->Finish(tested, listed);
    };

    const scan::ScanRequest request = RequestFor(options);
    // The HTML page is opened first, so that a FILE that cannot be written is said at once.
    std::unique_ptr<scan::HtmlReportRun> html;
    if (!options.html.empty()) {
        try {
            html = std::make_unique<scan::HtmlReportRun>(options.html, request);
        } catch (const std::exception& e) {
            if (progress) progress->Clear();
            Complain(e.what());
            return kExitTrouble;
        }
        html->Attach(hooks);
    }

    scan::ScanReport report;
    try {
        report = scan::RunScanRequest(request, hooks);
    } catch (const ScanAborted&) {
        if (progress) progress->Clear();
        throw;
    } catch (const std::exception& e) {
        if (progress) progress->Clear();
        Complain(e.what());
        return kExitTrouble;
    }
    const auto tested = static_cast<size_t>(report.counts.tested);
    if (options.stats) Complain(scan::StatsLine(report.cache, tested));
    Write(writer->End(report));
    bool htmlFailed = false;
    if (html) {
        std::string why;
        htmlFailed = !html->Finish(report, &why);
        if (htmlFailed) Complain(why);
    }

    const bool writeFailed = std::fflush(out) != 0 || std::ferror(out);
    if (writeFailed)
        Complain("cannot write the results: " + std::generic_category().message(errno));
    if (report.interrupted) {
        Complain("interrupted: " + std::to_string(tested) + " of " + std::to_string(report.listed) +
                 " files tested");
        std::fflush(env.err);
        // velbrin-scan ends here by the signal, also the way out when a worker still tests a
        // file.
        if (env.stopped) env.stopped();
        return kExitInterrupted;
    }
    if (writeFailed || htmlFailed) return kExitTrouble;
    if (options.rules == Rules::kThorough) {
        // Damage found, whatever else; else files or directories that could not be looked at.
        // Suspicious and not-checked files leave the status 0.
        if (report.outcomes.Of(Outcome::kDamaged) > 0) return kExitSomeFailed;
        const bool couldNotLook =
            report.AnyUnreadable() || report.outcomes.Of(Outcome::kUnreadable) > 0;
        return couldNotLook ? kExitTrouble : kExitAllGood;
    }
    if (report.AnyUnreadable()) return kExitTrouble;
    return report.counts.failed > 0 ? kExitSomeFailed : kExitAllGood;
}

}  // namespace velbrin::cli
