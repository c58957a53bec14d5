// velbrin._velbrin: the Python package's way into the scan layer. Every rule (the listing, the
// tests, the report's texts) stays in C++; this layer converts arguments and results, releases the
// GIL while files are tested, looks for signals meanwhile, and maps errors to Python's. A guest
// in its host process: it changes no directory, no signal disposition, no other process-wide
// state, and links no signal handling or terminal code.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "check/format_registry.h"
#include "cli/scan_command.h"
#include "formats/decode_budget.h"
#include "listing/mask.h"
#include "scan/html_report.h"
#include "scan/item_verdict.h"
#include "scan/report_writers.h"
#include "scan/scan_plan.h"
#include "scan/scan_run.h"

namespace py = pybind11;

namespace velbrin::python {

using scan::ScanItem;
using scan::ScanPlan;
using scan::TestSettings;
using scan::Verdict;

namespace {

// A path or name that holds a NUL byte names nothing: the system would take the part before it
// for the whole. Refused as a ValueError, never cut.
const std::string& Checked(const std::string& text, const char* what) {
    if (text.find('\0') != std::string::npos) {
        throw py::value_error(std::string(what) + " cannot hold a NUL byte: " + QuoteName(text));
    }
    return text;
}

void CheckAll(const std::vector<std::string>& texts, const char* what) {
    for (const auto& text : texts) Checked(text, what);
}

// A verdict as it travels between processes: pickled by its fields. The structured binding
// stops the build when Verdict gains a field, so that none is ever lost on the way.
py::tuple VerdictState(const Verdict& verdict) {
    const auto& [good, error, detail, intact, lasting, outcome] = verdict;
    py::object part = py::none();
    if (intact)
        part = py::make_tuple(intact->intact, intact->total, static_cast<int>(intact->unit));
    py::object kind = py::none();
    if (outcome) kind = py::int_(static_cast<int>(*outcome));
    return py::make_tuple(good, py::bytes(error), py::bytes(detail), part, lasting, kind);
}

Verdict VerdictFromState(const py::tuple& state) {
    if (state.size() != 6) throw std::runtime_error("not the state of a Verdict");
    Verdict verdict;
    auto& [good, error, detail, intact, lasting, outcome] = verdict;
    good = state[0].cast<bool>();
    error = state[1].cast<std::string>();
    detail = state[2].cast<std::string>();
    if (!state[3].is_none()) {
        const auto part = state[3].cast<py::tuple>();
        intact = IntactPart{part[0].cast<uint64_t>(), part[1].cast<uint64_t>(),
                            static_cast<IntactPart::Unit>(part[2].cast<int>())};
    }
    lasting = state[4].cast<bool>();
    if (!state[5].is_none()) {
        const int kind = state[5].cast<int>();
        if (kind < 0 || kind > static_cast<int>(Outcome::kUnreadable)) {
            throw std::runtime_error("not the state of a Verdict");
        }
        outcome = static_cast<Outcome>(kind);
    }
    return verdict;
}

DecodePath DecodePathFor(const std::string& name) {
    const std::optional<DecodePath> path = scan::DecodePathNamed(name);
    if (!path)
        throw py::value_error("decode must be auto, libjpeg or reference, not '" + name + "'");
    return *path;
}

// The formats on for the package's `formats` text: "" (the default mode), "all", or names
// separated by ","; ValueError for a name no format has.
uint32_t FormatsFor(const std::string& formats) {
    if (formats.empty()) return 0;
    std::string unknown;
    const auto enabled = ParseFormatList(formats, &unknown);
    if (!enabled) {
        throw py::value_error("formats must be None, 'all' or names of " +
                              FormatListText(AllContentFormats()) + ", not '" + unknown + "'");
    }
    return *enabled;
}

// The package's names for the settings behind the core's limits.
LimitNames PackageLimitNames() { return {"max_pixels=", "max_memory="}; }

TestSettings MakeSettings(bool strict, bool loadOnly, long maxMemory, const std::string& decode,
                          const std::string& formats, uint64_t maxPixels,
                          const std::string& rules) {
    if (maxMemory < 0) throw py::value_error("max_memory must be 0 (no cap) or more");
    const std::optional<Rules> named = RulesFromToken(rules);
    if (!named) throw py::value_error("rules must be thorough or classic, not '" + rules + "'");
    const DecodePath path = DecodePathFor(decode);
    return scan::SettingsFor({strict, loadOnly, maxMemory, path, FormatsFor(formats), maxPixels,
                              PackageLimitNames(), *named});
}

// Settings travel to Dask's workers pickled by their fields; the structured bindings stop the
// build when the settings or their decode limits gain a field, so that none is left behind.
py::tuple SettingsState(const TestSettings& settings) {
    const auto& [rules, loadOnly, strict, limits, formats, zeroRunMinimum, limitNames] = settings;
    static_cast<void>(limitNames);  // the package's own (SettingsFromState)
    const auto& [maxMemoryToUse, maxScans, path] = limits;
    const auto& [enabled, maxPixels, formatsStrict, budget] = formats;
    static_cast<void>(budget);  // each process makes its own (SettingsFromState)
    return py::make_tuple(loadOnly, strict, maxMemoryToUse, static_cast<int>(path), enabled,
                          maxPixels, formatsStrict, static_cast<int>(rules), zeroRunMinimum,
                          maxScans);
}

TestSettings SettingsFromState(const py::tuple& state) {
    if (state.size() != 10) throw std::runtime_error("not the state of a Settings");
    TestSettings settings;
    auto& [rules, loadOnly, strict, limits, formats, zeroRunMinimum, limitNames] = settings;
    limitNames = PackageLimitNames();
    auto& [maxMemoryToUse, maxScans, path] = limits;
    auto& [enabled, maxPixels, formatsStrict, budget] = formats;
    loadOnly = state[0].cast<bool>();
    strict = state[1].cast<bool>();
    maxMemoryToUse = state[2].cast<long>();
    path = static_cast<DecodePath>(state[3].cast<int>());
    enabled = state[4].cast<uint32_t>();
    maxPixels = state[5].cast<uint64_t>();
    formatsStrict = state[6].cast<bool>();
    rules = state[7].cast<int>() == static_cast<int>(Rules::kThorough) ? Rules::kThorough
                                                                       : Rules::kClassic;
    zeroRunMinimum = state[8].cast<uint64_t>();
    maxScans = state[9].cast<uint32_t>();
    // A budget is not sent along: the settings a worker receives bring one of their own.
    budget = MakeScanBudget(maxMemoryToUse);
    return settings;
}

bool SameSettings(const TestSettings& a, const TestSettings& b) {
    return SettingsState(a).equal(SettingsState(b));
}

bool SameVerdict(const Verdict& a, const Verdict& b) {
    return VerdictState(a).equal(VerdictState(b));
}

// While the GIL is released for a long call, asks Python now and then whether a signal came
// (Ctrl-C): Python's handlers run with the GIL held, and an exception they raise (such as
// KeyboardInterrupt) stops the call and is raised once it has stopped.
class SignalWatch {
public:
    // Called with the GIL released.
    bool StopRequested() {
        if (error_) return true;
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0) {
            error_.emplace();  // takes the pending exception
            return true;
        }
        return false;
    }
    // Called with the GIL held: raises what a handler raised.
    void RaiseIfStopped() {
        if (!error_) return;
        py::error_already_set error = std::move(*error_);
        error_.reset();
        throw error;
    }

private:
    std::optional<py::error_already_set> error_;
};

// Runs the scan's tests through a runner given from Python (the Dask front end): it gets the
// listed items and gives their verdicts in order. A Python error it raises ends the scan and is
// raised again to the caller.
struct PythonRunner {
    py::object runner;
    std::optional<py::error_already_set> error;

