/*
 * Runs a scan as a child process and turns its standard output into a struct that tests can
 * compare. The two core scans differ only in their arguments and share one parser for the probe's
 * tab-separated records, while velbrin-scan's plain text has a parser of its own. Both set
 * kScanTimeout over whatever timeout the caller passed, and both keep the raw ProcessResult beside
 * the parsed values.
 */
#include "scan_runs.h"

#include <sstream>

namespace velbrin::testing {

namespace {

// Empty fields are kept and there is at least one field, even for an empty line, so callers may
// read element 0 unchecked. On the last field tab is npos, and substr cuts the oversized count to
// the end of the line.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    size_t begin = 0;
    for (;;) {
        const size_t tab = line.find('\t', begin);
        fields.push_back(line.substr(begin, tab - begin));
        if (tab == std::string::npos) return fields;
        begin = tab + 1;
    }
}

// Only \r and \n pairs are decoded; other backslashes, a trailing one included, pass through as
// they are.
std::string Unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'r' || text[i + 1] == 'n')) {
            out += text[i + 1] == 'r' ? '\r' : '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::string CoreScanProbe() { return VELBRIN_CORE_SCAN_PROBE; }

std::string VelbrinScanBinary() {
#ifdef VELBRIN_SCAN_BINARY
    return VELBRIN_SCAN_BINARY;
#else
    return {};
#endif
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

namespace {

CoreScanRun RunProbe(const std::vector<std::string>& argv, ProcessOptions options) {
    options.timeout = kScanTimeout;
    CoreScanRun run;
    run.process = RunProcess(argv, options);
    // A record with an unknown tag or the wrong number of fields is skipped, leaving its defaults,
    // so an absent summary makes Finished() false.
    for (const std::string& line : Lines(run.process.out)) {
        const auto f = Fields(line);
        if (f[0] == "file" && f.size() == 4) {
            run.files[f[1]] = {f[2] == "good", Unescaped(f[3])};
        } else if (f[0] == "results" && f.size() == 2) {
            run.results = Unescaped(f[1]);
        } else if (f[0] == "summary" && f.size() == 2) {
            run.summary = f[1];
        } else if (f[0] == "maxrss_kb" && f.size() == 3) {
            run.rssBeforeKb = std::stol(f[1]);
            run.rssAfterKb = std::stol(f[2]);
        }
    }
    return run;
}

}  // namespace

CoreScanRun RunCoreScan(const std::string& dir, const std::vector<std::string>& names,
                        ProcessOptions options) {
    std::vector<std::string> argv = {CoreScanProbe(), dir};
    argv.insert(argv.end(), names.begin(), names.end());
    return RunProbe(argv, std::move(options));
}

CoreScanRun RunCoreScanOfList(const std::string& dir, const std::string& mask,
                              ProcessOptions options) {
    return RunProbe({CoreScanProbe(), "--list", mask, dir}, std::move(options));
}

CliScanRun RunVelbrinScan(const std::vector<std::string>& args, ProcessOptions options) {
    std::vector<std::string> argv = {VelbrinScanBinary(), "--rules=classic", "-v", "--no-progress"};
    argv.insert(argv.end(), args.begin(), args.end());
    options.timeout = kScanTimeout;
    CliScanRun run;
    run.process = RunProcess(argv, options);
    std::vector<std::string> lines = Lines(run.process.out);
    if (lines.empty()) return run;
    // The last line is the summary and must come off before the loop, or it would count as a
    // failure.
    run.summary = lines.back();
    lines.pop_back();
    for (const std::string& line : lines) {
        // For "a.jpg: cut", colon is 5 and the reason starts at 7; with no separator the whole
        // line is the name.
        const size_t colon = line.find(": ");
        const std::string name = line.substr(0, colon);
        run.failures[name] = colon == std::string::npos ? std::string() : line.substr(colon + 2);
        run.failedInOrder.push_back(name);
    }
    return run;
}

}  // namespace velbrin::testing
