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
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(strings.size());
    opterr = 0;
    optind = 0;
    for (;;) {
        // The argument being read: a cluster of short options stays at one index until its end.
        const int current = optind == 0 ? 1 : optind;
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

std::string HelpText() {
    return std::string(R"HELP(Usage: velbrin-scan [OPTION]... [FILE|DIR]...
Find damaged picture files. Each operand is tested in the order given (none: "."): a FILE as
it is, a DIR by every file of it that matches the mask, in the order Velbrin's window lists
them. A file goes through the picture load test, then, when its upper-case name holds "JPEG" or
"JPG", the JPEG completeness test.

What to scan:
      --mask MASK      the files of a DIR to test: patterns separated by ";" (default
                       ")HELP") +
           kMaskBoxDefault + R"HELP(")
  -r, --recursive      also every subdirectory of a DIR (hidden ones and symbolic links to
                       directories left out): a directory's files first, then its
                       subdirectories in sorted order; the tests see each bare name

What to check:
      --load-only      the picture load test alone, as a double-click in the window does
      --strict         also fail a JPEG whose decode ran out of data, met corrupt data or an
                       inconsistent progression (libjpeg's warning is the reason); other
                       warnings never fail a file
      --max-memory BYTES
                       memory libjpeg may use for one picture, with an optional K, M, G or
                       T suffix (default 1G; 0 for no cap); a picture that needs more fails
      --formats=all    also PNG, GIF, WebP and TIFF; a file is read as what
                       its content is (JPEG content gets the completeness
                       test whatever its name); the default mask adds their
                       extensions; the man page says what each check sees
      --formats=LIST   the same for the formats named, of jpeg, bmp, ico,
                       wmf, emf, png, gif, webp, tiff, separated by ","
      --max-pixels N   with --formats, a picture, frame or page of more
                       pixels fails before it is decoded (default
                       1073741824; 0 for no cap)

What to print (stdout: the failed names in list order, then the summary):
  -v, --verbose        each failed name followed by ": " and the reason, then the detail in
                       parentheses where there is one (libjpeg's own message, what the
                       completeness test saw, the memory cap)
      --one-line       the names on one line, each followed by ";"
      --print-good     the good files' names instead of the failed ones
  -q, --quiet          no summary line
  -0, --null           the names alone, each followed by a NUL byte, raw and unquoted, for
                       xargs -0; nothing else
      --json           one JSON object instead of text (see below)
      --progress       progress on stderr even when it is not a terminal
      --no-progress    no progress (default: shown when stderr is a terminal)

How to run:
  -j, --jobs N         N worker threads (default: one per processor); the output is the
                       same for every N
      --cache[=FILE]   keep each file's verdict in the cache FILE (default
                       $XDG_CACHE_HOME/velbrin/verdicts.sqlite, else
                       ~/.cache/velbrin/verdicts.sqlite) and take it from there while the
                       file, the options that change verdicts and the rules stay the same
      --refresh        test every file again and store the new verdicts (uses the cache)
      --prune          also remove from the cache the entries of files that no longer exist,
                       anywhere, and those of older rules (uses the cache)
      --no-cache       no cache, even with --cache, --refresh or --prune
      --stats          at the end, one line on stderr: files tested, taken from the cache
  -h, --help           show this help and exit
      --version        show the version and exit

Examples:
  velbrin-scan -r -v ~/Pictures        every damaged picture under ~/Pictures, and why
  velbrin-scan -r -0 | xargs -0 -I{} mv -- {} ~/damaged/
                                       move the damaged pictures under "." aside

Names are reported as the operand followed by the path inside it ("photos/2019/a.jpg"); with a
single DIR they are relative to it. A name that holds a control character, a byte that is not
valid UTF-8 or a backslash, or begins with $', is written in the shell's $'...' form, which
gives back the exact bytes when pasted into bash ($'e\033[41mred.jpg'); -0 and JSON keep the
bytes. A missing
FILE is named on stderr and counts as failed. A DIR that lists nothing is named on stderr.

JSON output: {"directory": str, "mask": str, "files": [{"name": str, "good": bool,
"error": str|null, "detail": str|null}], "good": int, "failed": int, "tested": int,
"summary": str}
"files" lists every tested file in order; "error" is the failure's own text, such as
"Found a bad one: PHOTO.JPG", and "detail" what -v adds in parentheses. "directory" is the DIR of a single DIR operand, else the
current directory; "mask" is empty when no DIR was listed. Names are bytes: a byte that is not
part of valid UTF-8 is written as \udcXX, XX being its value in hex (the "surrogateescape" of
Python: os.fsencode() gives the original bytes back), so the output is always valid JSON.

SIGINT (Ctrl-C) or SIGTERM stops the scan: no more files are started, those being tested get a
second to finish, and the results and summary of the files tested are written (JSON: with
"interrupted": true). A second SIGINT ends at once.

Progress and error messages go to stderr. Nothing is ever written to the scanned files or
directories. The output is the same with and without the cache; a cache file that cannot be
used (damaged, read-only, full disk) is named once on stderr and the scan goes on without it.

Exit status: 0 when every tested file passed, 1 when at least one failed, 2 for a usage error
or a directory that cannot be read. A scan stopped by SIGINT or SIGTERM ends by that signal
once its results are out, which the shell reports as 130 or 143.
)HELP";
}

std::string VersionText() { return std::string("velbrin-scan ") + VELBRIN_VERSION + "\n"; }

}  // namespace velbrin::cli
