/*
 * Turns the words of the command line into one Options, and holds the texts for --help and
 * --version. ParseOptions walks the arguments once, finds each option in a single table through
 * ShortOption or LongOption, and hands its code and value to Apply, which converts the value and
 * sets the matching field. What depends on several options together, such as conflicts, the cache
 * switch and the default mask, is settled after that walk, so it does not matter in which order
 * they were typed. A command line that cannot be run leaves as a UsageError whose text is meant
 * for the user.
 */
#include "cli/options.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "check/format_registry.h"
#include "listing/mask.h"
#include "names/quote.h"
#include "scan/report_writers.h"

#ifndef VELBRIN_VERSION
// Used when the build defines no version. A build that does define one must give it as a string,
// because VersionText appends it to a std::string.
#define VELBRIN_VERSION "unknown"
#endif

namespace velbrin::cli {

namespace {

// Digits only, with nothing before or after them.
std::optional<unsigned long long> ParseDigits(const std::string& text) {
    // strtoull would skip leading blanks and accept a sign, reading "-1" as a huge number, so
    // anything but digits is refused before it is called. Empty text is refused here as well.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return {};
    // strtoull leaves errno alone when it succeeds, so an ERANGE from some earlier call would make
    // a good number look too big if errno were not cleared first.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE) return {};
    return value;
}

// Zero is refused although a jobs field of 0 means one worker per processor: that default is
// reached by leaving -j out.
int ParseJobs(const std::string& text) {
    const auto value = ParseDigits(text);
    // The range is checked in the wide type, before the cast to int, so a number too big for an
    // int cannot wrap round into the allowed range.
    if (!value || *value < 1 || *value > static_cast<unsigned long long>(kMaxJobs)) {
        throw UsageError("-j needs a number of workers from 1 to " + std::to_string(kMaxJobs) +
                         ", not '" + text + "'");
    }
    return static_cast<int>(*value);
}

// A byte count, optionally followed by K, M, G or T (powers of 1024).
long ParseBytes(const std::string& text) {
    // Builds the error without raising it; the callers throw it. It quotes the text as typed,
    // suffix included, which is why the suffix is cut from a copy.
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
        // One letter at most is removed. "K" alone leaves empty text and "1KK" leaves "1K", and
        // ParseDigits refuses both; "10KB" ends in no known suffix, keeps its letters and is
        // refused too.
        if (shift != 0) digits.pop_back();
    }
    const auto value = ParseDigits(digits);
    if (!value) throw bad();
    // The bound is shifted down rather than the value up, so the test itself cannot overflow. With
    // a 64-bit long and the suffix T, the limit is LONG_MAX >> 40 = 8388607: "8388607T" passes and
    // "8388608T" is refused. A plain "2M" becomes 2 << 20 = 2097152.
    const unsigned long long limit = static_cast<unsigned long long>(LONG_MAX) >> shift;
    if (*value > limit) throw bad();
    return static_cast<long>(*value << shift);
}

// The long options without a short form; the others use their letter.
enum LongOnly : int {
    // Counting starts above the largest unsigned char, 255, so none of these codes can be mistaken
    // for a short option's letter.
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
    kRules,
    kList,
};

// How an option takes its value. kNone refuses one, kRequired takes it glued or from the next
// argument, and kGluedOnly takes it after '=' or goes without. The short-option path treats
// everything but kNone as needing a value, so a kGluedOnly option given a letter would not be
// optional there.
enum class Value { kNone, kRequired, kGluedOnly };

// The code does two jobs: it selects the case in Apply, and when it is a letter it also gives the
// option its short form. A new option needs both a row in the table and a case in Apply.
struct OptionSpec {
    const char* name;  // the long name
    Value value;
    int code;  // the short option's letter, or a LongOnly code
};

// Every option once, in the order an ambiguous abbreviation lists the candidates. Any unique
// abbreviation of a long name is taken too, as in other GNU programs.
constexpr OptionSpec kOptions[] = {
    {"rules", Value::kRequired, kRules},
    {"mask", Value::kRequired, kMask},
    {"recursive", Value::kNone, 'r'},
    {"load-only", Value::kNone, kLoadOnly},
    {"strict", Value::kNone, kStrict},
    {"max-memory", Value::kRequired, kMaxMemory},
    {"formats", Value::kRequired, kFormats},
    {"max-pixels", Value::kRequired, kMaxPixels},
    {"verbose", Value::kNone, 'v'},
    {"one-line", Value::kNone, kOneLine},
    {"print-good", Value::kNone, kPrintGood},
    {"list", Value::kRequired, kList},
    {"quiet", Value::kNone, 'q'},
    {"null", Value::kNone, '0'},
    {"json", Value::kNone, kJson},
    {"html", Value::kRequired, kHtml},
    {"progress", Value::kNone, kProgress},
    {"no-progress", Value::kNone, kNoProgress},
    {"jobs", Value::kRequired, 'j'},
    {"decode", Value::kRequired, kDecode},
    // The file is glued only ("--cache=FILE"): "--cache FILE" would take a DIR for the file.
    {"cache", Value::kGluedOnly, kCache},
    {"refresh", Value::kNone, kRefresh},
    {"prune", Value::kNone, kPrune},
    {"no-cache", Value::kNone, kNoCache},
    {"stats", Value::kNone, kStats},
    {"help", Value::kNone, 'h'},
    {"version", Value::kNone, kVersion},
};

// The short options: those of the table with a letter, and whether each needs a value.
const OptionSpec* ShortOption(char letter) {
    for (const OptionSpec& o : kOptions) {
        // The cast keeps a byte above 127, as in a UTF-8 character, between 128 and 255 where char
        // is signed, so it stays clear of the LongOnly codes.
        if (o.code == static_cast<unsigned char>(letter)) return &o;
    }
    return nullptr;
}

// The option a long argument's name ("--NAME" or "--NAME=VALUE", without the dashes) stands for:
// the one of that exact name, else the only one it abbreviates. Raises UsageError for a name
// that is no option's, or that abbreviates several.
const OptionSpec& LongOption(const std::string& given) {
    std::vector<const OptionSpec*> candidates;
    for (const OptionSpec& o : kOptions) {
        // An exact name wins at once, even if it were also the beginning of a longer one.
        if (given == o.name) return o;
        // An empty name, as in "--=x", begins every option's name; leaving it out here makes it an
        // unknown option instead of an ambiguous one.
        if (!given.empty() && std::string_view(o.name).starts_with(given)) {
            candidates.push_back(&o);
        }
    }
    // "--max-m" fits max-memory alone and is taken, while "--ma" also fits mask and max-pixels and
    // is reported as ambiguous. The reference returned points into the constant table, so it
    // outlives the candidates.
    if (candidates.size() == 1) return *candidates.front();
    if (candidates.empty()) throw UsageError("unknown option '--" + given + "'");
    std::string names;
    for (const OptionSpec* o : candidates) {
        names += std::string(names.empty() ? "" : ", ") + "--" + o->name;
    }
    throw UsageError("option '--" + given + "' is ambiguous: " + names);
}

// One option with its value (nullopt: none given) goes into options.
void Apply(Options& options, int code, const std::optional<std::string>& optionalValue,
           bool& maskGiven) {
    // From here on a missing value and an empty one look the same; a case that must tell them
    // apart has to look at optionalValue.
    const std::string value = optionalValue.value_or("");
    switch (code) {
        case kMask:
            // The mask's text cannot show whether it was typed, since the user may type the
            // default itself, so ParseOptions learns it from this flag.
            maskGiven = true;
            options.mask = value;
            break;
        case kRules: {
            const std::optional<Rules> rules = RulesFromToken(value);
            if (!rules) throw UsageError("--rules needs thorough or classic, not '" + value + "'");
            options.rules = *rules;
            break;
        }
        case kList: {
            std::string unknown;
            const std::optional<scan::OutcomeSet> list = scan::ParseOutcomeList(value, &unknown);
            if (!list) {
                // The message quotes what ParseOutcomeList left in unknown, not the whole list.
                throw UsageError(
                    "--list needs outcomes separated by ',' (good, damaged, suspicious, "
                    "not-checked, unreadable), not '" +
                    unknown + "'");
            }
            options.list = *list;
            break;
        }
        case kFormats: {
            std::string unknown;
            const auto formats = ParseFormatList(value, &unknown);
            if (!formats) {
                // The accepted names come from AllContentFormats(), so this message follows that
                // set without being edited.
                throw UsageError("--formats needs all or a list of " +
                                 FormatListText(AllContentFormats()) + ", not '" + unknown + "'");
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
        case 'j':
            options.jobs = ParseJobs(value);
            break;
        case kMaxMemory:
            options.maxMemory = ParseBytes(value);
            break;
        case kDecode: {
            const std::optional<DecodePath> path = scan::DecodePathNamed(value);
            if (!path) {
                throw UsageError("--decode needs auto, libjpeg or reference, not '" + value + "'");
            }
            options.decode = *path;
            break;
        }
        case kCache:
            // An empty cacheFile stands for the default file, so letting "--cache=" through would
            // quietly use a file the user did not name.
            if (optionalValue && value.empty()) throw UsageError("--cache= needs a file name");
            options.cache = true;
            // The last --cache counts whole: a bare --cache after --cache=FILE empties the name
            // again and so goes back to the default file.
            options.cacheFile = value;
            break;
        case kNoCache:
            // Noted apart instead of clearing cache, because a later --cache would switch it on
            // again.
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
            // An empty html field is also what Options holds when no report was asked for, so an
            // empty name could not be told from that.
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
            // This and --no-progress set the same field, so the later of the two wins.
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
        // A table row whose code has no case ends here: the option is accepted and does nothing.
        default:
            break;
    }
}

}  // namespace

// A bad option or value is raised where it stands, while a conflict is raised after all arguments
// have been read. --help and --version do not stop the reading, so a mistake anywhere else on the
// line still raises.
Options ParseOptions(const std::vector<std::string>& args) {
    // Reads args alone, keeping no state anywhere else: two threads may parse at once.
    Options options;
    bool maskGiven = false;
    for (const std::string& arg : args) {
        // No system call could take such an argument whole: it would name something else.
        if (arg.find('\0') != std::string::npos) {
            throw UsageError("an argument cannot hold a NUL byte: " + QuoteName(arg));
        }
    }
    // Declared outside the loop because valueAfter moves it: taking the next argument as a value
    // also keeps the loop from reading that argument again.
    size_t i = 0;
    // The value of the option at args[i], which needs one: the rest of the argument when there
    // is one (rest), else the next argument, whatever it looks like.
    const auto valueAfter = [&](const std::string& shownName,
                                std::optional<std::string> rest) -> std::string {
        // Presence counts, not length: "--mask=" gives an empty mask and leaves the next argument
        // alone.
        if (rest) return *rest;
        if (i + 1 >= args.size()) throw UsageError("option '" + shownName + "' needs a value");
        return args[++i];
    };
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A "--" that an option has taken as its value never gets here, so it does not end the
        // options.
        if (arg == "--") {
            // After "--": operands only.
            options.operands.insert(options.operands.end(), args.begin() + static_cast<long>(i) + 1,
                                    args.end());
            break;
        }
        // An empty argument and a lone "-" are operands. The length test also guards the look at
        // arg[1] below.
        if (arg.size() < 2 || arg[0] != '-') {
            // Operands stay in their place among the options, whatever POSIXLY_CORRECT says.
            options.operands.push_back(arg);
            continue;
        }
        if (arg[1] == '-') {
            // The first '=' splits the argument, so the value may hold more of them: "--cache=a=b"
            // names the file "a=b". In "--jobs=4" it is at position 6, and 6 - 2 gives the four
            // letters of the name. The two dashes come before it, so the subtraction cannot go
            // below zero.
            const size_t equals = arg.find('=');
            const std::string given =
                arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const OptionSpec& o = LongOption(given);
            // Taken from the table, so messages show the full name even when an abbreviation was
            // typed.
            const std::string shownName = std::string("--") + o.name;
            std::optional<std::string> glued;
            if (equals != std::string::npos) glued = arg.substr(equals + 1);
            switch (o.value) {
                case Value::kNone:
                    // "--recursive=" is refused too, since an empty value after '=' is still a
                    // value.
                    if (glued) throw UsageError("option '" + shownName + "' takes no value");
                    Apply(options, o.code, std::nullopt, maskGiven);
                    break;
                case Value::kRequired:
                    Apply(options, o.code, valueAfter(shownName, glued), maskGiven);
                    break;
                case Value::kGluedOnly:
                    // A bare --cache passes no value on, and the argument after it is read as
                    // usual.
                    Apply(options, o.code, glued, maskGiven);
                    break;
            }
            continue;
        }
        // A cluster of short options; one that needs a value takes the rest of the cluster, or
        // the next argument.
        for (size_t k = 1; k < arg.size(); ++k) {
            const OptionSpec* o = ShortOption(arg[k]);
            const std::string shownName = std::string("-") + arg[k];
            if (o == nullptr) throw UsageError("unknown option '" + shownName + "'");
            if (o->value == Value::kNone) {
                Apply(options, o->code, std::nullopt, maskGiven);
                continue;
            }
            std::optional<std::string> rest;
            if (k + 1 < arg.size()) rest = arg.substr(k + 1);
            // This may move i on to the next argument, but arg still refers to the cluster, and
            // the break leaves it before another letter is read.
            Apply(options, o->code, valueAfter(shownName, rest), maskGiven);
            break;
        }
    }
    if (options.strict && options.loadOnly) {
        throw UsageError("--strict needs the JPEG decode, which --load-only leaves out");
    }
    if (options.nulls && options.json) throw UsageError("-0 and --json exclude each other");
    if (options.nulls && (options.verbose || options.oneLine)) {
        throw UsageError("-0 writes names alone, which -v and --one-line would change");
    }
    // A list of 0 means --list was not given. Combining --list with -0 is allowed: the names then
    // are those of the chosen outcomes.
    if (options.list != 0 && (options.printGood || options.json)) {
        throw UsageError(
            "--list chooses the files written, which --print-good and --json decide "
            "too");
    }
    // --refresh or --prune switches the cache on without --cache, and --no-cache overrides all
    // three. Both keep their own flags even then, so cache is the field that says whether a cache
    // is in use.
    options.cache = (options.cache || options.refresh || options.prune) && !options.noCache;
    // Has to wait for the end of the loop, since --mask and --rules may come in either order.
    if (options.rules == Rules::kThorough && !maskGiven) {
        // Every file is listed, and one that no reader takes is said to be not checked.
        options.mask = "*";
    } else if (options.formats != 0 && !maskGiven) {
        // Reached under the classic rules alone. Without --formats those keep the mask that
        // Options starts with.
        options.mask = ContentModeMask(kMaskBoxDefault, options.formats);
    }
    return options;
}

// Short, in 80 columns: what each option does. The manual (man/velbrin-scan.1.in) says the rest:
// how names are quoted, the JSON fields, signals and the exit status in full.
std::string HelpText() {
    // The text is two raw literals with kMaskBoxDefault between them, so the default mask shown
    // follows the constant. The other defaults and the format names are typed in by hand and must
    // be changed here along with the code.
    return std::string(R"HELP(Usage: velbrin-scan [OPTION]... [FILE|DIR]...
Find damaged picture files. Each FILE is tested, and each file of a DIR whose
name matches the mask, in the order given (no operand: the current directory):
good, damaged, suspicious, not checked (no reader) or unreadable.

What to scan:
      --mask=MASK      the files of a DIR to test: patterns separated by ';'
                       (default *; with --rules=classic )HELP") +
           kMaskBoxDefault + R"HELP()
  -r, --recursive      also every subdirectory of a DIR

What to check:
      --rules=RULES    thorough (default: every format, libjpeg's warnings,
                       zero-filled data) or classic (the window's verdicts)
      --load-only      the picture load test alone, as a double-click does
      --strict         also fail a JPEG whose decode libjpeg warns about
      --max-memory=BYTES  the memory all workers share, file buffers included,
                       and one picture's cap (K, M, G or T suffix; default 1G)
      --formats=all    also PNG, GIF, WebP, TIFF, HEIF, AVIF, JPEG XL, RAW and
                       JPEG 2000, read by content (classic: the mask adds them)
      --formats=LIST   the formats named, separated by ',' (jpeg, bmp, ico, wmf,
                       emf, png, gif, webp, raw, tiff, heif, avif, jxl, jp2)
      --max-pixels=N   with --formats, a picture with more pixels fails before
                       it is decoded (default 1073741824; 0 for no cap)

What to print (the names to look at, then a summary):
  -v, --verbose        each name with its outcome, the reason and its detail
      --one-line       the names on one line, each followed by ';'
      --print-good     the good files' names (paths) instead
      --list=OUTCOMES  the files of these outcomes, separated by ',' (default
                       damaged,suspicious,unreadable; with -0 damaged)
  -q, --quiet          no summary line
  -0, --null           the damaged files' paths alone, each ending in a NUL
      --json           one JSON object instead of text
      --html=FILE      also write an HTML report to FILE: a card and a
                       thumbnail for each failed file, its damage shaded
      --progress       progress on stderr even when it is not a terminal
      --no-progress    no progress (default: shown on a terminal)

How to run:
  -j, --jobs=N         N worker threads (default: one per processor)
      --cache[=FILE]   take the verdicts of unchanged files from the cache FILE
                       and keep the new ones there (default: verdicts.sqlite in
                       $XDG_CACHE_HOME/velbrin, else ~/.cache/velbrin)
      --refresh        test every file again and store the new verdicts
      --prune          also remove the entries of files that no longer exist
      --no-cache       no cache, whatever else the command line says
      --stats          at the end, on stderr: files tested and from the cache
  -h, --help           show this help and exit
      --version        show the version and exit

Exit status: 0 if nothing is damaged, 1 if a file is damaged, 2 if a file or
directory could not be read, or on trouble (classic: 1 if a file failed).

Examples:
  velbrin-scan -r -v ~/Pictures    what needs a look under ~/Pictures, and why
  velbrin-scan -r -0 ~/Pictures | xargs -0 -I{} mv -- {} ~/damaged/
                                   move the damaged pictures aside

How names are written, the JSON fields, signals and the cache: man velbrin-scan
)HELP";
}

// Ends in a line break, as the help text does, so it can be written out as it is.
std::string VersionText() { return std::string("velbrin-scan ") + VELBRIN_VERSION + "\n"; }

}  // namespace velbrin::cli
