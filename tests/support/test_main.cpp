#include <gtest/gtest.h>

#include "formats.h"

// The program registers the JPEG kind at start-up, before anything loads; the tests do the same.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    velbrin::RegisterJpegImageFormat();
    return RUN_ALL_TESTS();
}
