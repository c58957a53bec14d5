#include "options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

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

}  // namespace

Options ParseOptions(const std::vector<std::string>& args) {
    Options options;
    size_t i = 0;
    // The value of an option that takes one: glued to it ("--mask=*.jpg", "-j4") or the next
    // argument.
    const auto valueOf = [&](const std::string& name, std::optional<std::string> glued) {
        if (glued) return *glued;
        if (i + 1 >= args.size()) throw UsageError("option '" + name + "' needs a value");
        return args[++i];
    };
    bool onlyOperands = false;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (onlyOperands || arg.size() < 2 || arg[0] != '-') {
            options.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyOperands = true;
            continue;
        }
        if (arg.rfind("--", 0) == 0) {
            const auto eq = arg.find('=');
            const std::string name = arg.substr(0, eq);
            std::optional<std::string> glued;
            if (eq != std::string::npos) glued = arg.substr(eq + 1);
            const auto noValue = [&] {
                if (glued) throw UsageError("option '" + name + "' takes no value");
            };
            if (name == "--mask") {
                options.mask = valueOf(name, glued);
            } else if (name == "--jobs") {
                options.jobs = ParseJobs(valueOf(name, glued));
            } else if (name == "--max-memory") {
                options.maxMemory = ParseBytes(valueOf(name, glued));
            } else if (name == "--decode") {
                const std::string how = valueOf(name, glued);
                if (how != "auto" && how != "reference" && how != "libjpeg") {
                    throw UsageError("--decode needs auto, libjpeg or reference, not '" + how +
                                     "'");
                }
                options.fullDecode = how == "reference";
                options.noLeanPass = how == "libjpeg";
            } else if (name == "--cache") {
                // The file is glued only: "--cache FILE" would take a DIR for the file.
                if (glued && glued->empty()) throw UsageError("--cache= needs a file name");
                options.cache = true;
                options.cacheFile = glued.value_or("");
            } else if (name == "--no-cache") {
                noValue();
                options.noCache = true;
            } else if (name == "--refresh") {
                noValue();
                options.refresh = true;
            } else if (name == "--prune") {
                noValue();
                options.prune = true;
            } else if (name == "--stats") {
                noValue();
                options.stats = true;
            } else if (name == "--one-line") {
                noValue();
                options.oneLine = true;
            } else if (name == "--load-only") {
                noValue();
                options.loadOnly = true;
            } else if (name == "--strict") {
                noValue();
                options.strict = true;
            } else if (name == "--recursive") {
                noValue();
                options.recursive = true;
            } else if (name == "--json") {
                noValue();
                options.json = true;
            } else if (name == "--verbose") {
                noValue();
                options.verbose = true;
            } else if (name == "--quiet") {
                noValue();
                options.quiet = true;
            } else if (name == "--null") {
                noValue();
                options.nulls = true;
            } else if (name == "--print-good") {
                noValue();
                options.printGood = true;
            } else if (name == "--progress") {
                noValue();
                options.progress = ProgressMode::On;
            } else if (name == "--no-progress") {
                noValue();
                options.progress = ProgressMode::Off;
            } else if (name == "--help") {
                noValue();
                options.help = true;
            } else if (name == "--version") {
                noValue();
                options.version = true;
            } else {
                throw UsageError("unknown option '" + name + "'");
            }
            continue;
        }
        // A cluster of short options: "-rv", "-j4", "-rj 4".
        for (size_t k = 1; k < arg.size(); ++k) {
            const char c = arg[k];
            if (c == 'r') {
                options.recursive = true;
            } else if (c == 'v') {
                options.verbose = true;
            } else if (c == 'q') {
                options.quiet = true;
            } else if (c == '0') {
                options.nulls = true;
            } else if (c == 'h') {
                options.help = true;
            } else if (c == 'j') {
                std::optional<std::string> glued;
                if (k + 1 < arg.size()) glued = arg.substr(k + 1);
                options.jobs = ParseJobs(valueOf("-j", glued));
                break;
            } else {
                throw UsageError(std::string("unknown option '-") + c + "'");
            }
        }
    }
    if (options.strict && options.loadOnly) {
        throw UsageError("--strict needs the JPEG decode, which --load-only leaves out");
    }
    if (options.nulls && options.json) throw UsageError("-0 and --json exclude each other");
    if (options.nulls && (options.verbose || options.oneLine)) {
        throw UsageError("-0 writes names alone, which -v and --one-line would change");
    }
    options.cache = (options.cache || options.refresh || options.prune) && !options.noCache;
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
