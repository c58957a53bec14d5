#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "formats.h"

#ifndef VELBRIN_VERSION
#define VELBRIN_VERSION "unknown"
#endif

namespace velbrin::cli {

namespace {

// Digits only, with nothing before or after them.
std::optional<unsigned long long> ParseDigits(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return {};
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE) return {};
    return value;
}

int ParseJobs(const std::string& text) {
    const auto value = ParseDigits(text);
    if (!value || *value < 1 || *value > static_cast<unsigned long long>(kMaxJobs)) {
        throw UsageError("-j needs a number of workers from 1 to " + std::to_string(kMaxJobs) +
                         ", not '" + text + "'");
    }
    return static_cast<int>(*value);
}

// A byte count, optionally followed by K, M, G or T (powers of 1024).
long ParseBytes(const std::string& text) {
    const auto bad = [&] {
        return UsageError(
            "--max-memory needs a number of bytes (optionally with K, M, G or T), "
            "not '" +
            text + "'");
    };
    std::string digits = text;
    unsigned shift = 0;
    if (!digits.empty()) {
        switch (digits.back()) {
            case 'K':
            case 'k':
                shift = 10;
                break;
            case 'M':
            case 'm':
                shift = 20;
                break;
            case 'G':
            case 'g':
                shift = 30;
                break;
            case 'T':
            case 't':
                shift = 40;
                break;
            default:
                break;
        }
        if (shift != 0) digits.pop_back();
    }
    const auto value = ParseDigits(digits);
    if (!value) throw bad();
    const unsigned long long limit = static_cast<unsigned long long>(LONG_MAX) >> shift;
    if (*value > limit) throw bad();
    return static_cast<long>(*value << shift);
}

// The long options without a short form; the others use their letter.
enum LongOnly : int {
    kMask = 256,
    kMaxMemory,
    kDecode,
    kCache,
    kNoCache,
    kRefresh,
    kPrune,
    kStats,
    kOneLine,
    kLoadOnly,
    kStrict,
    kJson,
    kHtml,
    kPrintGood,
    kProgress,
    kNoProgress,
    kVersion,
    kFormats,
    kMaxPixels,
};

// Every option once. getopt_long also takes any unique abbreviation of a long name.
constexpr option kLongOptions[] = {
    {"mask", required_argument, nullptr, kMask},
    {"recursive", no_argument, nullptr, 'r'},
    {"load-only", no_argument, nullptr, kLoadOnly},
    {"strict", no_argument, nullptr, kStrict},
    {"max-memory", required_argument, nullptr, kMaxMemory},
    {"formats", required_argument, nullptr, kFormats},
    {"max-pixels", required_argument, nullptr, kMaxPixels},
    {"verbose", no_argument, nullptr, 'v'},
    {"one-line", no_argument, nullptr, kOneLine},
    {"print-good", no_argument, nullptr, kPrintGood},
    {"quiet", no_argument, nullptr, 'q'},
    {"null", no_argument, nullptr, '0'},
    {"json", no_argument, nullptr, kJson},
    {"html", required_argument, nullptr, kHtml},
    {"progress", no_argument, nullptr, kProgress},
    {"no-progress", no_argument, nullptr, kNoProgress},
    {"jobs", required_argument, nullptr, 'j'},
    {"decode", required_argument, nullptr, kDecode},
    // The file is glued only ("--cache=FILE"): "--cache FILE" would take a DIR for the file.
    {"cache", optional_argument, nullptr, kCache},
    {"refresh", no_argument, nullptr, kRefresh},
    {"prune", no_argument, nullptr, kPrune},
    {"no-cache", no_argument, nullptr, kNoCache},
    {"stats", no_argument, nullptr, kStats},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// "-" first: operands come back in their place among the options (as code 1), whatever
// POSIXLY_CORRECT says; ":" next: a missing value is told apart from an unknown option.
constexpr char kShortOptions[] = "-:rvq0hj:";

// The name an option was given by: its long name when the argument holding it is a long option.
std::string OptionName(int code, const char* argument) {
    if (std::strncmp(argument, "--", 2) == 0) {
        for (const option& o : kLongOptions) {
            if (o.name != nullptr && o.val == code) return std::string("--") + o.name;
        }
        return std::string(argument, std::strcspn(argument, "="));
    }
    return std::string("-") + static_cast<char>(code);
}

// Why getopt_long refused the argument it was reading.
UsageError Refused(int result, int code, const char* argument) {
    const bool isLong = std::strncmp(argument, "--", 2) == 0;
    if (result == ':')
        return UsageError("option '" + OptionName(code, argument) + "' needs a value");
    if (!isLong) return UsageError("unknown option '" + OptionName(code, argument) + "'");
    if (code != 0) return UsageError("option '" + OptionName(code, argument) + "' takes no value");
    // An unknown long name, or a prefix of several.
    const std::string given(argument + 2, std::strcspn(argument + 2, "="));
    std::string candidates;
    for (const option& o : kLongOptions) {
        if (o.name != nullptr && std::string_view(o.name).starts_with(given)) {
            candidates += std::string(candidates.empty() ? "" : ", ") + "--" + o.name;
        }
    }
    if (!given.empty() && candidates.find(',') != std::string::npos) {
        return UsageError("option '--" + given + "' is ambiguous: " + candidates);
    }
    return UsageError("unknown option '--" + given + "'");
}

}  // namespace

Options ParseOptions(const std::vector<std::string>& args) {
    Options options;
    bool maskGiven = false;
    // getopt_long wants a program name first and writable strings; its state is global, and
    // optind = 0 starts it afresh.
    std::vector<std::string> strings{"velbrin-scan"};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(strings.size() + 1);
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(strings.size());
    opterr = 0;
    optind = 0;
    for (;;) {
        // The argument being read: a cluster of short options stays at one index until its end.
        const int current = optind == 0 ? 1 : optind;
        // getopt_long keeps its state in globals, so ParseOptions must not run on two threads at
        // once; a parser of our own, with no global state, is to replace it.
        // NOLINTNEXTLINE(concurrency-mt-unsafe): the program parses its options on one thread
        const int code = getopt_long(argc, argv.data(), kShortOptions, kLongOptions, nullptr);
        if (code == -1) break;
        const std::string value = optarg != nullptr ? optarg : "";
        switch (code) {
            case 1:
                options.operands.push_back(value);
                break;
            case ':':
            case '?':
                throw Refused(code, optopt, argv[std::min(current, argc - 1)]);
            case kMask:
                maskGiven = true;
                options.mask = value;
                break;
            case 'j':
                options.jobs = ParseJobs(value);
                break;
            case kMaxMemory:
                options.maxMemory = ParseBytes(value);
                break;
            case kFormats: {
                std::string unknown;
                const auto formats = ParseFormatList(value, &unknown);
                if (!formats) {
                    throw UsageError("--formats needs all or a list of " +
                                     FormatListText(AllContentFormats()) + ", not '" + unknown +
                                     "'");
                }
                options.formats = *formats;
                break;
            }
            case kMaxPixels: {
                const auto pixels = ParseDigits(value);
                if (!pixels) throw UsageError("--max-pixels needs a number, not '" + value + "'");
                options.maxPixels = *pixels;
                break;
            }
            case kDecode:
                if (value != "auto" && value != "reference" && value != "libjpeg") {
                    throw UsageError("--decode needs auto, libjpeg or reference, not '" + value +
                                     "'");
                }
                options.fullDecode = value == "reference";
                options.noLeanPass = value == "libjpeg";
                break;
            case kCache:
                if (optarg != nullptr && value.empty())
                    throw UsageError("--cache= needs a file name");
                options.cache = true;
                options.cacheFile = value;
                break;
            case kNoCache:
                options.noCache = true;
                break;
            case kRefresh:
                options.refresh = true;
                break;
            case kPrune:
                options.prune = true;
                break;
            case kStats:
                options.stats = true;
                break;
            case kOneLine:
                options.oneLine = true;
                break;
            case kLoadOnly:
                options.loadOnly = true;
                break;
            case kStrict:
                options.strict = true;
                break;
            case 'r':
                options.recursive = true;
                break;
            case kJson:
                options.json = true;
                break;
            case kHtml:
                if (value.empty()) throw UsageError("--html needs a file name");
                options.html = value;
                break;
            case 'v':
                options.verbose = true;
                break;
            case 'q':
                options.quiet = true;
                break;
            case '0':
                options.nulls = true;
                break;
            case kPrintGood:
                options.printGood = true;
                break;
            case kProgress:
                options.progress = ProgressMode::On;
                break;
            case kNoProgress:
                options.progress = ProgressMode::Off;
                break;
            case 'h':
                options.help = true;
                break;
            case kVersion:
                options.version = true;
                break;
            default:
                throw UsageError("unknown option '" + OptionName(code, "-") + "'");
        }
    }
    // After "--": operands only.
    for (int i = optind; i < argc; ++i) options.operands.emplace_back(argv[i]);
    if (options.strict && options.loadOnly) {
        throw UsageError("--strict needs the JPEG decode, which --load-only leaves out");
    }
    if (options.nulls && options.json) throw UsageError("-0 and --json exclude each other");
    if (options.nulls && (options.verbose || options.oneLine)) {
        throw UsageError("-0 writes names alone, which -v and --one-line would change");
    }
    options.cache = (options.cache || options.refresh || options.prune) && !options.noCache;
    if (options.formats != 0 && !maskGiven) {
        options.mask = ContentModeMask(kMaskBoxDefault, options.formats);
    }
    return options;
}

// Short, in 80 columns: what each option does. The manual (man/velbrin-scan.1.in) says the rest:
// how names are quoted, the JSON fields, signals and the exit status in full.
std::string HelpText() {
    return std::string(R"HELP(Usage: velbrin-scan [OPTION]... [FILE|DIR]...
Find damaged picture files. Each FILE is tested, and each file of a DIR whose
name matches the mask, in the order given (no operand: the current directory).

What to scan:
      --mask=MASK      the files of a DIR to test: patterns separated by ';'
                       (default: )HELP") +
           kMaskBoxDefault + R"HELP()
  -r, --recursive      also every subdirectory of a DIR

What to check:
      --load-only      the picture load test alone, as a double-click does
      --strict         also fail a JPEG whose decode libjpeg warns about
      --max-memory=BYTES
                       memory libjpeg may use for one picture, with a K, M, G
                       or T suffix (default 1G; 0 for no cap)
      --formats=all    also PNG, GIF, WebP and TIFF, each file read as what its
                       content is (the default mask adds their extensions)
      --formats=LIST   the same for the formats named, separated by ',' (jpeg,
                       bmp, ico, wmf, emf, png, gif, webp, tiff)
      --max-pixels=N   with --formats, a picture with more pixels fails before
                       it is decoded (default 1073741824; 0 for no cap)

What to print (the failed names, then a summary):
  -v, --verbose        each failed name with the reason and its detail
      --one-line       the names on one line, each followed by ';'
      --print-good     the good files' names instead of the failed ones
  -q, --quiet          no summary line
  -0, --null           the names alone, each followed by a NUL byte
      --json           one JSON object instead of text
      --html FILE      also write an HTML report to FILE: a card and a
                       thumbnail for each failed file, its damage shaded
      --progress       progress on stderr even when it is not a terminal
      --no-progress    no progress (default: shown on a terminal)

How to run:
  -j, --jobs=N         N worker threads (default: one per processor)
      --cache[=FILE]   take the verdicts of unchanged files from the cache FILE
                       and keep the new ones there (default:
                       $XDG_CACHE_HOME/velbrin/verdicts.sqlite, else
                       ~/.cache/velbrin/verdicts.sqlite)
      --refresh        test every file again and store the new verdicts
      --prune          also remove the entries of files that no longer exist
      --no-cache       no cache, whatever else the command line says
      --stats          at the end, a line on stderr: how many files were tested
                       and how many taken from the cache
  -h, --help           show this help and exit
      --version        show the version and exit

Exit status: 0 if every tested file is good, 1 if one failed, 2 on trouble.

Examples:
  velbrin-scan -r -v ~/Pictures
                  every damaged picture under ~/Pictures, and why
  velbrin-scan -r -0 | xargs -0 -I{} mv -- {} ~/damaged/
                  move the damaged pictures under "." aside

How names are written, the JSON fields, signals and the cache: man velbrin-scan
)HELP";
}

std::string VersionText() { return std::string("velbrin-scan ") + VELBRIN_VERSION + "\n"; }

}  // namespace velbrin::cli
