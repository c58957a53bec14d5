#include "scan_command.h"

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

#include "formats.h"
#include "interrupt.h"
#include "progress.h"
#include "quote.h"
#include "report.h"
#include "scan_cache.h"

namespace velbrin::cli {

namespace {

constexpr int kExitAllGood = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitTrouble = 2;

// Results reach a file or pipe at least this often.
constexpr auto kFlushInterval = std::chrono::seconds(1);

// What every worker reads.
struct Job {
    ScanPlan plan;
    TestSettings settings;
};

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
    if (options.fullDecode) settings.limits.path = DecodePath::kReference;
    if (options.noLeanPass) settings.limits.path = DecodePath::kLibjpeg;
    return settings;
}

int RunScanCommand(int argc, char** argv) {
    // The command line alone: a process that runs RunScan for its own ends (the Python
    // package) keeps its own handling of signals.
    CatchInterrupts();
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
    for (const auto& message : plan.missing) Complain(message);
    for (const auto& message : plan.unreadable) Complain(message);
    for (const auto& operand : plan.unmatched) {
        Complain("no file matched " + (options.mask.empty() ? "''" : QuoteName(options.mask)) +
                 " in " + QuoteName(operand));
    }

    // What the workers use lives as long as any of them: a scan stopped by a signal may leave a
    // worker testing a file while the process ends.
    const auto job = std::make_shared<const Job>(Job{std::move(plan), TestSettingsFor(options)});
    const ScanPlan& scan = job->plan;

    std::unique_ptr<Report> report;
    if (options.json) {
        report = std::make_unique<JsonReport>(out);
    } else {
        report = std::make_unique<TextReport>(
            out, TextReportSettings{options.oneLine, options.verbose, options.quiet, options.nulls,
                                    options.printGood});
    }

    ScanCache cache(options, job->settings, cacheFile, scan.directory);
    // The cache's trouble, met on any thread, is told once by this one.
    const auto tellCacheTrouble = [&] {
        if (const auto text = cache.TakeTrouble()) {
            if (progress) progress->Clear();
            Complain(*text);
        }
    };
    tellCacheTrouble();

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

    const size_t count = scan.items.size();
    ScanCounts totals;
    report->Begin(scan);
    PoolCallbacks callbacks;
    // A worker left running after a stop uses the job and the cache: the process then ends
    // without leaving this function (EndBySignal below).
    callbacks.test = [job, &cache](size_t i) { return cache.Test(job->plan.items[i]); };
    callbacks.report = [&](size_t i, const Verdict& verdict) {
        if (verdict.good) {
            ++totals.good;
        } else {
            ++totals.failed;
        }
        const bool written = options.json || verdict.good == options.printGood;
        if (sharedTerminal && written) progress->Clear();
        report->File(scan.items[i], verdict);
        if (outIsTerminal) {
            flushNow();
        } else {
            flushDue();
        }
    };
    size_t reported = 0;
    callbacks.tick = [&](size_t finished) {
        tellCacheTrouble();
        reported = static_cast<size_t>(totals.good) + static_cast<size_t>(totals.failed);
        if (progress) {
            progress->Scanning(finished, count, reported < count ? scan.items[reported].shown : "");
        }
        flushDue();
    };
    callbacks.stopRequested = [] { return InterruptSignal() != 0; };
    callbacks.stopping = [&](size_t busy) {
        if (progress) progress->Stopping(busy);
    };
    const int workers = options.jobs > 0 ? options.jobs : ProcessorCount();
    PoolOutcome outcome;
    try {
        if (env.run) {
            env.run(scan, job->settings, workers, callbacks);
        } else {
            outcome = RunInOrder(count, workers, callbacks);
        }
    } catch (const ScanAborted&) {
        if (progress) progress->Clear();
        throw;
    } catch (const std::exception& e) {
        if (progress) progress->Clear();
        Complain(e.what());
        return kExitTrouble;
    }
    totals.tested = totals.good + totals.failed;
    if (progress) progress->Finish(static_cast<size_t>(totals.tested), count);
    // A worker still testing a file may still use the cache: it is then left as it is.
    if (!outcome.abandoned) cache.Finish();
    tellCacheTrouble();
    if (options.stats) Complain(cache.StatsLine(static_cast<size_t>(totals.tested)));
    report->End(totals, outcome.stopped);

    const bool writeFailed = std::fflush(out) != 0 || std::ferror(out);
    if (writeFailed)
        Complain("cannot write the results: " + std::generic_category().message(errno));
    if (outcome.stopped) {
        Complain("interrupted: " + std::to_string(totals.tested) + " of " + std::to_string(count) +
                 " files tested");
        std::fflush(env.err);
        // Also the way out when a worker still tests a file and uses the job.
        EndBySignal(InterruptSignal());
    }
    if (writeFailed) return kExitTrouble;
    if (!scan.unreadable.empty()) return kExitTrouble;
    return totals.failed > 0 ? kExitSomeFailed : kExitAllGood;
}

}  // namespace velbrin::cli
