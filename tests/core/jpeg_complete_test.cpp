#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jpeg_builder.h"
#include "jpeg_complete.h"

namespace velbrin {
namespace {

TEST(JpegCompleteTest, WhiteBottomRowIsComplete) {
    const auto bytes = testing::SolidJpeg(16, 16, {255, 255, 255});
    EXPECT_TRUE(JpegBytesLookComplete(bytes, 16, 16));
}

}  // namespace
}  // namespace velbrin
