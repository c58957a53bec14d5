/*
 * Turns whatever a file's test raised into a FileVerdict, and reads verdicts back as outcomes and
 * text for a person. VerdictOf takes the message, detail and intact part from the exception and
 * asks OutcomeOfFailure for the class of failure. OutcomeOf later prefers that stored outcome and
 * otherwise derives one from `good` and `lasting`.
 */
#include "check/file_verdict.h"

#include <iterator>

#include "base/text.h"

namespace velbrin {

namespace {
// Indexed by the value of Outcome, so the words must stay in the order of the enum.
constexpr const char* kOutcomeTokens[] = {"good", "damaged", "suspicious", "not-checked",
                                          "unreadable"};
}  // namespace

const char* OutcomeToken(Outcome outcome) { return kOutcomeTokens[static_cast<int>(outcome)]; }

std::optional<Outcome> OutcomeFromToken(const std::string& token) {
    for (int i = 0; i < static_cast<int>(std::size(kOutcomeTokens)); ++i) {
        if (token == kOutcomeTokens[i]) return static_cast<Outcome>(i);
    }
    return std::nullopt;
}

Outcome OutcomeOf(const FileVerdict& verdict) {
    if (verdict.outcome) return *verdict.outcome;
    if (verdict.good) return Outcome::kGood;
    return verdict.lasting ? Outcome::kDamaged : Outcome::kUnreadable;
}

Outcome OutcomeOfFailure(const std::exception& e) {
    // The specific types are tested before IsLastingFailure is consulted, so their outcome does
    // not depend on its answer.
    if (dynamic_cast<const EUnknownExtension*>(&e) != nullptr) return Outcome::kNotChecked;
    // A file a reader knows but cannot judge (a RAW file of a camera LibRaw does not read).
    if (dynamic_cast<const ENotChecked*>(&e) != nullptr) return Outcome::kNotChecked;
    if (dynamic_cast<const ECheckSuspicion*>(&e) != nullptr) return Outcome::kSuspicious;
    if (dynamic_cast<const EFileGone*>(&e) != nullptr) return Outcome::kUnreadable;
    // Other error codes fall through to the general rule at the end.
    if (const auto* io = dynamic_cast<const EInOutError*>(&e)) {
        // A file not there (any more), or a name the system refuses.
        if (io->ErrorCode() == 2 || io->ErrorCode() == 3) return Outcome::kUnreadable;
    }
    return IsLastingFailure(e) ? Outcome::kDamaged : Outcome::kUnreadable;
}

FileVerdict VerdictOf(const std::exception& e) {
    const auto* own = dynamic_cast<const EVelbrinError*>(&e);
    return {false,
            e.what(),
            own != nullptr ? own->Detail() : std::string(),
            own != nullptr ? own->Intact() : std::nullopt,
            IsLastingFailure(e),
            OutcomeOfFailure(e)};
}

FileVerdict VerdictOf(const std::exception_ptr& failure) {
    // Rethrowing is the way to reach the exception's type; `failure` must not be null.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return VerdictOf(e);
    } catch (...) {
        // The window counts any failure at all as a bad file; so does this.
        return {false, "Unknown error", {}, std::nullopt, false};
    }
}

double IntactShare(const IntactPart& part) {
    // Nothing to count means nothing intact; this also avoids dividing by zero.
    if (part.total == 0) return 0.0;
    if (part.intact >= part.total) return 1.0;
    return static_cast<double>(part.intact) / static_cast<double>(part.total);
}

std::string IntactText(const IntactPart& part) {
    const bool rows = part.unit == IntactPart::Unit::kRows;
    // Clamped so that a count beyond the total cannot print a range or percentage above the whole.
    const uint64_t intact = std::min(part.intact, part.total);
    // Integer division rounds down: 1840 * 100 / 3000 gives 61, and 2999 of 3000 gives 99.
    const uint64_t percent = part.total == 0 ? 0 : intact * 100 / part.total;
    const std::string total = GroupedDigits(part.total);
    std::string text;
    if (intact == 0) {
        text = "none of " + total + (rows ? " rows" : " frames");
    } else if (intact == 1) {
        text = std::string(rows ? "row" : "frame") + " 1 of " + total;
    } else {
        // The escapes are the UTF-8 bytes of an en dash.
        text = std::string(rows ? "rows" : "frames") + " 1\xe2\x80\x93" + GroupedDigits(intact) +
               " of " + total;
    }
    return text + " intact, " + std::to_string(percent) + " %";
}

}  // namespace velbrin
