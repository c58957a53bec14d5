// HEIF, AVIF and JPEG XL in the content mode: the content chooses the reader (a JPEG named
// .heic is a JPEG), the verdicts a scan gives, and the default mode knowing none of them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "check/format_registry.h"
#include "check/scan.h"
#include "support/jpeg_builder.h"
#include "support/modern_builders.h"
#include "support/picture_builders.h"

namespace velbrin {
namespace {

using testing::Bytes;
using testing::HeifCodec;

// Runs small HEIC, AVIF, JPEG XL and JPEG files, whole or cut, through the scan's entry points and
// compares the verdicts. The helpers make the bytes, a Case pairs them with a file name and a
// mode, and the parameterised test checks each Case from disk and from memory. The HEIC, AVIF and
// JPEG XL files are encoded at the first call and kept in function-local statics, so cuts are made
// on copies.
const Bytes& Heic() {
    static const Bytes file = testing::EncodeHeif(HeifCodec::kHevc, 96, 64);
    return file;
}
const Bytes& Avif() {
    static const Bytes file = testing::EncodeHeif(HeifCodec::kAv1, 96, 64);
    return file;
}
const Bytes& Jxl() {
    static const Bytes file = testing::EncodeJxl({96, 64, false, false, 1, 3});
    return file;
}
Bytes Jpeg() {
    testing::JpegRecipe recipe{.width = 64, .height = 64};
    recipe.pixel = testing::NoisePixels();
    return testing::EncodeJpeg(recipe);
}
Bytes CutJpeg() {
    Bytes jpeg = Jpeg();
    // The product is taken before the division, which rounds down: 1000 bytes become 666. The
    // headers at the front stay, so the content is still known as a JPEG, while the coded data of
    // the last rows are gone.
    jpeg.resize(jpeg.size() * 2 / 3);
    return jpeg;
}
// Cut takes the length to keep, so the count to drop is subtracted here. It must not exceed the
// file's size, or the unsigned difference wraps round to a huge length.
Bytes CutBy(const Bytes& file, size_t bytes) { return testing::Cut(file, file.size() - bytes); }

// One row of the table below. An expected verdict of {} keeps FileVerdict's defaults, which the
// rows use for files that have to pass.
struct Case {
    const char* name;
    std::string file;
    // A function and not the bytes, so no row encodes anything until its test runs. Heic, Avif and
    // Jxl return references, which the std::function turns into copies.
    std::function<Bytes()> bytes;
    bool strict;
    bool contentMode;
    FileVerdict expected;
};
std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

class HeifJxlContentTest : public ::testing::TestWithParam<Case> {};

TEST_P(HeifJxlContentTest, VerdictOfTheReaderTheContentChooses) {
    const Case& c = GetParam();
    FileTestSettings settings;
    settings.strict = c.strict;
    // Without contentMode the enabled set keeps its default, in which .heic and .jxl are unknown
    // extensions.
    if (c.contentMode) settings.formats.enabled = AllContentFormats();
    testing::TempDir dir;
    testing::WriteFile(dir / c.file, c.bytes());
    for (const bool inMemory : {false, true}) {
        const Bytes bytes = c.bytes();
        // Both calls get the bare name c.file, which in capitals appears in messages such as
        // IMG_0002.HEIC; the temporary directory stays out of the expected text.
        const FileVerdict v = inMemory ? TestFileContent(c.file, bytes, settings)
                                       : TestFile(c.file, dir / c.file, settings);
        EXPECT_EQ(v.good, c.expected.good) << (inMemory ? "in memory" : "file");
        EXPECT_EQ(v.error, c.expected.error) << (inMemory ? "in memory" : "file");
        EXPECT_EQ(v.detail, c.expected.detail) << (inMemory ? "in memory" : "file");
    }
}

const std::string kMidGray = "bottom-left pixel is mid-gray (the picture is cut off)";
// The rows put the format's name in front, HEIF or AVIF. Losing one byte is enough for this
// verdict, because the image's data end the file.
const std::string kPastEnd = "the primary image lies past the end of the file";

// Compare CutAvifAsHeic with TextAsHeic: in the first the brand in the content picks the AVIF
// reader, so the error speaks of AVIF despite the name; in the second the content picks none and
// the .heic name does. The first field of a row becomes part of the test's name, so it must be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Files, HeifJxlContentTest,
    ::testing::Values(Case{"Heic", "a.heic", Heic, false, true, {}},
                      Case{"HeicStrict", "a.HEIC", Heic, true, true, {}},
                      Case{"Avif", "a.avif", Avif, true, true, {}},
                      Case{"Jxl", "a.jxl", Jxl, false, true, {}},
                      Case{"HeicCutByOne",
                           "a.heic",
                           [] { return CutBy(Heic(), 1); },
                           false,
                           true,
                           {false, "HEIF image is not valid", "HEIF: " + kPastEnd}},
                      Case{"AvifCutBySixteen",
                           "a.avif",
                           [] { return CutBy(Avif(), 16); },
                           false,
                           true,
                           {false, "AVIF image is not valid", "AVIF: " + kPastEnd}},
                      Case{"JxlCutByOne",
                           "a.jxl",
                           [] { return CutBy(Jxl(), 1); },
                           false,
                           true,
                           {false, "JPEG XL image is not valid",
                            "JPEG XL: the file ends before frame 1 is complete"}},
                      // iOS exports: a JPEG named .heic is a JPEG, with the JPEG tests.
                      Case{"JpegAsHeic", "IMG_0001.heic", Jpeg, false, true, {}},
                      Case{"CutJpegAsHeic",
                           "IMG_0002.heic",
                           CutJpeg,
                           false,
                           true,
                           {false, "Found a bad one: IMG_0002.HEIC", kMidGray}},
                      // The brands decide, whatever the name.
                      Case{"AvifAsHeic", "a.heic", Avif, false, true, {}},
                      Case{"CutAvifAsHeic",
                           "a.heic",
                           [] { return CutBy(Avif(), 1); },
                           false,
                           true,
                           {false, "AVIF image is not valid", "AVIF: " + kPastEnd}},
                      Case{"HeicAsJpg", "a.jpg", Heic, false, true, {}},
                      Case{"JxlAsPng", "a.png", Jxl, false, true, {}},
                      // Content no format knows goes to the extension's reader.
                      Case{"TextAsHeic",
                           "a.heic",
                           [] {
                               // Three bytes cannot hold even the header of a box, so the HEIF
                               // reader stops at its first check.
                               return Bytes{'h', 'i', '\n'};
                           },
                           false,
                           true,
                           {false, "HEIF image is not valid",
                            "HEIF: the file does not begin with a HEIF ftyp box"}},
                      Case{"TextAsJxl",
                           "a.jxl",
                           [] {
                               return Bytes{'h', 'i', '\n'};
                           },
                           false,
                           true,
                           {false, "JPEG XL image is not valid",
                            "JPEG XL: the file does not begin with a JPEG XL signature"}},
                      // The default mode knows none of them.
                      Case{"HeicByDefault",
                           "a.heic",
                           Heic,
                           false,
                           false,
                           {false, "Unknown picture file extension (.HEIC)", ""}},
                      Case{"JxlByDefault",
                           "a.jxl",
                           Jxl,
                           true,
                           false,
                           {false, "Unknown picture file extension (.JXL)", ""}}),
    [](const ::testing::TestParamInfo<Case>& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace velbrin
