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
    return scan::SettingsFor({options.strict,
                              options.loadOnly,
                              options.maxMemory,
                              options.decode,
                              options.formats,
                              options.maxPixels,
                              {"--max-pixels", "--max-memory"},
                              options.rules});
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

namespace {

// Where a scan's report goes: the results to env.out as they come (each line at once on a
// terminal, otherwise at least once a second, so that a scan that is killed still leaves most of
// what it found), the complaints and the progress line to env.err.
class ScanOutput {
public:
    ScanOutput(const Options& options, const ScanEnvironment& env)
        : options_(options), env_(env), out_(env.out), outIsTerminal_(IsTerminal(env.out)) {
        const bool stderrIsTerminal = IsTerminal(env.err);
        const bool showProgress = options.progress == ProgressMode::On ||
                                  (options.progress == ProgressMode::Auto && stderrIsTerminal);
        // Progress and results share one terminal when both go there: the line is taken away
        // before results are written.
        sharedTerminal_ = showProgress && stderrIsTerminal && outIsTerminal_;
        if (showProgress && env.progress) progress_ = env.progress(env.err, stderrIsTerminal);
        if (options.json) {
            writer_ = std::make_unique<scan::JsonReportWriter>();
        } else if (options.nulls) {
            writer_ = std::make_unique<scan::NullReportWriter>(options.printGood, options.list);
        } else {
            writer_ = std::make_unique<scan::TextReportWriter>(scan::TextReportSettings{
                options.oneLine, options.verbose, options.quiet, options.printGood, options.list});
        }
    }

    // A line on env.err.
    void Complain(const std::string& text) {
        std::fprintf(env_.err, "%s: %s\n", env_.program.c_str(), text.c_str());
    }
    // Takes the progress line away, when there is one.
    void ClearProgress() {
        if (progress_) progress_->Clear();
    }

    // The hooks that write the report and show the progress as the scan goes.
    scan::ScanHooks Hooks() {
        scan::ScanHooks hooks;
        hooks.keepFiles = false;  // each file is written as it comes
        hooks.run = env_.run;
        hooks.stopRequested = env_.stopRequested;
        if (progress_) {
            hooks.listing = [this](size_t files, size_t directories) {
                progress_->Listing(files, directories);
            };
        }
        hooks.warning = [this](const scan::ScanWarning& warning) {
            ClearProgress();
            Complain(warning.text);
        };
        hooks.begin = [this](const scan::ScanReport& report) {
            ClearProgress();
            Write(writer_->Begin(report));
        };
        hooks.file = [this](const scan::ScanReport&, const scan::ReportEntry& entry) {
            const std::string text = writer_->File(entry);
            if (progress_ && sharedTerminal_ && !text.empty()) progress_->Clear();
            Write(text);
            if (outIsTerminal_) {
                FlushNow();
            } else {
                FlushDue();
            }
        };
        hooks.tick = [this](size_t finished, size_t total, const std::string& next) {
            if (progress_) progress_->Scanning(finished, total, next);
            FlushDue();
        };
        hooks.stopping = [this](size_t busy) {
            if (progress_) progress_->Stopping(busy);
        };
        hooks.scanned = [this](size_t tested, size_t listed) {
            if (progress_) progress_->Finish(tested, listed);
        };
        return hooks;
    }

    // The report's end, the statistics line and the HTML page's end; the exit status.
    int Finish(const scan::ScanReport& report, scan::HtmlReportRun* html) {
        const auto tested = static_cast<size_t>(report.counts.tested);
        if (options_.stats) Complain(scan::StatsLine(report.cache, tested));
        Write(writer_->End(report));
        bool htmlFailed = false;
        if (html != nullptr) {
            std::string why;
            htmlFailed = !html->Finish(report, &why);
            if (htmlFailed) Complain(why);
        }

        const bool writeFailed = std::fflush(out_) != 0 || std::ferror(out_);
        if (writeFailed) {
            Complain("cannot write the results: " + std::generic_category().message(errno));
        }
        if (report.interrupted) {
            Complain("interrupted: " + std::to_string(tested) + " of " +
                     std::to_string(report.listed) + " files tested");
            std::fflush(env_.err);
            // velbrin-scan ends here by the signal, also the way out when a worker still tests a
            // file.
            if (env_.stopped) env_.stopped();
            return kExitInterrupted;
        }
        if (writeFailed || htmlFailed) return kExitTrouble;
        if (options_.rules == Rules::kThorough) {
            // Damage found, whatever else; else files or directories that could not be looked
            // at. Suspicious and not-checked files leave the status 0.
            if (report.outcomes.Of(Outcome::kDamaged) > 0) return kExitSomeFailed;
            const bool couldNotLook =
                report.AnyUnreadable() || report.outcomes.Of(Outcome::kUnreadable) > 0;
            return couldNotLook ? kExitTrouble : kExitAllGood;
        }
        if (report.AnyUnreadable()) return kExitTrouble;
        return report.counts.failed > 0 ? kExitSomeFailed : kExitAllGood;
    }

private:
    void Write(const std::string& text) {
        if (!text.empty()) std::fwrite(text.data(), 1, text.size(), out_);
    }
    void FlushNow() {
        std::fflush(out_);
        lastFlush_ = std::chrono::steady_clock::now();
    }
    void FlushDue() {
        if (std::chrono::steady_clock::now() - lastFlush_ >= kFlushInterval) FlushNow();
    }

    const Options& options_;
    const ScanEnvironment& env_;
    std::FILE* const out_;
    const bool outIsTerminal_;
    bool sharedTerminal_ = false;
    std::unique_ptr<ScanProgress> progress_;
    std::unique_ptr<scan::ReportWriter> writer_;
    std::chrono::steady_clock::time_point lastFlush_ = std::chrono::steady_clock::now();
};

}  // namespace

int RunScan(const Options& options, const ScanEnvironment& env) {
    ScanOutput output(options, env);
    scan::ScanHooks hooks = output.Hooks();
    const scan::ScanRequest request = RequestFor(options);
    // The HTML page is opened first, so that a FILE that cannot be written is said at once.
    std::unique_ptr<scan::HtmlReportRun> html;
    if (!options.html.empty()) {
        try {
            html = std::make_unique<scan::HtmlReportRun>(options.html, request);
        } catch (const std::exception& e) {
            output.ClearProgress();
            output.Complain(e.what());
            return kExitTrouble;
        }
        html->Attach(hooks);
    }

    scan::ScanReport report;
    try {
        report = scan::RunScanRequest(request, hooks);
    } catch (const ScanAborted&) {
        output.ClearProgress();
        throw;
    } catch (const std::exception& e) {
        output.ClearProgress();
        output.Complain(e.what());
        return kExitTrouble;
    }
    return output.Finish(report, html.get());
}

}  // namespace velbrin::cli