    void operator()(const ScanPlan& plan, const TestSettings& settings, int workers,
                    const PoolCallbacks& callbacks) {
        const size_t count = plan.items.size();
        size_t reported = 0;
        {
            py::gil_scoped_acquire gil;
            try {
                py::list items;
                for (const auto& item : plan.items) {
                    items.append(py::make_tuple(py::bytes(item.shown), py::bytes(item.listed),
                                                py::bytes(item.path)));
                }
                py::object verdicts =
                    runner(py::bytes(plan.directory), items, py::cast(settings), workers);
                callbacks.tick(0);
                for (py::handle handle : verdicts) {
                    if (reported == count) break;
                    Verdict verdict = handle.cast<Verdict>();
                    callbacks.report(reported, std::move(verdict));
                    ++reported;
                    callbacks.tick(reported);
                }
            } catch (py::error_already_set& e) {
                error = std::move(e);
                throw scan::ScanAborted();
            }
        }
        if (reported != count) {
            throw std::runtime_error("the runner gave " + std::to_string(reported) +
                                     " verdicts for " + std::to_string(count) + " files");
        }
    }
};

// A Python object holding the runner, or none: the ordered pool on this process's threads.
scan::ScanRunner RunnerFor(py::object runner, std::shared_ptr<PythonRunner>& state) {
    if (runner.is_none()) return {};
    state = std::make_shared<PythonRunner>(PythonRunner{std::move(runner), std::nullopt});
    return
        [state](const ScanPlan& plan, const TestSettings& settings, int workers,
                const PoolCallbacks& callbacks) { (*state)(plan, settings, workers, callbacks); };
}

// One warning of a report, for Python: its kind's name and its text.
const char* WarningKindName(scan::WarningKind kind) {
    switch (kind) {
        case scan::WarningKind::kMissingFile:
            return "missing_file";
        case scan::WarningKind::kUnreadableDirectory:
            return "unreadable_directory";
        case scan::WarningKind::kNoFileMatched:
            return "no_file_matched";
        case scan::WarningKind::kCacheTrouble:
            return "cache_trouble";
        case scan::WarningKind::kReportTrouble:
            return "report_trouble";
    }
    return "";
}

// Runs a scan's work with the GIL released; then raises what Ctrl-C raised in Python, or the
// Python runner's own error that stopped the scan.
template <typename Work>
void RunWithoutGil(Work&& work, SignalWatch& signals, const std::shared_ptr<PythonRunner>& state) {
    bool aborted = false;
    {
        py::gil_scoped_release release;
        try {
            work();
        } catch (const scan::ScanAborted&) {
            aborted = true;
        }
    }
    signals.RaiseIfStopped();
    if (aborted && state && state->error) {
        state->error->restore();
        throw py::error_already_set();
    }
}

scan::ScanReport Scan(const std::vector<std::string>& operands, bool recursive,
                      const std::string& mask, int jobs, const TestSettings& settings,
                      py::object runner, const std::string& html) {
    CheckAll(operands, "a path");
    Checked(mask, "a mask");
    if (jobs < 0 || jobs > scan::kMaxJobs) {
        throw py::value_error("jobs must be from 1 to " + std::to_string(scan::kMaxJobs));
    }
    scan::ScanRequest request;
    request.operands = operands;
    request.recursive = recursive;
    request.mask = mask;
    request.jobs = jobs;
    request.settings = settings;
    std::shared_ptr<PythonRunner> state;
    SignalWatch signals;
    scan::ScanHooks hooks;
    hooks.run = RunnerFor(std::move(runner), state);
    hooks.stopRequested = [&signals] { return signals.StopRequested(); };
    // With html, the HTML report of the same scan, opened first so that a file that cannot be
    // written is said at once (velbrin.Error).
    std::unique_ptr<scan::HtmlReportRun> page;
    if (!html.empty()) {
        Checked(html, "a path");
        try {
            page = std::make_unique<scan::HtmlReportRun>(html, request);
        } catch (const std::runtime_error& e) {
            throw EReportUnwritable(e.what());
        }
        page->Attach(hooks);
    }
    scan::ScanReport report;
    RunWithoutGil([&] { report = scan::RunScanRequest(request, hooks); }, signals, state);
    if (page) {
        std::string why;
        if (!page->Finish(report, &why)) {
            report.warnings.push_back({scan::WarningKind::kReportTrouble, why});
        }
    }
    return report;
}

int RunCommand(const std::vector<std::string>& args, const std::string& program,
               py::object runner) {
    std::fflush(stdout);
    std::shared_ptr<PythonRunner> state;
    SignalWatch signals;
    cli::ScanEnvironment env;
    env.program = program;
    env.run = RunnerFor(std::move(runner), state);
    env.stopRequested = [&signals] { return signals.StopRequested(); };
    int status = cli::kExitTrouble;
    RunWithoutGil([&] { status = cli::RunScanCommand(args, env); }, signals, state);
    return status;
}

}  // namespace

}  // namespace velbrin::python

