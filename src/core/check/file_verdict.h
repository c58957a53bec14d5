#pragma once
// One file's verdict, as the scan's pool carries it and a report gives it.

#include <algorithm>
#include <exception>
#include <optional>
#include <string>

#include "base/errors.h"

namespace velbrin {

// What a verdict tells a user to do with the file, from what its bytes showed.
enum class Outcome {
    kGood,        // the file was read and nothing is wrong with it
    kDamaged,     // its bytes show damage: decoder errors and warnings, structure, checksums,
                  // truncation, zero-filled data
    kSuspicious,  // only a heuristic speaks, with no evidence of the decoder's
    kNotChecked,  // no reader for this kind of file, or one that cannot judge its content
    kUnreadable,  // it could not be read: permission, an I/O error, a file that vanished
};

// The outcome's word, as JSON, --list and Python spell it: "good", "damaged", "suspicious",
// "not-checked", "unreadable".
const char* OutcomeToken(Outcome outcome);
// The outcome a token names; nothing for any other text.
std::optional<Outcome> OutcomeFromToken(const std::string& token);

struct FileVerdict {
    bool good = true;
    std::string error;   // the failure's own text, exactly the error's message; empty when good
    std::string detail;  // what the error text leaves out, for a person; empty when none
    std::optional<IntactPart> intact =
        std::nullopt;  // how much of a failed picture survives, where known
    // A failure that says something about the file's bytes (see IsLastingFailure); false when
    // it says only that this attempt to read them failed, and another may pass. True when good.
    bool lasting = true;
    // What the failure tells a user; nothing: what `good` and `lasting` say (see OutcomeOf).
    std::optional<Outcome> outcome = std::nullopt;
};

// The verdict's outcome: its own, else good when good, damaged when the failure is lasting and
// unreadable when it is not.
Outcome OutcomeOf(const FileVerdict& verdict);

// The outcome a failure raised while testing a file stands for: not checked for a file no reader
// takes or whose reader cannot judge it (ENotChecked), unreadable for one that could not be read
// (see IsLastingFailure) or was not there, and suspicious for a verdict of the bottom rows alone;
// damaged otherwise.
Outcome OutcomeOfFailure(const std::exception& e);

// The failed verdict of a file whose test raised `e`: its text, and for an error of this
// vocabulary its detail and intact part; lasting only where the error says the file's bytes are
// at fault (IsLastingFailure), and its outcome (OutcomeOfFailure). Every path that turns what a
// test raised into a verdict goes through here.
FileVerdict VerdictOf(const std::exception& e);
// The same for whatever a test raised (std::current_exception() in a catch (...)): anything but
// a std::exception is an "Unknown error", of which nothing is known, so not lasting either.
FileVerdict VerdictOf(const std::exception_ptr& failure);

// The share of the picture intact, from 0 to 1.
double IntactShare(const IntactPart& part);

// For a person: "rows 1–1,840 of 3,000 intact, 61 %" ("frames" for an animation; "row 1 of 3,000
// intact, 0 %" and "none of 3,000 rows intact, 0 %" at the low end). The percentage is rounded
// down, so that only a whole picture reads 100 %.
std::string IntactText(const IntactPart& part);

}  // namespace velbrin
