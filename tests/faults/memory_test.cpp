// Bounded memory: scanning a directory of files whose headers declare enormous pictures raises
// the scan's peak memory by less than a fixed bound, whatever the headers say. The peak is
// measured with getrusage in the process that scans, before and after the scan.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan_runs.h"
#include "support/fixture_bytes.h"
#include "support/jpeg_builder.h"
#include "support/picture_builders.h"
#include "support/png_gif_builders.h"

namespace velbrin::testing {
namespace {

struct HostileFile {
    std::string name;
    std::vector<uint8_t> bytes;
};

std::vector<HostileFile> HostileFiles() {
    JpegRecipe progressive;
    progressive.progressive = true;
    JpegRecipe gray;
    gray.color = JpegRecipe::Color::Grayscale;
    return {
        // 60000 x 60000 at 32 bits is 14 GB of pixels; the file holds 4 bytes of them.
        {"bmp-huge.bmp",
         BmpBuilder().width(60000).height(60000).bitsPerPixel(32).pixels({1, 2, 3, 4}).build()},
        {"bmp-huge-image-size.bmp", BmpBuilder()
                                        .width(60000)
                                        .height(-60000)
                                        .bitsPerPixel(24)
                                        .imageSize(0xFFFFFFFF)
                                        .pixels(Bytes(64, 7))
                                        .build()},
        {"bmp-huge-rle8.bmp", BmpBuilder()
                                  .width(60000)
                                  .height(60000)
                                  .bitsPerPixel(8)
                                  .compression(1)
                                  .pixels({255, 1, 255, 2, 0, 0, 255, 3})
                                  .build()},
        {"bmp-huge-rle4.bmp", BmpBuilder()
                                  .width(60000)
                                  .height(60000)
                                  .bitsPerPixel(4)
                                  .compression(2)
                                  .pixels({255, 0x12, 0, 2, 255, 255})
                                  .build()},
        {"bmp-huge-colours.bmp", BmpBuilder()
                                     .width(1)
                                     .height(1)
                                     .bitsPerPixel(8)
                                     .coloursUsed(0xFFFFFFFF)
                                     .colourEntries(256)
                                     .pixels(Bytes(64, 1))
                                     .build()},
        {"emf-huge.emf", EmfBuilder().declaredSize(0xFFFFFFF0).build()},
        {"emf-huge-as.wmf", EmfBuilder().declaredSize(0x7FFFFFFF).build()},
        {"emf-huge-record.emf", EmfBuilder().record(17, {1, 0, 0, 0}, 0xFFFFFFF0).build()},
        {"wmf-huge-record.wmf", WmfBuilder().record(0x0103, {8}, 0x7FFFFFFF).build()},
        {"ico-huge.ico",
         [] {
             Bytes b = IconBytes();
             b[14] = b[15] = b[16] = b[17] = 0xFF;  // the image claims 4 GB
             return b;
         }()},
        {"jpeg-huge.jpg", WithDeclaredSize(SolidJpeg(16, 16, {1, 2, 3}), 65500, 65500)},
        // A progressive picture is decoded through libjpeg's coefficient buffer for the whole
        // picture, which a memory cap limits rather than the file's size; a header that asks for
        // more than the cap fails before the buffer is allocated.
        {"jpeg-huge-progressive.jpg",
         WithDeclaredSize(SolidJpeg(16, 16, {1, 2, 3}, progressive), 65500, 65500)},
        // Dithered gray output costs about 8 ns a pixel: 65500 x 65500 would take half a minute
        // here, for the same rows of memory as this.
        {"jpeg-wide-gray.jpeg", WithDeclaredSize(SolidJpeg(16, 16, {9, 9, 9}, gray), 65500, 300)},
        {"jpeg-wide.jpg", WithDeclaredSize(SolidJpeg(16, 16, {1, 2, 3}), 65500, 2)},
        {"jpeg-tall-progressive.jpg",
         WithDeclaredSize(SolidJpeg(16, 16, {1, 2, 3}, progressive), 8, 65500)},
    };
}

// Files of the content mode that fail with pictures as large as the pixel cap allows (or, with
// no cap, larger): their thumbnails for the HTML report must not hold them.
std::vector<HostileFile> HostileContentFiles() {
    // A PNG of 2^15 x 2^15 (2^30 pixels, the default cap) whose image data end in the first row.
    const auto png = [](uint32_t side) {
        Bytes header;
        for (const uint32_t v : {side, side}) {
            for (int shift = 24; shift >= 0; shift -= 8) header.push_back(uint8_t(v >> shift));
        }
        for (const uint8_t b : {8, 2, 0, 0, 0}) header.push_back(b);
        return JoinPng(
            {{"IHDR", header}, {"IDAT", Deflate(Bytes(1 + 3 * 1000, 0), false)}, {"IEND", {}}});
    };
    return {{"png-huge-cut.png", png(32768)}, {"png-past-the-cap-cut.png", png(65536)}};
}

class BoundedMemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const HostileFile& file : HostileFiles()) {
            WriteFile(dir / file.name, file.bytes);
            names.push_back(file.name);
        }
        for (const HostileFile& file : HostileContentFiles()) {
            WriteFile(content / file.name, file.bytes);
        }
    }
    TempDir dir;
    TempDir content;
    std::vector<std::string> names;
};

