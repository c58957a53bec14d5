#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "errors.h"
#include "graphics.h"
#include "jpeg_builder.h"

namespace velbrin {
namespace {
using testing::EncodeJpeg;
using testing::SolidJpeg;

TEST(JpegReaderTest, PlaceholderLoads) {
    TJPEGImage image;
    image.LoadFromBytes(SolidJpeg(8, 8, {1, 2, 3}));
    EXPECT_EQ(image.Width(), 8);
}

}  // namespace
}  // namespace velbrin
