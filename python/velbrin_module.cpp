// velbrin._velbrin: the Python package's way into velbrin-scan's own code. Every rule (the
// listing, the tests, the report's texts, the exit status) stays in C++; this layer converts
// arguments, releases the GIL while files are tested and maps errors to Python's.
#include <fcntl.h>
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "errors.h"
#include "file_list.h"
#include "formats.h"
#include "item_verdict.h"
#include "options.h"
#include "report_writers.h"
#include "scan_command.h"
#include "scan_plan.h"

namespace py = pybind11;

namespace velbrin::python {

using cli::Options;
using scan::ScanItem;
using scan::ScanPlan;
using scan::TestSettings;
using scan::Verdict;

namespace {

// The File list reads the process's current directory, so a listing moves it there for a
// while. Listings take this lock exclusively and put the directory back when they are done;
// tests of relative paths take it shared, so that they never open a name from the wrong place.
std::shared_mutex& CurrentDirectoryLock() {
    static std::shared_mutex lock;
    return lock;
}

// Holds the current directory and puts it back on Restore() or destruction.
class CurrentDirectoryKeeper {
public:
    CurrentDirectoryKeeper() : lock_(CurrentDirectoryLock()) {
        fd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    ~CurrentDirectoryKeeper() { Restore(); }
    CurrentDirectoryKeeper(const CurrentDirectoryKeeper&) = delete;
    CurrentDirectoryKeeper& operator=(const CurrentDirectoryKeeper&) = delete;

    void Restore() {
        if (!lock_.owns_lock()) return;
        if (fd_ >= 0) {
            // Nothing better to do when the old directory is gone: the listing's stays.
            [[maybe_unused]] const int ignored = ::fchdir(fd_);
            ::close(fd_);
            fd_ = -1;
        }
        lock_.unlock();
    }

private:
    std::unique_lock<std::shared_mutex> lock_;
    int fd_ = -1;
};

// A FILE* that collects what is written to it, for reports returned to Python.
class MemoryStream {
public:
    MemoryStream() : file_(::open_memstream(&data_, &size_)) {
        if (file_ == nullptr) throw std::bad_alloc();
    }
    ~MemoryStream() {
        if (file_ != nullptr) std::fclose(file_);
        std::free(data_);
    }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    std::FILE* get() const { return file_; }
    std::string Take() {
        std::fflush(file_);
        return std::string(data_, size_);
    }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    std::FILE* file_;
};

// A verdict as it travels between processes: pickled by its fields. The structured binding
// stops the build when Verdict gains a field, so that none is ever lost on the way.
py::tuple VerdictState(const Verdict& verdict) {
    const auto& [good, error, detail, intact] = verdict;
    py::object part = py::none();
    if (intact)
        part = py::make_tuple(intact->intact, intact->total, static_cast<int>(intact->unit));
    return py::make_tuple(good, py::bytes(error), py::bytes(detail), part);
}

Verdict VerdictFromState(const py::tuple& state) {
    if (state.size() != 4) throw std::runtime_error("not the state of a Verdict");
    Verdict verdict;
    auto& [good, error, detail, intact] = verdict;
    good = state[0].cast<bool>();
    error = state[1].cast<std::string>();
    detail = state[2].cast<std::string>();
    if (!state[3].is_none()) {
        const auto part = state[3].cast<py::tuple>();
        intact = IntactPart{part[0].cast<uint64_t>(), part[1].cast<uint64_t>(),
                            static_cast<IntactPart::Unit>(part[2].cast<int>())};
    }
    return verdict;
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

TestSettings MakeSettings(bool strict, bool loadOnly, long maxMemory, const std::string& formats,
                          uint64_t maxPixels) {
    if (maxMemory < 0) throw py::value_error("max_memory must be 0 (no cap) or more");
    Options options;
    options.strict = strict;
    options.loadOnly = loadOnly;
    options.maxMemory = maxMemory;
    options.formats = FormatsFor(formats);
    options.maxPixels = maxPixels;
    return cli::TestSettingsFor(options);
}

py::tuple SettingsState(const TestSettings& settings) {
    return py::make_tuple(settings.loadOnly, settings.strict, settings.limits.maxMemoryToUse,
                          settings.limits.path == DecodePath::kReference, settings.formats.enabled,
                          settings.formats.maxPixels);
}

TestSettings SettingsFromState(const py::tuple& state) {
    if (state.size() != 6) throw std::runtime_error("not the state of a Settings");
    TestSettings settings;
    settings.loadOnly = state[0].cast<bool>();
    settings.strict = state[1].cast<bool>();
    settings.limits.maxMemoryToUse = state[2].cast<long>();
    if (state[3].cast<bool>()) settings.limits.path = DecodePath::kReference;
    settings.formats.enabled = state[4].cast<uint32_t>();
    settings.formats.maxPixels = state[5].cast<uint64_t>();
    return settings;
}

Verdict TestItemHere(const ScanItem& item, const TestSettings& settings) {
    if (!item.path.empty() && item.path[0] == '/') return scan::TestItem(item, settings);
    std::shared_lock lock(CurrentDirectoryLock());
    return scan::TestItem(item, settings);
}

// The report velbrin-scan --json writes for one file, as JSON text: what a result object is
// read from, so that it holds exactly the fields and texts of the scan's report.
std::string OneFileJson(const ScanItem& item, const Verdict& verdict) {
    scan::ScanReport report;
    report.listed = 1;
    (verdict.good ? report.counts.good : report.counts.failed) = 1;
    report.counts.tested = 1;
    report.files.push_back({item, verdict});
    scan::JsonReportWriter writer;
    return scan::WriteReport(report, writer);
}

py::bytes Bytes(const std::string& text) { return py::bytes(text); }

// Runs the scan with the runner given from Python, or on this process's threads. A Python
// error raised by the runner ends the scan and is raised again to the caller.
struct PythonRunner {
    py::object runner;  // None: local threads
    std::optional<py::error_already_set> error;
    CurrentDirectoryKeeper* keeper = nullptr;

    void operator()(const ScanPlan& plan, const TestSettings& settings, int workers,
                    const PoolCallbacks& callbacks) {
        // The listing is over: DIR mode's paths are absolute, FILE mode's are as typed, from
        // the directory the caller was in.
        keeper->Restore();
        if (runner.is_none()) {
            std::shared_lock lock(CurrentDirectoryLock());
            RunInOrder(plan.items.size(), workers, callbacks);
            return;
        }
        const size_t count = plan.items.size();
        size_t reported = 0;
        {
            py::gil_scoped_acquire gil;
            try {
                py::list items;
                for (const auto& item : plan.items) {
                    items.append(
                        py::make_tuple(Bytes(item.shown), Bytes(item.listed), Bytes(item.path)));
                }
                py::object verdicts =
                    runner(Bytes(plan.directory), items, py::cast(settings), workers);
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
                throw cli::ScanAborted();
            }
        }
        if (reported != count) {
            throw std::runtime_error("the runner gave " + std::to_string(reported) +
                                     " verdicts for " + std::to_string(count) + " files");
        }
    }
};

int RunWithRunner(const std::function<int(const cli::ScanEnvironment&)>& run,
                  cli::ScanEnvironment env, py::object runner) {
    PythonRunner state{std::move(runner), std::nullopt, nullptr};
    int status = 2;
    bool aborted = false;
    {
        py::gil_scoped_release release;
        CurrentDirectoryKeeper keeper;
        state.keeper = &keeper;
        env.run = [&state](const ScanPlan& plan, const TestSettings& settings, int workers,
                           const PoolCallbacks& callbacks) {
            state(plan, settings, workers, callbacks);
        };
        try {
            status = run(env);
        } catch (const cli::ScanAborted&) {
            aborted = true;
        }
    }
    if (aborted && state.error) {
        state.error->restore();
        throw py::error_already_set();
    }
    return status;
}

}  // namespace

}  // namespace velbrin::python

PYBIND11_MODULE(_velbrin, m) {
    using namespace velbrin;
    using namespace velbrin::python;
    m.doc() = "velbrin-scan's listing, tests and reports (internal: use the velbrin package)";

    RegisterJpegImageFormat();

    static py::exception<EVelbrinError> error(m, "Error");
    // Every error of the core reaches Python in one place: errors of the listing as
    // velbrin.Error, wrong arguments as ValueError.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const scan::UnreadableDirectory& e) {
            error(e.what());
        } catch (const EVelbrinError& e) {
            error(e.what());
        } catch (const cli::UsageError& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        }
    });

    m.attr("DEFAULT_MASK") = kMaskBoxDefault;
    m.attr("DEFAULT_MAX_MEMORY") = cli::kDefaultMaxMemory;
    m.attr("DEFAULT_MAX_PIXELS") = kDefaultMaxPixels;

    py::class_<Verdict>(m, "Verdict")
        .def_property_readonly("good", [](const Verdict& v) { return v.good; })
        .def(py::pickle([](const Verdict& v) { return VerdictState(v); },
                        [](const py::tuple& state) { return VerdictFromState(state); }));

    py::class_<TestSettings>(m, "Settings")
        .def(py::init(&MakeSettings), py::kw_only(), py::arg("strict") = false,
             py::arg("load_only") = false, py::arg("max_memory") = cli::kDefaultMaxMemory,
             py::arg("formats") = "", py::arg("max_pixels") = kDefaultMaxPixels)
        .def(py::pickle([](const TestSettings& s) { return SettingsState(s); },
                        [](const py::tuple& state) { return SettingsFromState(state); }));

    m.def(
        "test_file",
        [](const std::string& path, const TestSettings& settings) {
            const ScanItem item = scan::FileItem(path);
            Verdict verdict;
            {
                py::gil_scoped_release release;
                verdict = TestItemHere(item, settings);
            }
            return py::bytes(OneFileJson(item, verdict));
        },
        py::arg("path"), py::arg("settings"),
        "The one-file JSON report of FILE mode's test of path.");

    m.def(
        "test_content",
        [](py::buffer data, const std::string& name, const TestSettings& settings) {
            const py::buffer_info info = data.request();
            if (info.ndim != 1 || info.itemsize != 1 || info.strides[0] != 1) {
                throw py::type_error("data must be contiguous bytes");
            }
            const std::span<const uint8_t> content(static_cast<const uint8_t*>(info.ptr),
                                                   static_cast<size_t>(info.size));
            const ScanItem item = scan::FileItem(name);
            Verdict verdict;
            {
                py::gil_scoped_release release;
                verdict = scan::TestContent(item.listed, content, settings);
            }
            return py::bytes(OneFileJson(item, verdict));
        },
        py::arg("data"), py::arg("name"), py::arg("settings"),
        "The one-file JSON report of the tests on data, as if it were the file name.");

    m.def(
        "test_items",
        [](const std::vector<std::pair<std::string, std::string>>& items,
           const TestSettings& settings) {
            std::vector<Verdict> verdicts;
            verdicts.reserve(items.size());
            {
                py::gil_scoped_release release;
                for (const auto& [listed, path] : items) {
                    verdicts.push_back(TestItemHere({path, listed, path}, settings));
                }
            }
            return verdicts;
        },
        py::arg("items"), py::arg("settings"),
        "The verdicts of (listed name, path) pairs, one after the other, in their order.");

    m.def(
        "list_dir",
        [](const std::string& dir, const std::string& mask, bool recursive) {
            std::vector<std::string> names;
            {
                py::gil_scoped_release release;
                CurrentDirectoryKeeper keeper;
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
        [](const std::string& formats) {
            const uint32_t enabled = FormatsFor(formats);
            return enabled == 0 ? std::string(kMaskBoxDefault)
                                : ContentModeMask(kMaskBoxDefault, enabled);
        },
        py::arg("formats"), "The mask a directory is listed with by default in that mode.");

    m.def(
        "run_command",
        [](const std::vector<std::string>& args, const std::string& program, py::object runner) {
            std::fflush(stdout);
            cli::ScanEnvironment env;
            env.program = program;
            return RunWithRunner(
                [&](const cli::ScanEnvironment& e) { return cli::RunScanCommand(args, e); }, env,
                std::move(runner));
        },
        py::arg("args"), py::arg("program"), py::arg("runner") = py::none(),
        "velbrin-scan with these arguments on the process's stdout and stderr; its exit status. "
        "runner(directory, items, settings, workers) gives the verdicts of items in order; "
        "None tests on local threads.");

    m.def(
        "scan_json",
        [](const std::vector<std::string>& operands, bool recursive, const std::string& mask,
           int jobs, bool strict, bool loadOnly, long maxMemory, const std::string& formats,
           uint64_t maxPixels, py::object runner) {
            if (jobs < 0 || jobs > cli::kMaxJobs) {
                throw py::value_error("jobs must be from 1 to " + std::to_string(cli::kMaxJobs));
            }
            if (maxMemory < 0) throw py::value_error("max_memory must be 0 (no cap) or more");
            Options options;
            options.operands = operands;
            options.recursive = recursive;
            options.mask = mask;
            options.jobs = jobs;
            options.strict = strict;
            options.loadOnly = loadOnly;
            options.maxMemory = maxMemory;
            options.formats = FormatsFor(formats);
            options.maxPixels = maxPixels;
            options.json = true;
            options.progress = cli::ProgressMode::Off;
            auto out = std::make_unique<MemoryStream>();
            auto err = std::make_unique<MemoryStream>();
            cli::ScanEnvironment env;
            env.program = "velbrin";
            env.out = out->get();
            env.err = err->get();
            const int status = RunWithRunner(
                [&](const cli::ScanEnvironment& e) { return cli::RunScan(options, e); }, env,
                std::move(runner));
            return py::make_tuple(status, py::bytes(out->Take()), py::bytes(err->Take()));
        },
        py::arg("operands"), py::arg("recursive"), py::arg("mask"), py::arg("jobs"),
        py::arg("strict"), py::arg("load_only"), py::arg("max_memory"), py::arg("formats"),
        py::arg("max_pixels"), py::arg("runner") = py::none(),
        "velbrin-scan --json's report, its complaints and its exit status.");
}