TEST_F(BoundedMemoryTest, HostileHeadersDoNotDriveTheCoreScansMemory) {
    const CoreScanRun run = RunCoreScan(dir.path(), names);
    ASSERT_FALSE(run.process.timedOut);
    ASSERT_TRUE(run.Finished()) << run.process.err;
    // Every file got a verdict.
    EXPECT_EQ(run.files.size(), names.size());
    EXPECT_NE(run.summary.find(std::to_string(names.size()) + " Total Tested Images."),
              std::string::npos)
        << run.summary;
    if (kUnderAddressSanitizer)
        GTEST_SKIP() << "resident memory under AddressSanitizer is not the scan's";
    EXPECT_LT(run.rssAfterKb - run.rssBeforeKb, kMemoryBoundKb)
        << "peak before the scan " << run.rssBeforeKb << " kB, after " << run.rssAfterKb << " kB";
}

// velbrin-scan with two workers, each holding a hostile file at a time. Its peak is measured from
// this process's own peak when it was started, since a forked child begins with its parent's
// memory.
TEST_F(BoundedMemoryTest, HostileHeadersDoNotDriveVelbrinScansMemory) {
    if (VelbrinScanBinary().empty()) GTEST_SKIP() << "velbrin-scan is not part of this build";
    const ProcessResult run = RunProcess({VelbrinScanBinary(), "--rules=classic", "--no-progress",
                                          "-j", "2", "--mask", "*", dir.path()},
                                         ProcessOptions{.timeout = kScanTimeout});
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.out.find(std::to_string(names.size()) + " Total Tested Images."),
              std::string::npos)
        << run.out;
    if (kUnderAddressSanitizer)
        GTEST_SKIP() << "resident memory under AddressSanitizer is not the scan's";
    EXPECT_LT(run.maxRssKb - run.parentRssKbAtStart, kMemoryBoundKb)
        << "peak " << run.maxRssKb << " kB, this process's peak at the start "
        << run.parentRssKbAtStart << " kB";
}

// The HTML report makes a thumbnail of every failed file on the workers: the hostile files of
// both modes, each decoded as far as it goes, within the same bound.
TEST_F(BoundedMemoryTest, HostileHeadersDoNotDriveTheReportsMemory) {
    if (VelbrinScanBinary().empty()) GTEST_SKIP() << "velbrin-scan is not part of this build";
    TempDir out;
    for (const std::string& operand : {dir.path(), content.path()}) {
        SCOPED_TRACE(operand);
        const ProcessResult run =
            RunProcess({VelbrinScanBinary(), "--no-progress", "-j", "2", "--mask", "*",
                        "--formats=all", "--html=" + (out / "report.html"), operand},
                       ProcessOptions{.timeout = kScanTimeout});
        ASSERT_FALSE(run.timedOut);
        ASSERT_EQ(run.exitCode, 1) << run.err;
        if (kUnderAddressSanitizer) continue;
        EXPECT_LT(run.maxRssKb - run.parentRssKbAtStart, kMemoryBoundKb)
            << "peak " << run.maxRssKb << " kB, this process's peak at the start "
            << run.parentRssKbAtStart << " kB";
    }
    // The huge PNG within the cap has its picture (of nothing decoded, hatched whole).
    const Bytes page = ReadFile(out / "report.html");
    EXPECT_NE(std::string(page.begin(), page.end()).find("top:0px"), std::string::npos);
}

}  // namespace
}  // namespace velbrin::testing
