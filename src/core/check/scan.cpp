#include "check/scan.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/platform.h"
#include "base/text.h"
#include "check/format_registry.h"
#include "formats/decode_budget.h"
#include "formats/format_reader.h"
#include "formats/zero_fill.h"
#include "jpeg/jpeg_complete.h"
#include "jpeg/jpeg_reader.h"

namespace velbrin {

void CoreFileChecker::LoadPicture(const TestTarget& target) {
    justLoaded_ = false;
    if (content_) {
        holder_.LoadFromBytes(target.name,
                              std::vector<uint8_t>(content_->begin(), content_->end()));
    } else {
        holder_.LoadFromFile(target);
        justLoaded_ = true;
    }
}

bool CoreFileChecker::IsJpegComplete(const TestTarget& target) {
    return IsJpegCompleteWithReason(target, nullptr);
}

namespace {

// What a multi-scan picture's decode holds of the scan's budget: every coefficient of the picture
// (2 bytes each, 64 a block) until the last scan, for libjpeg or the lean pass alike: up to 6 bytes
// a pixel (three components, none subsampled), 2 for grayscale. A picture of one scan streams.
constexpr uint64_t kCoefficientBytesPerPixel = 6;
constexpr uint64_t kGrayCoefficientBytesPerPixel = 2;

}  // namespace

bool CoreFileChecker::IsJpegCompleteWithReason(const TestTarget& target, std::string* why) {
    *warnings_ = {};
    basis_ = IncompleteBasis::kBytes;
    // Reserved from the scan's budget while it decodes, waiting while the others hold the rest;
    // never more than the budget (libjpeg's own cap, --max-memory, fails what needs more).
    DecodeBudget::Reservation coefficients;
    const auto* jpeg = dynamic_cast<const TJPEGImage*>(holder_.Graphic());
    if (holder_.Formats().budget && jpeg != nullptr && jpeg->ProgressiveEncoding()) {
        const uint64_t perPixel =
            jpeg->Grayscale() ? kGrayCoefficientBytesPerPixel : kCoefficientBytesPerPixel;
        coefficients = holder_.Formats().budget->Reserve(
            SaturatingProduct(SaturatingProduct(static_cast<uint64_t>(jpeg->Width()),
                                                static_cast<uint64_t>(jpeg->Height())),
                              perPixel));
    }
    if (content_) {
        return velbrin::IsJpegContentComplete(*content_, limits_, warnings_, why, rules_, &basis_);
    }
    if (std::exchange(justLoaded_, false)) {
        return IsJpegCompleteAfterLoad(target, holder_, limits_, warnings_, why, rules_, &basis_);
    }
    return velbrin::IsJpegComplete(target, limits_, warnings_, &holder_, why, rules_, &basis_);
}

std::optional<IntactPart> CoreFileChecker::LastIntactPart() const {
    return IntactPartOf(*warnings_);
}

bool IFileChecker::WantsJpegTest(const TestTarget& target) {
    return NameWantsJpegTest(target.name);
}

bool HolderWantsJpegTest(const TPicture& holder, const TestTarget& target) {
    return holder.Formats().ByContent() ? holder.HoldsJpeg() : NameWantsJpegTest(target.name);
}

bool CoreFileChecker::WantsJpegTest(const TestTarget& target) {
    return HolderWantsJpegTest(holder_, target);
}

bool NameWantsJpegTest(const std::string& upperName) {
    return upperName.find("JPEG") != std::string::npos ||
           upperName.find("JPG") != std::string::npos;
}

namespace {

// The most of a TIFF's last bytes read to tell whether zeros end its data, where it is read
// where it lies; a larger shortest run has the file read whole.
constexpr uint64_t kZeroRunTailMost = uint64_t{1} << 20;

// Raises a false completeness verdict with how much of the picture is intact, where the
// checker knows it.
template <typename Failure>
[[noreturn]] void RaiseWithIntact(Failure failure, const IFileChecker& checker) {
    if (const std::optional<IntactPart> part = checker.LastIntactPart()) failure.SetIntact(*part);
    throw failure;
}

}  // namespace

void TestListedFile(const std::string& listed, IFileChecker& checker, const std::string& path) {
    const TestTarget target(AsciiUpper(listed), path.empty() ? listed : path);
    checker.LoadPicture(target);
    if (!checker.WantsJpegTest(target)) return;
    std::string why;
    if (!checker.IsJpegCompleteWithReason(target, &why)) {
        const std::string text = msg::kFoundBadOne + target.name;
        switch (checker.LastIncompleteBasis()) {
            case IncompleteBasis::kBottomRows:
            case IncompleteBasis::kTime:
                RaiseWithIntact(ECheckSuspicion(text, std::move(why)), checker);
            case IncompleteBasis::kAbsent:
                RaiseWithIntact(EFileGone(text, std::move(why)), checker);
            case IncompleteBasis::kBytes:
                break;
        }
        RaiseWithIntact(ECheckFailure(text, std::move(why)), checker);
    }
}

void RecordFailedName(ITextBox& results, bool oneLine, const std::string& listed) {
    if (oneLine) {
        results.SetText(results.Text() + listed + ";");
    } else {
        results.AppendLine(listed);
    }
}

const char* RulesToken(Rules rules) { return rules == Rules::kThorough ? "thorough" : "classic"; }

std::optional<Rules> RulesFromToken(const std::string& token) {
    if (token == "classic") return Rules::kClassic;
    if (token == "thorough") return Rules::kThorough;
    return std::nullopt;
}

FileTestSettings RulesApplied(const FileTestSettings& settings) {
    FileTestSettings applied = settings;
    if (settings.rules == Rules::kThorough) {
        applied.strict = true;
        if (!applied.formats.ByContent()) applied.formats.enabled = AllContentFormats();
    }
    applied.formats.strict = applied.strict;
    return applied;
}

namespace {

// What the completeness test's rules are under the settings' rule set.
CompletenessRules CompletenessRulesOf(const FileTestSettings& settings) {
    const bool classic = settings.rules == Rules::kClassic;
    return {classic, classic};
}

// "the last 1.2 MiB, from byte 3,000,000, are zero bytes"; a run that stops before the file's
// end (at the end its format declares for the data) is "1.2 MiB of zero bytes from byte N".
std::string ZeroRunText(const ZeroRun& run, uint64_t fileSize) {
    const std::string size = ReadableByteCount(static_cast<long long>(run.length));
    const std::string from = "from byte " + GroupedDigits(run.offset);
    if (run.toEnd && run.offset + run.length == fileSize) {
        return "the last " + size + ", " + from + ", are zero bytes";
    }
    return size + " of zero bytes " + from + ", to the end of the picture's data";
}

// Zero bytes where a file's picture data should be, as the load found them, with the bytes
// before them for the intact part.
struct ZeroFilled {
    std::optional<ZeroRun> run;
    std::vector<uint8_t> before;
};

// The damage verdict of a file whose data holds `zeros`: how much of the picture is intact is
// what a file cut where the zeros begin keeps.
FileVerdict ZeroFilledVerdict(const std::string& listed, const ZeroFilled& zeros,
                              const FileTestSettings& settings, uint64_t fileSize) {
    const ZeroRun& run = *zeros.run;
    FileVerdict verdict{false, msg::kZeroFilled, ZeroRunText(run, fileSize)};
    verdict.outcome = Outcome::kDamaged;
    FileTestSettings cut = settings;
    cut.zeroRunMinimum = 0;  // the cut file is judged as it is
    verdict.intact = TestFileContent(listed, zeros.before, cut).intact;
    return verdict;
}

// Runs one file's tests through `test`, given a picture holder of its own and the warnings to
// fill, and turns what it raises into the file's failure. `settings` are as RulesApplied makes
// them.
FileVerdict Decide(const std::string& listed, const FileTestSettings& settings,
                   const std::function<void(TPicture&, JpegWarnings&)>& test) {
    ZeroFilled zeros;
    uint64_t fileSize = 0;
    FileVerdict verdict;
    try {
        // A holder of its own for every file: the verdict never depends on an earlier picture,
        // and a large file's bytes are released as soon as its test is over.
        TPicture holder(settings.formats);
        if (settings.rules == Rules::kThorough && settings.zeroRunMinimum > 0) {
            holder.SetFileInspector([&](std::span<const uint8_t> bytes) {
                fileSize = bytes.size();
                zeros.run = FindZeroFilledData(bytes, settings.zeroRunMinimum);
                if (zeros.run) {
                    zeros.before.assign(bytes.begin(),
                                        bytes.begin() + static_cast<ptrdiff_t>(zeros.run->offset));
                }
            });
            // A TIFF read where it lies: its last bytes tell whether zeros end its data.
            holder.SetWhereItLiesInspector([&](const platform::OpenedFile& file) {
                const uint64_t minimum = settings.zeroRunMinimum;
                if (minimum > kZeroRunTailMost) return false;
                std::vector<uint8_t> tail(static_cast<size_t>(std::min(file.Size(), minimum)));
                const uint64_t from = file.Size() - tail.size();
                return file.ReadAt(from, tail.data(), tail.size()) ==
                           static_cast<long long>(tail.size()) &&
                       NoZeroFilledDataAtTiffEnd(tail, file.Size(), minimum);
            });
        }
        JpegWarnings warnings;
        test(holder, warnings);
        if (settings.strict && warnings.firstDamageCode != 0) {
            verdict = {false, warnings.firstDamageText.text, {}, IntactPartOf(warnings)};
            verdict.outcome = Outcome::kDamaged;
        }
    } catch (const EVelbrinError& e) {
        verdict = VerdictOf(e);
        // A limit the front end named: its own option's name after the core's words.
        const std::string* name = e.LimitMet() == Limit::kPixels   ? &settings.limitNames.pixels
                                  : e.LimitMet() == Limit::kMemory ? &settings.limitNames.memory
                                                                   : nullptr;
        if (name != nullptr && !name->empty() && !verdict.detail.empty()) {
            verdict.detail += " set by " + *name;
        }
    } catch (...) {
        verdict = VerdictOf(std::current_exception());
    }
    // Zero bytes in the picture's data are its damage, whatever the decoder made of them; where
    // the format marks no end of its data, only when the decoder found damage too; in a lossy
    // WebP, where a flat picture codes as zeros too, a heuristic's word unless the decoder found
    // damage.
    if (!zeros.run) return verdict;
    const Outcome outcome = OutcomeOf(verdict);
    if (outcome == Outcome::kNotChecked || outcome == Outcome::kUnreadable) return verdict;
    const bool decoderDamage = outcome == Outcome::kDamaged;
    if (zeros.run->weight == ZeroRun::Weight::kWithDecoder && !decoderDamage) return verdict;
    try {
        FileVerdict zeroed = ZeroFilledVerdict(listed, zeros, settings, fileSize);
        if (zeros.run->weight == ZeroRun::Weight::kHeuristic && !decoderDamage) {
            zeroed.outcome = Outcome::kSuspicious;
            zeroed.detail += ", as a lossy picture's flat bottom rows code too";
        }
        return zeroed;
    } catch (...) {
        return verdict;  // the zero bytes' verdict has no memory for its intact part
    }
}

}  // namespace

FileVerdict TestFile(const std::string& listed, const std::string& path,
                     const FileTestSettings& settings) {
    const FileTestSettings applied = RulesApplied(settings);
    return Decide(listed, applied, [&](TPicture& holder, JpegWarnings& warnings) {
        const std::string opened = path.empty() ? listed : path;
        if (applied.loadOnly) {
            holder.LoadFromFile(TestTarget(AsciiUpper(listed), opened));
            return;
        }
        CoreFileChecker checker(holder, applied.limits, &warnings, CompletenessRulesOf(applied));
        TestListedFile(listed, checker, opened);
    });
}

FileVerdict TestFileContent(const std::string& listed, std::span<const uint8_t> content,
                            const FileTestSettings& settings) {
    const FileTestSettings applied = RulesApplied(settings);
    return Decide(listed, applied, [&](TPicture& holder, JpegWarnings& warnings) {
        if (applied.loadOnly) {
            holder.LoadFromBytes(AsciiUpper(listed),
                                 std::vector<uint8_t>(content.begin(), content.end()));
            return;
        }
        CoreFileChecker checker(holder, content, applied.limits, &warnings,
                                CompletenessRulesOf(applied));
        TestListedFile(listed, checker);
    });
}

std::string ScanSummaryText(int good, int failed, int tested) {
    return std::to_string(good) + " Good Images. " + std::to_string(failed) +
           " Images would not load. " + std::to_string(tested) + " Total Tested Images.";
}

ScanCounts BadImageScan(const IScanList& list, bool oneLine, ITextBox& results,
                        IMessageSink& messages, IFileChecker& checker) {
    results.Clear();
    const int count = list.Count();
    ScanCounts counts;
    for (int i = 0; i < count; ++i) {
        if (!(list.Selected(i) || list.SelectedCount() == 0)) continue;
        std::string listed;
        bool failed = false;
        try {
            listed = list.Item(i);
            TestListedFile(listed, checker);
            ++counts.good;
        } catch (...) {
            // Whatever went wrong, the file is bad; the error itself is not kept.
            failed = true;
        }
        if (!failed) continue;
        ++counts.failed;
        RecordFailedName(results, oneLine, listed);
    }
    const int selected = list.SelectedCount();
    counts.tested = selected > 0 ? selected : count;
    messages.Show(ScanSummaryText(counts.good, counts.failed, counts.tested));
    return counts;
}

}  // namespace velbrin
