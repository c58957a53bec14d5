#include "scan/scan_run.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/errors.h"
#include "base/platform.h"
#include "names/quote.h"
#include "scan/scan_cache.h"

namespace velbrin::scan {

namespace {

// What the workers use. Held by each test too: a scan stopped with files still being tested
// leaves their workers going on alone, and they must find it alive.
struct Job {
    ScanPlan plan;
    TestSettings settings;
    std::unique_ptr<ScanCache> cache;
};

}  // namespace

void OutcomeCounts::Add(const ScanItem& item, const FileVerdict& verdict) {
    const Outcome outcome = OutcomeOf(verdict);
    ++of[static_cast<int>(outcome)];
    if (outcome != Outcome::kNotChecked) return;
    const std::string ext = ExtractFileExt(item.listed);
    ++notCheckedByExtension[ext.empty() ? ext : "." + ext];
}

bool ScanReport::AnyUnreadable() const {
    for (const auto& warning : warnings) {
        if (warning.kind == WarningKind::kUnreadableDirectory) return true;
    }
    return false;
}

namespace {

// The directory a request lists when it has a single DIR operand (or none), named as the listing
// will name it; else empty.
std::string SingleDirectory(const ScanRequest& request) {
    if (request.operands.size() > 1) return {};
    const std::string operand = request.operands.empty() ? "." : request.operands[0];
    try {
        if (platform::IsDirectory(operand)) return platform::Directory::Open(operand).Path();
    } catch (const EVelbrinError&) {
        // The listing says why.
    }
    return {};
}

// A request's job: its settings and cache, and the plan of what to test. The files the cache
// knows are answered as they are listed, in one query a directory, and never reach a worker
// (`known`); a runner of the front end's own tests every item it is given.
std::shared_ptr<Job> PlanJob(const ScanRequest& request, const ScanHooks& hooks, int workers,
                             KnownVerdicts& known) {
    // Named before the listing, which may change the current directory.
    const std::string cacheFile = CacheFileFor(request.cache);

    auto job = std::make_shared<Job>();
    job->settings = request.settings;
    job->cache = std::make_unique<ScanCache>(request.cache, job->settings, cacheFile);
    ScanCache& cache = *job->cache;
    // The lookups of listed directories share the processors with the listing: most of their
    // time is the stat of each file.
    constexpr int kMostLookupThreads = 8;
    cache.SetLookupThreads(std::min(workers, kMostLookupThreads));
    ListingHooks listing{hooks.listing, hooks.stopRequested, {}};
    // A tree's directories are read ahead of the listing by as many threads as there are workers,
    // a few at most: the listing's own thread, which makes the items, is soon the bound. One
    // worker lists alone.
    constexpr int kMostReadAheadThreads = 4;
    if (request.recursive && workers > 1) {
        listing.readAheadThreads = std::min(workers, kMostReadAheadThreads);
    }
    // Many operands (a shell's glob) are looked up as many at once, by as many threads.
    listing.operandThreads = std::min(workers, kMostReadAheadThreads);
    if (!hooks.run && request.cache.use) {
        listing.directoryListed = [&cache](const std::string& directory, int fd,
                                           const std::vector<ScanItem>& items, size_t first) {
            cache.TakeListed(directory, fd, items, first);
        };
        cache.StartLookups(SingleDirectory(request));
    }
    job->plan = MakeScanPlan(request, listing);
    known = cache.FinishListing();
    return job;
}

// A warning in the report, told to hooks.warning as it is met.
void Warn(ScanReport& report, const ScanHooks& hooks, WarningKind kind, std::string text) {
    report.warnings.push_back({kind, std::move(text)});
    if (hooks.warning) hooks.warning(report.warnings.back());
}

// What the listing found wrong: files missing, directories that cannot be read, operands that
// matched no file.
void WarnOfPlan(const ScanRequest& request, const ScanPlan& plan, const ScanHooks& hooks,
                ScanReport& report) {
    for (const auto& text : plan.missing) Warn(report, hooks, WarningKind::kMissingFile, text);
    for (const auto& text : plan.unreadable) {
        Warn(report, hooks, WarningKind::kUnreadableDirectory, text);
    }
    for (const auto& operand : plan.unmatched) {
        Warn(report, hooks, WarningKind::kNoFileMatched,
             "no file matched " + (request.mask.empty() ? "''" : QuoteName(request.mask)) + " in " +
                 QuoteName(operand));
    }
}

// The pool's callbacks for the job: each item's verdict (the cache's, or a test's), counted in
// the report and handed to hooks.file in list order (through `passing` when the report keeps no
// files, so that its strings keep their room from file to file), and the ticks, which tell the
// cache's trouble too.
PoolCallbacks ReportingCallbacks(const std::shared_ptr<Job>& job, const ScanHooks& hooks,
                                 ScanReport& report, ReportEntry& passing,
                                 const std::function<void()>& tellCacheTrouble) {
    const ScanPlan& plan = job->plan;
    PoolCallbacks callbacks;
    callbacks.test = [job, tested = hooks.tested](size_t i) {
        FileVerdict verdict = job->cache->Test(job->plan.items[i], !job->cache->LookedUp(i));
        if (tested) tested(i, job->plan.items[i], verdict);
        return verdict;
    };
    callbacks.report = [&plan, &hooks, &report, &passing](size_t i, FileVerdict verdict) {
        if (verdict.good) {
            ++report.counts.good;
        } else {
            ++report.counts.failed;
        }
        report.outcomes.Add(plan.items[i], verdict);
        if (hooks.keepFiles) {
            ReportEntry entry{plan.items[i], std::move(verdict)};
            if (hooks.file) hooks.file(report, entry);
            report.files.push_back(std::move(entry));
        } else if (hooks.file) {
            passing.item = plan.items[i];
            passing.verdict = std::move(verdict);
            hooks.file(report, passing);
        }
    };
    callbacks.tick = [&plan, &hooks, &report, tellCacheTrouble](size_t finished) {
        tellCacheTrouble();
        const size_t count = plan.items.size();
        const auto reported =
            static_cast<size_t>(report.counts.good) + static_cast<size_t>(report.counts.failed);
        if (hooks.tick)
            hooks.tick(finished, count, reported < count ? plan.items[reported].shown : "");
    };
    if (hooks.stopRequested) callbacks.stopRequested = hooks.stopRequested;
    if (hooks.stopping) callbacks.stopping = hooks.stopping;
    return callbacks;
}

}  // namespace

ScanReport RunScanRequest(const ScanRequest& request, const ScanHooks& hooks) {
    const int workers = request.jobs > 0 ? request.jobs : ProcessorCount();
    KnownVerdicts known;
    const std::shared_ptr<Job> job = PlanJob(request, hooks, workers, known);
    const ScanPlan& plan = job->plan;
    ScanCache& cache = *job->cache;

    ScanReport report;
    report.directory = plan.directory;
    report.mask = plan.mask;
    report.pathPrefix = plan.pathPrefix;
    report.rules = request.settings.rules;
    report.listed = plan.items.size();
    report.cacheUsed = request.cache.use;
    WarnOfPlan(request, plan, hooks, report);

    cache.SetDirectory(plan.directory);
    cache.Open();
    // The cache's trouble, met on any thread, is told once by this one.
    const std::function<void()> tellCacheTrouble = [&] {
        if (auto text = cache.TakeTrouble()) {
            Warn(report, hooks, WarningKind::kCacheTrouble, std::move(*text));
        }
    };
    tellCacheTrouble();
    if (hooks.begin) hooks.begin(report);

    ReportEntry passing;
    const PoolCallbacks callbacks =
        ReportingCallbacks(job, hooks, report, passing, tellCacheTrouble);
    PoolOutcome outcome;
    if (hooks.run) {
        hooks.run(plan, job->settings, workers, callbacks);
    } else {
        outcome = RunInOrder(plan.items.size(), std::move(known), workers, callbacks);
    }
    report.counts.tested = report.counts.good + report.counts.failed;
    report.interrupted = outcome.stopped;
    report.abandoned = outcome.abandoned;
    if (hooks.scanned) hooks.scanned(static_cast<size_t>(report.counts.tested), plan.items.size());
    // A worker still testing a file may still use the cache: it is then left as it is.
    if (!outcome.abandoned) cache.Finish();
    tellCacheTrouble();
    report.cache = cache.Stats();
    return report;
}

}  // namespace velbrin::scan
