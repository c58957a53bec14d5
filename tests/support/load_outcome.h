#pragma once
// What a reader makes of a file's bytes, for every reader's tests: the outcome with the error's
// message, detail and intact part (ReadWith), and for the tables of the built-in kinds the kind of
// failure (ExpectLoadOutcome).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "base/errors.h"
#include "check/file_verdict.h"
#include "formats/format_settings.h"
#include "support/picture_builders.h"

namespace velbrin::testing {

// What reading a file gave: it loaded, or the error's message, detail, intact part and what the
// failure stands for.
struct ReadOutcome {
    bool loaded = true;
    std::string error;   // the error's message; empty when the file loaded
    std::string detail;  // what the message leaves out
    std::optional<IntactPart> intact;
    Outcome outcome = Outcome::kGood;  // OutcomeOfFailure of the error
    // The failure's detail, or nothing when the file loaded: what a table of cases compares.
    std::optional<std::string> FailureDetail() const {
        return loaded ? std::nullopt : std::optional<std::string>(detail);
    }
};

// Runs load and says what came of it; an error that is not one of ours goes on.
template <class Load>
ReadOutcome ReadOutcomeOf(Load&& load) {
    try {
        std::forward<Load>(load)();
    } catch (const EVelbrinError& e) {
        return {false, e.what(), e.Detail(), e.Intact(), OutcomeOfFailure(e)};
    }
    return {};
}

// Reads the file with the reader and says what came of it. The reader may then be asked what
// else it found.
template <class Reader>
ReadOutcome ReadWith(Reader& reader, const Bytes& file) {
    return ReadOutcomeOf([&] { reader.LoadFromBytes(file); });
}

// The same with a fresh Reader, made with the settings for a reader that takes them.
template <class Reader>
ReadOutcome ReadWith(const Bytes& file, const FormatSettings& settings = {}) {
    if constexpr (std::is_constructible_v<Reader, const FormatSettings&>) {
        Reader reader(settings);
        return ReadWith(reader, file);
    } else {
        Reader reader;
        return ReadWith(reader, file);
    }
}

enum class LoadOutcome { kLoads, kStreamReadError, kNotValid };

// Reads bytes into a fresh Graphic and checks the outcome; notValid is the kind's message for
// kNotValid ("Bitmap image is not valid").
template <class Graphic>
void ExpectLoadOutcome(const Bytes& bytes, LoadOutcome outcome, const std::string& notValid) {
    Graphic graphic;
    switch (outcome) {
        case LoadOutcome::kLoads:
            EXPECT_NO_THROW(graphic.LoadFromBytes(bytes));
            break;
        case LoadOutcome::kStreamReadError:
            EXPECT_THAT(
                [&] { graphic.LoadFromBytes(bytes); },
                ::testing::ThrowsMessage<EReadError>(::testing::StrEq("Stream read error")));
            break;
        case LoadOutcome::kNotValid:
            EXPECT_THAT([&] { graphic.LoadFromBytes(bytes); },
                        ::testing::ThrowsMessage<EInvalidGraphic>(::testing::StrEq(notValid)));
            break;
    }
}

}  // namespace velbrin::testing
