// The content mode (--formats=all, --formats=LIST): the table, and that a file's
// content, not its name, chooses the reader and whether the JPEG completeness test runs.

#include "check/format_registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "check/scan.h"
#include "support/jpeg_builder.h"
#include "support/picture_builders.h"
#include "support/png_gif_builders.h"
#include "support/process.h"

namespace velbrin {
namespace {

// Checks how a list of format names is parsed, that the table of formats is consistent, and which
// reader a file gets when its name and content disagree. Formats turns a row's list into settings
// for the verdict test; a list that does not parse is recorded as a failure there and enables
// nothing, so the test goes on without reading an empty optional. Each row's bytes are then judged
// from disk and from memory against one expected verdict.
FormatSettings Formats(const std::string& list) {
    std::string unknown;
    const auto enabled = ParseFormatList(list, &unknown);
    EXPECT_TRUE(enabled.has_value()) << unknown;
    return {.enabled = enabled.value_or(0)};
}

TEST(FormatListTest, NamesAllAndUnknowns) {
    // The expected text spells out the whole table in its order, so adding, removing or moving a
    // format means changing it here.
    EXPECT_EQ(FormatListText(*ParseFormatList("all")),
              "jpeg,bmp,ico,wmf,emf,png,gif,webp,raw,tiff,heif,avif,jxl,jp2");
    // Case does not matter in the list, and the text comes back in the table's order, not the
    // list's.
    EXPECT_EQ(FormatListText(*ParseFormatList("BMP,jpeg")), "jpeg,bmp");
    EXPECT_EQ(FormatListText(*ParseFormatList("bmp,bmp")), "bmp");
    // Pairs of a refused list and the name reported for it. An empty piece is refused and reported
    // as empty, as after the comma of "bmp,". The word "all" is accepted only alone, so "all,bmp"
    // reports "all".
    const std::pair<const char*, const char*> refused[] = {
        {"tga", "tga"}, {"", ""}, {"bmp,", ""}, {"bmp,,jpeg", ""}, {"all,bmp", "all"}};
    for (const auto& [list, name] : refused) {
        // The start value differs from every expected name; with an empty string, the rows that
        // expect an empty name would pass even if the parser wrote nothing.
        std::string unknown = "unset";
        EXPECT_EQ(ParseFormatList(list, &unknown), std::nullopt) << list;
        EXPECT_EQ(unknown, name) << list;
    }
}

TEST(FormatListTest, EveryRowIsCompleteAndOwnsItsExtensions) {
    std::vector<std::string> seen;
    // Taken by reference because the lookup below is compared by address; a copy of the row would
    // have another one.
    for (const ContentFormat& format : ContentFormats()) {
        EXPECT_NE(format.sniff, nullptr) << format.name;
        EXPECT_NE(format.create, nullptr) << format.name;
        EXPECT_FALSE(format.extensions.empty()) << format.name;
        for (const char* ext : format.extensions) {
            // The list spans the rows, so an extension claimed by two formats fails here, as does
            // one listed twice in the same row.
            EXPECT_THAT(seen, ::testing::Not(::testing::Contains(std::string(ext))));
            seen.emplace_back(ext);
            EXPECT_EQ(FindFormatByExtension(ext, AllContentFormats()), &format);
        }
        // Makes a reader with default settings, which shows that each row's factory works and that
        // its reader can name its kind.
        EXPECT_NE(format.create({})->KindName(), nullptr);
    }
}

struct ContentCase {
    const char* name;
    std::string file;
    std::function<std::vector<uint8_t>()> bytes;
    std::string formats;  // empty: the default mode
    FileVerdict expected;
};

std::ostream& operator<<(std::ostream& out, const ContentCase& c) { return out << c.name; }

std::vector<uint8_t> CutJpeg() {
    testing::JpegRecipe recipe{.width = 64, .height = 64};
    recipe.pixel = testing::NoisePixels();
    std::vector<uint8_t> jpeg = testing::EncodeJpeg(recipe);
    // Enough of the front remains for the content to be recognised as JPEG; the missing end is
    // what the mid-gray test finds.
    jpeg.resize(jpeg.size() * 2 / 3);
    return jpeg;
}

std::vector<uint8_t> Bitmap() { return testing::BmpBuilder().build(); }
// The first two letters are the 0x68 0x65 that the JPEG reader quotes in TextAsJpg.
std::vector<uint8_t> Text() { return {'h', 'e', 'l', 'l', 'o', '\n'}; }
std::vector<uint8_t> Png() { return testing::EncodePng({}); }
std::vector<uint8_t> CutPng() {
    std::vector<uint8_t> png = Png();
    // The signature survives, so the file still counts as PNG. The expected "row 5 of 10" depends
    // on the default recipe and on how well it compresses; a change to either can move that row.
    png.resize(png.size() / 2);
    return png;
}
std::vector<uint8_t> Gif() { return testing::EncodeGif({}); }

const std::string kMidGray = "bottom-left pixel is mid-gray (the picture is cut off)";

class ContentChoosesTest : public ::testing::TestWithParam<ContentCase> {};

TEST_P(ContentChoosesTest, VerdictOfTheReaderTheContentChooses) {
    const ContentCase& c = GetParam();
    testing::TempDir dir;
    testing::WriteFile(dir / c.file, c.bytes());
    FileTestSettings settings;
    // The guard is needed: the parser refuses an empty list, so passing one to Formats would fail
    // the test instead of giving the default mode.
    if (!c.formats.empty()) settings.formats = Formats(c.formats);
    for (const bool inMemory : {false, true}) {
        const std::vector<uint8_t> bytes = c.bytes();
        const FileVerdict v = inMemory ? TestFileContent(c.file, bytes, settings)
                                       : TestFile(c.file, dir / c.file, settings);
        EXPECT_EQ(v.good, c.expected.good) << (inMemory ? "in memory" : "file");
        EXPECT_EQ(v.error, c.expected.error) << (inMemory ? "in memory" : "file");
        EXPECT_EQ(v.detail, c.expected.detail) << (inMemory ? "in memory" : "file");
    }
}

// The extension must first belong to a format that is on: JpgWithJpegOff fails as unknown although
// its content is a bitmap and bmp is on. Then the content chooses among the formats on, and the
// extension's reader is the fallback. So the cut JPEG named cut.bmp gets the mid-gray verdict with
// "all", but with "bmp" alone the bitmap reader takes it and calls it an invalid bitmap.
INSTANTIATE_TEST_SUITE_P(
    Files, ContentChoosesTest,
    ::testing::Values(
        // A cut JPEG named as a bitmap gets the JPEG tests, and fails by its name.
        ContentCase{"CutJpegAsBmp",
                    "cut.bmp",
                    CutJpeg,
                    "all",
                    {false, "Found a bad one: CUT.BMP", kMidGray}},
        ContentCase{"CutJpegAsBmpByDefault",
                    "cut.bmp",
                    CutJpeg,
                    "",
                    {false, "Bitmap image is not valid", ""}},
        // A bitmap named as a JPEG is read as the bitmap it is, without the JPEG tests.
        ContentCase{"BitmapAsJpg", "pic.jpg", Bitmap, "all", {}},
        ContentCase{"BitmapAsJpgByDefault",
                    "pic.jpg",
                    Bitmap,
                    "",
                    {false, "JPEG error #53", "Not a JPEG file: starts with 0x42 0x4d"}},
        // A content no format recognises goes to the extension's reader.
        ContentCase{"TextAsJpg",
                    "a.JPG",
                    Text,
                    "all",
                    {false, "JPEG error #53", "Not a JPEG file: starts with 0x68 0x65"}},
        ContentCase{"TextAsBmp", "a.bmp", Text, "all", {false, "Stream read error", ""}},
        ContentCase{"CutJpegAsJpg",
                    "cut.jpg",
                    CutJpeg,
                    "all",
                    {false, "Found a bad one: CUT.JPG", kMidGray}},
        // Extensions of no format on stay unknown, whatever the content.
        ContentCase{"JpegAsTxt",
                    "a.txt",
                    CutJpeg,
                    "all",
                    {false, "Unknown picture file extension (.TXT)", ""}},
        ContentCase{"JpgWithJpegOff",
                    "a.jpg",
                    Bitmap,
                    "bmp",
                    {false, "Unknown picture file extension (.JPG)", ""}},
        // The new formats: content decides, a name of the default mode's formats included.
        ContentCase{"PngAsJpg", "photo.jpg", Png, "all", {}},
        ContentCase{"CutPngAsJpg",
                    "photo.jpg",
                    CutPng,
                    "all",
                    {false, "PNG image is not valid",
                     "PNG: IDAT data end before the last row (row 5 of 10)"}},
        ContentCase{"PngAsJpgByDefault",
                    "photo.jpg",
                    Png,
                    "",
                    {false, "JPEG error #53", "Not a JPEG file: starts with 0x89 0x50"}},
        ContentCase{"TextAsPng",
                    "a.png",
                    Text,
                    "all",
                    {false, "PNG image is not valid", "PNG: no PNG signature"}},
        ContentCase{"CutJpegAsPng",
                    "cut.png",
                    CutJpeg,
                    "png,jpeg",
                    {false, "Found a bad one: CUT.PNG", kMidGray}},
        ContentCase{"GifAsPng", "anim.PNG", Gif, "all", {}},
        ContentCase{"GifByDefault",
                    "anim.gif",
                    Gif,
                    "",
                    {false, "Unknown picture file extension (.GIF)", ""}},
        // A format off is never chosen by its content.
        ContentCase{"CutJpegAsBmpWithJpegOff",
                    "cut.bmp",
                    CutJpeg,
                    "bmp",
                    {false, "Bitmap image is not valid", ""}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace velbrin
