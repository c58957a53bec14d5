#pragma once
// What reading bytes as one kind of picture gives: it loads, or fails with "Stream read error",
// or with the kind's own "not valid" message. For the readers' tables of cases.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/errors.h"
#include "support/picture_builders.h"

namespace velbrin::testing {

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