namespace velbrin::python {
namespace {

// Verdict: a file's verdict, read-only, compared and pickled by its fields.
void BindVerdict(py::module_& m) {
    py::class_<Verdict>(m, "Verdict")
        .def_readonly("good", &Verdict::good)
        .def_property_readonly("error", [](const Verdict& v) { return py::bytes(v.error); })
        .def_property_readonly("detail", [](const Verdict& v) { return py::bytes(v.detail); })
        .def_property_readonly("intact",
                               [](const Verdict& v) -> py::object {
                                   if (!v.intact) return py::none();
                                   return py::float_(IntactShare(*v.intact));
                               })
        .def_readonly("lasting", &Verdict::lasting)
        .def_property_readonly(
            "outcome", [](const Verdict& v) { return std::string(OutcomeToken(OutcomeOf(v))); })
        .def("__eq__", &SameVerdict)
        .def(py::pickle([](const Verdict& v) { return VerdictState(v); },
                        [](const py::tuple& state) { return VerdictFromState(state); }));
}

// Settings: what the tests are asked, made from the package's keywords.
void BindSettings(py::module_& m) {
    py::class_<TestSettings>(m, "Settings")
        .def(py::init(&MakeSettings), py::kw_only(), py::arg("strict") = false,
             py::arg("load_only") = false, py::arg("max_memory") = scan::kDefaultMaxMemory,
             py::arg("decode") = "auto", py::arg("formats") = "",
             py::arg("max_pixels") = kDefaultMaxPixels, py::arg("rules") = "thorough")
        .def_property_readonly(
            "rules", [](const TestSettings& s) { return std::string(RulesToken(s.rules)); })
        .def_readonly("strict", &TestSettings::strict)
        .def_readonly("load_only", &TestSettings::loadOnly)
        .def_property_readonly("max_memory",
                               [](const TestSettings& s) { return s.limits.maxMemoryToUse; })
        .def_property_readonly(
            "decode", [](const TestSettings& s) { return scan::DecodePathName(s.limits.path); })
        .def_property_readonly(
            "formats", [](const TestSettings& s) { return FormatListText(s.formats.enabled); })
        .def_property_readonly("max_pixels",
                               [](const TestSettings& s) { return s.formats.maxPixels; })
        .def("__eq__", &SameSettings)
        .def(py::pickle([](const TestSettings& s) { return SettingsState(s); },
                        [](const py::tuple& state) { return SettingsFromState(state); }));
}

// Report: a scan's report, its files, counts, warnings and JSON.
void BindReport(py::module_& m) {
    py::class_<scan::ScanReport>(m, "Report")
        .def_property_readonly("directory",
                               [](const scan::ScanReport& r) { return py::bytes(r.directory); })
        .def_property_readonly("mask", [](const scan::ScanReport& r) { return py::bytes(r.mask); })
        .def_property_readonly("files",
                               [](const scan::ScanReport& r) {
                                   py::list files;
                                   for (const auto& entry : r.files) {
                                       files.append(py::make_tuple(
                                           py::bytes(entry.item.shown), py::cast(entry.verdict),
                                           py::bytes(scan::ScriptPath(r, entry))));
                                   }
                                   return files;
                               })
        .def_property_readonly(
            "rules", [](const scan::ScanReport& r) { return std::string(RulesToken(r.rules)); })
        .def_property_readonly("outcomes",
                               [](const scan::ScanReport& r) {
                                   py::dict counts;
                                   for (int i = 0; i < 5; ++i) {
                                       counts[OutcomeToken(static_cast<Outcome>(i))] =
                                           r.outcomes.of[i];
                                   }
                                   return counts;
                               })
        .def_property_readonly(
            "not_checked",
            [](const scan::ScanReport& r) {
                py::dict counts;
                for (const auto& [ext, count] : r.outcomes.notCheckedByExtension) {
                    counts[py::str(ext)] = count;
                }
                return counts;
            })
        .def_property_readonly("good", [](const scan::ScanReport& r) { return r.counts.good; })
        .def_property_readonly("failed", [](const scan::ScanReport& r) { return r.counts.failed; })
        .def_property_readonly("tested", [](const scan::ScanReport& r) { return r.counts.tested; })
        .def_property_readonly("summary",
                               [](const scan::ScanReport& r) {
                                   if (r.rules == Rules::kThorough) {
                                       return scan::OutcomeSummaryText(r);
                                   }
                                   return ScanSummaryText(r.counts.good, r.counts.failed,
                                                          r.counts.tested);
                               })
        .def_property_readonly(
            "warnings",
            [](const scan::ScanReport& r) {
                py::list warnings;
                for (const auto& w : r.warnings) {
                    warnings.append(py::make_tuple(WarningKindName(w.kind), py::bytes(w.text)));
                }
                return warnings;
            })
        .def_readonly("interrupted", &scan::ScanReport::interrupted)
        .def(
            "json",
            [](const scan::ScanReport& r) {
                scan::JsonReportWriter writer;
                return py::bytes(scan::WriteReport(r, writer));
            },
            "The report as velbrin-scan --json writes it.");
}

// The tests of one file, of content in memory, and of listed items.
void BindTests(py::module_& m) {
    m.def(
        "check",
        [](const std::string& path, const TestSettings& settings) {
            const ScanItem item = scan::FileItem(Checked(path, "a path"));
            py::gil_scoped_release release;
            return scan::TestItem(item, settings);
        },
        py::arg("path"), py::arg("settings"), "The verdict of FILE mode's test of path.");

    m.def(
        "check_content",
        [](py::buffer data, const std::string& name, const TestSettings& settings) {
            const py::buffer_info info = data.request();
            if (info.ndim != 1 || info.itemsize != 1 || info.strides[0] != 1) {
                throw py::type_error("data must be contiguous bytes");
            }
            const std::span<const uint8_t> content(static_cast<const uint8_t*>(info.ptr),
                                                   static_cast<size_t>(info.size));
            const ScanItem item = scan::FileItem(Checked(name, "a name"));
            py::gil_scoped_release release;
            return scan::TestContent(item.listed, content, settings);
        },
        py::arg("data"), py::arg("name"), py::arg("settings"),
        "The verdict of the tests on data, as if it were the file name.");

    m.def(
        "test_items",
        [](const std::vector<std::pair<std::string, std::string>>& items,
           const TestSettings& settings) {
            for (const auto& [listed, path] : items) {
                Checked(listed, "a name");
                Checked(path, "a path");
            }
            std::vector<Verdict> verdicts;
            verdicts.reserve(items.size());
            py::gil_scoped_release release;
            for (const auto& [listed, path] : items) {
                verdicts.push_back(scan::TestItem({path, listed, path}, settings));
            }
            return verdicts;
        },
        py::arg("items"), py::arg("settings"),
        "The verdicts of (listed name, path) pairs, one after the other, in their order.");
}

// The listing, the default mask, the scan and the command line.
void BindScans(py::module_& m) {
    m.def(
        "list_dir",
        [](const std::string& dir, const std::string& mask, bool recursive) {
            Checked(dir, "a path");
            Checked(mask, "a mask");
            std::vector<std::string> names;
            {
                py::gil_scoped_release release;
                for (auto& item : scan::ListDirectoryPlan(dir, mask, recursive).items) {
                    names.push_back(std::move(item.shown));
                }
            }
            std::vector<py::bytes> out;
            out.reserve(names.size());
            for (const auto& name : names) out.emplace_back(name);
            return out;
        },
        py::arg("dir"), py::arg("mask"), py::arg("recursive"),
        "The names velbrin-scan lists in dir, relative to it, in its order.");

    m.def(
        "default_mask",
        [](const std::string& formats, const std::string& rules) {
            if (rules == "thorough") return std::string("*");
            const uint32_t enabled = FormatsFor(formats);
            return enabled == 0 ? std::string(kMaskBoxDefault)
                                : ContentModeMask(kMaskBoxDefault, enabled);
        },
        py::arg("formats"), py::arg("rules") = "classic",
        "The mask a directory is listed with by default under those rules and in that mode.");

    m.def("scan", &Scan, py::arg("operands"), py::arg("recursive"), py::arg("mask"),
          py::arg("jobs"), py::arg("settings"), py::arg("runner") = py::none(),
          py::arg("html") = std::string(),
          "The report of a scan of operands. runner(directory, items, settings, workers) gives "
          "the verdicts of items in order; None tests on local threads. A signal whose handler "
          "raises (Ctrl-C) stops the scan, and its exception is raised.");

    m.def("run_command", &RunCommand, py::arg("args"), py::arg("program"),
          py::arg("runner") = py::none(),
          "velbrin-scan with these arguments on the process's stdout and stderr; its exit "
          "status. runner as for scan().");
}

}  // namespace
}  // namespace velbrin::python

PYBIND11_MODULE(_velbrin, m) {
    using namespace velbrin;
    using namespace velbrin::python;
    m.doc() = "The scan layer's listing, tests and reports (internal: use the velbrin package)";

    static py::exception<EVelbrinError> error(m, "Error");
    // Every error of the core and the scan layer reaches Python as velbrin.Error, in one place:
    // a directory that cannot be listed, a report page that cannot be written.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const EVelbrinError& e) {
            error(e.what());
        }
    });

    m.attr("DEFAULT_MASK") = kMaskBoxDefault;
    m.attr("DEFAULT_MAX_MEMORY") = scan::kDefaultMaxMemory;
    m.attr("DEFAULT_MAX_PIXELS") = kDefaultMaxPixels;

    BindVerdict(m);
    BindSettings(m);
    BindReport(m);
    BindTests(m);
    BindScans(m);
}
