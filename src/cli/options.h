#pragma once
// The command line of velbrin-scan: what it asks for, read from argv.

#include <cstdint>
#include <string>
#include <vector>

#include "base/errors.h"
#include "formats/format_settings.h"
#include "listing/mask.h"
#include "scan/scan_request.h"

namespace velbrin::cli {

// libjpeg may use this much memory for one picture unless --max-memory says otherwise.
inline constexpr long kDefaultMaxMemory = scan::kDefaultMaxMemory;
inline constexpr int kMaxJobs = scan::kMaxJobs;

// A command line that cannot be run; its text says why. The command line's own word, under the
// one base of base/errors.h.
class UsageError : public EVelbrinError {
public:
    explicit UsageError(const std::string& message) : EVelbrinError(message) {}
};

enum class ProgressMode { Auto, On, Off };

struct Options {
    // --rules: thorough by default; classic keeps the window's rules and outputs exactly.
    Rules rules = Rules::kThorough;
    std::string mask = kMaskBoxDefault;  // under the thorough rules "*" unless --mask is given
    bool oneLine = false;
    bool loadOnly = false;
    bool strict = false;
    bool recursive = false;
    bool json = false;
    std::string html;  // --html=FILE: also write the HTML report there
    bool verbose = false;
    bool quiet = false;      // -q: no summary line
    bool nulls = false;      // -0: names only, raw, each followed by a NUL byte
    bool printGood = false;  // the good files' names instead of the failed ones
    // --list: the files of these outcomes are written (scan::OutcomeBit); 0: as the rules have
    // it.
    uint32_t list = 0;
    int jobs = 0;  // 0: one worker per processor
    ProgressMode progress = ProgressMode::Auto;
    long maxMemory = kDefaultMaxMemory;  // 0: no cap
    // --formats=all or --formats=LIST: the content mode with these formats on (bits of the
    // core's content table); 0: the default mode. Without --mask, the mask then adds the new
    // formats' extensions.
    uint32_t formats = 0;
    uint64_t maxPixels = kDefaultMaxPixels;  // --max-pixels; 0: no cap
    // --decode=reference: the JPEG completeness test decodes every row, as the partial decode's
    // yardstick in benchmarks; --decode=libjpeg: the completeness test without the lean pass, as
    // its yardstick. Not in --help, the verdicts being the same.
    DecodePath decode = DecodePath::kAuto;
    // The verdict cache: used with --cache, --refresh or --prune, and never with --no-cache,
    // whatever the order.
    bool cache = false;
    std::string cacheFile;  // --cache=FILE; empty: the default file
    bool refresh = false;   // test every file again and store the new verdicts
    bool prune = false;     // remove the entries of files that no longer exist
    bool noCache = false;
    bool stats = false;  // a line on stderr: files tested and taken from the cache
    bool help = false;
    bool version = false;
    std::vector<std::string> operands;  // DIR, or FILE...
};

// Reads the options and operands. Raises UsageError for an unknown option, a missing or bad
// value, or options that contradict each other.
Options ParseOptions(const std::vector<std::string>& args);

// What --help prints.
std::string HelpText();
// What --version prints.
std::string VersionText();

}  // namespace velbrin::cli
