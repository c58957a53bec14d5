// The lean pass: its hand-over decodes to the original's bottom rows byte for byte, and it
// declines every file whose reading libjpeg has to judge itself.

#include "jpeg/jpeg_lean.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "jpeg/internal/jpeg_wall.h"
#include "jpeg/jpeg_lean_progressive.h"
#include "support/jpeg_builder.h"

namespace velbrin {
namespace {

using testing::EncodeJpeg;
using testing::FindMarker;
using testing::JpegRecipe;
using testing::MakeScanScript;
using testing::MixBits;
using testing::Rgb;
using testing::ScanScript;
using Color = JpegRecipe::Color;

// Noise over a gradient: large DC steps from block to block, and every AC symbol length.
JpegRecipe NoisyPicture(int width, int height, uint32_t seed) {
    JpegRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.quality = 92;
    recipe.pixel = [seed, width, height](int x, int y) {
        // The noise depends on nothing but the seed and the pixel's position, and each colour
        // channel below takes its own bits of h, so the three noises differ.
        const uint32_t h = MixBits(seed, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
        // For v below n the result stays under 255: column 122 of 123 gives 255 * 122 / 123 = 252.
        // The product is formed in int before the division, so nothing is lost to a fraction.
        const auto ramp = [](int v, int n) { return static_cast<uint8_t>(255 * v / n); };
        // XOR keeps each value within a byte. Red can change in its low six bits and green in its
        // low five. Blue switches base every eight rows: rows 0 to 7 land in 0..127 and rows 8 to
        // 15 in 128..255, a hard step at each block boundary.
        return Rgb{static_cast<uint8_t>(ramp(x, width) ^ (h & 0x3F)),
                   static_cast<uint8_t>(ramp(y, height) ^ (h >> 8 & 0x1F)),
                   static_cast<uint8_t>((y / 8 % 2 ? 255 : 0) ^ (h >> 16 & 0x7F))};
    };
    return recipe;
}

// One encoder setting to run all picture sizes through. The name goes into failure messages; the
// other fields are copied into a JpegRecipe. The tables fill it by position, so the order of the
// fields matters.
struct Layout {
    const char* name;
    Color color;
    int hSamp, vSamp;
    int restartRows;
    bool optimize;
};

// The cases cover MCU rows of 8 and 16 lines, one to four components, and files with and without
// restart markers. The progressive test has a table of its own, so a layout added here is not run
// there.
const Layout kLayouts[] = {
    {"ycc444", Color::YCbCr, 1, 1, 0, false},
    {"ycc422", Color::YCbCr, 2, 1, 0, false},
    {"ycc420", Color::YCbCr, 2, 2, 0, false},
    {"ycc440", Color::YCbCr, 1, 2, 0, false},
    {"ycc411", Color::YCbCr, 4, 1, 0, true},
    {"ycc420 restarts", Color::YCbCr, 2, 2, 1, false},
    {"ycc444 restarts", Color::YCbCr, 1, 1, 2, true},
    {"rgb", Color::Rgb, 1, 1, 0, false},
    {"cmyk", Color::Cmyk, 1, 1, 0, true},
    {"grayscale", Color::Grayscale, 1, 1, 1, false},
};

// The bottom `rows` rows as the completeness test renders them (grayscale undithered: the
// dithering carries errors down from every row above, so only the partial decode's undithered
// bottom-left pixel is comparable).
std::vector<uint8_t> BottomRows(const std::vector<uint8_t>& jpeg, int width, size_t rows,
                                bool grayscale) {
    // Pixels take four bytes: 2 rows of a picture 40 wide make 320 bytes. Grayscale keeps a single
    // pixel whatever `rows` says.
    const size_t keep = grayscale ? 4 : rows * 4 * static_cast<size_t>(width);
    std::vector<uint8_t> out(keep);
    // Starts at a value the grayscale check below rejects, so a decode that never sets the outcome
    // cannot pass.
    jpegwall::PartialOutcome outcome = jpegwall::PartialOutcome::kNotApplicable;
    const int code = grayscale
                         ? jpegwall::DecodeBottomRowsPartial(jpeg.data(), jpeg.size(), nullptr,
                                                             out.data(), keep, nullptr, &outcome)
                         : jpegwall::DecodeBottomRows(jpeg.data(), jpeg.size(), nullptr, out.data(),
                                                      keep, nullptr);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // function has one to return. After a failure the buffer still goes back to the caller, but
    // the test is already marked as failed.
    EXPECT_EQ(code, 0);
    // Equal pixels mean something only if both files were rendered without dithering, so the way
    // the pixel was made is checked along with the return code.
    if (grayscale) {
        EXPECT_EQ(outcome, jpegwall::PartialOutcome::kUndithered);
    }
    return out;
}

TEST(JpegLeanTest, HandOverDecodesToTheOriginalsBottomRows) {
    // Doubles as the noise seed. One row is checked for every picture, so the count has moved on
    // before the next picture is made and no two share a seed.
    int checked = 0;
    for (const Layout& layout : kLayouts) {
        // Height of an MCU row in pixels: 16 where luma is sampled twice vertically, otherwise 8.
        // The picture heights, the row counts and the size limit below derive from it.
        const int imcu = layout.color == Color::YCbCr ? 8 * layout.vSamp : 8;
        // Heights sit around MCU row boundaries. With imcu 16 they include 17 (one line into a
        // second row), 47 (one line short of three rows) and 80 (exactly five). At 300 lines, a
        // file with a restart after every MCU row of 16 has 18 restart markers, so their numbers,
        // which run from 0 to 7, wrap around.
        const std::pair<int, int> sizes[] = {
            {1, 1},         {9, 7},    {17, imcu + 1}, {33, 3 * imcu - 1},
            {40, 5 * imcu}, {123, 77}, {8, 300}};
        for (const auto& [width, height] : sizes) {
            JpegRecipe recipe = NoisyPicture(width, height, static_cast<uint32_t>(checked));
            recipe.color = layout.color;
            recipe.hSamp = layout.hSamp;
            recipe.vSamp = layout.vSamp;
            recipe.restartRows = layout.restartRows;
            recipe.optimize = layout.optimize;
            recipe.k = 40;
            const std::vector<uint8_t> jpeg = EncodeJpeg(recipe);
            // imcu + 1 rows cannot fit in one MCU row, so that case always needs at least two. The
            // full height asks for the whole picture. For a picture one line high the first and
            // last entries coincide and the check simply runs twice.
            for (const size_t rows : {size_t{1}, size_t{2}, static_cast<size_t>(imcu + 1),
                                      static_cast<size_t>(height)}) {
                if (rows > static_cast<size_t>(height)) continue;
                const std::string where = std::string(layout.name) + " " + std::to_string(width) +
                                          "x" + std::to_string(height) + ", " +
                                          std::to_string(rows) + " rows";
                std::vector<uint8_t> handOver = {1, 2, 3};  // replaced, not appended to
                // ASSERT ends the whole test at the first refusal, since the header and pixel
                // checks below need a finished hand-over.
                ASSERT_TRUE(jpeglean::BuildBottomHandOver(jpeg, rows, handOver)) << where;
                jpegwall::HeaderInfo info;
                ASSERT_EQ(jpegwall::ReadHeader(handOver.data(), handOver.size(), &info), 0)
                    << where;
                EXPECT_EQ(info.width, width) << where;
                // The upper limit follows from whole MCU rows being kept. The topmost inspected
                // row may be the last line of its MCU row, which adds imcu - 1 lines, and the row
                // above adds imcu more. For 1 row and imcu 16 that is 32 lines, reached by the
                // picture 80 lines high.
                EXPECT_GE(info.height, static_cast<int>(rows)) << where;
                // The inspected rows, the MCU row above them for the upsampling, no more.
                EXPECT_LE(info.height, static_cast<int>(rows) + 2 * imcu - 1) << where;
                const bool gray = layout.color == Color::Grayscale;
                // Both files go through the same renderer with the same row count, so a difference
                // can come only from the hand-over.
                EXPECT_EQ(BottomRows(handOver, width, rows, gray),
                          BottomRows(jpeg, width, rows, gray))
                    << where;
                ++checked;
            }
        }
    }
    // Each layout contributes 25 checks, 250 in all. The floor catches a change that makes the
    // loops skip most of their cases and pass without testing much.
    EXPECT_GT(checked, 200);
}

// Edits of an intact picture (with a restart marker after every MCU row) that leave its reading
// to libjpeg.
std::vector<uint8_t> Edited(const std::vector<uint8_t>& jpeg, int kind) {
    // The offsets below are taken from the untouched input, so they hold for the first change made
    // to the copy. Each kind makes one edit; a kind without a case returns the copy unchanged.
    std::vector<uint8_t> out = jpeg;
    const size_t sos = FindMarker(jpeg, 0xDA);
    // Start of the entropy-coded data. The segment length counts its own two bytes but not the
    // marker: with three components it is 12, which puts the data at sos + 14.
    const size_t data = sos + 2 + (static_cast<size_t>(jpeg[sos + 2]) << 8 | jpeg[sos + 3]);
    // Relies on the encoder's output ending with the two-byte end marker.
    const size_t eoi = jpeg.size() - 2;
    // The search starts at the data so that header bytes cannot be taken for the first restart
    // marker.
    const size_t rst = FindMarker(jpeg, 0xD0, data);
    auto insertAt = [&](size_t at, std::vector<uint8_t> bytes) {
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
    };
    switch (kind) {
        case 0:  // data cut in the middle
            out.resize(data + (eoi - data) / 2);
            break;
        case 1:  // no end marker
            out.resize(eoi);
            break;
        case 2:  // stray bytes before the end marker
            insertAt(eoi, {0x12, 0x34});
            break;
        case 3:  // fill bytes before the end marker
            // JPEG allows 0xFF fill bytes in front of a marker, so this file is still legal; the
            // pass declines it all the same.
            insertAt(eoi, {0xFF, 0xFF});
            break;
        case 4:  // a DNL marker after the scan
            // Segment length 4, then a line count of 0x0010 = 16, which differs from the 48 lines
            // in the frame header.
            insertAt(eoi, {0xFF, 0xDC, 0x00, 0x04, 0x00, 0x10});
            break;
        case 5:  // a restart marker after the last MCU
            insertAt(eoi, {0xFF, 0xD3});
            break;
        case 6:  // a restart marker with the wrong number
            // Restart markers count from 0xD0 to 0xD7 in turn, so the first one must be 0xD0.
            out[rst + 1] = 0xD5;
            break;
        case 7:  // a restart marker missing
            // Removes both marker bytes, so the data of two restart intervals run together.
            out.erase(out.begin() + static_cast<std::ptrdiff_t>(rst),
                      out.begin() + static_cast<std::ptrdiff_t>(rst + 2));
            break;
        case 8:  // a byte of data too many before a restart marker
            insertAt(rst, {0x00});
            break;
        case 9:  // a marker in the middle of the data
            insertAt(data + (rst - data) / 2, {0xFF, 0xD9});
            break;
        case 10:  // bits that are no Huffman code: all ones
            // A 0xFF data byte must be followed by a stuffed 0x00, so each pair decodes to eight
            // one bits, and JPEG reserves the all-ones code. The loop stops before the first
            // restart marker, which leaves the later intervals as they were.
            for (size_t i = data; i + 1 < rst; i += 2) {
                out[i] = 0xFF;
                out[i + 1] = 0x00;
            }
            break;
        case 11:  // data cut in the middle, then an end marker: the data run out at a marker
            // Unlike kind 0 the file ends with a proper marker, so looking at its last two bytes
            // is not enough to notice the loss.
            out.resize(data + (eoi - data) / 2);
            out.insert(out.end(), {0xFF, 0xD9});
            break;
    }
    return out;
}

TEST(JpegLeanTest, DeclinesWhatLibjpegMustJudge) {
    JpegRecipe recipe = NoisyPicture(40, 48, 5);
    recipe.restartRows = 1;
    const std::vector<uint8_t> intact = EncodeJpeg(recipe);
    std::vector<uint8_t> handOver;
    // The unedited file has to be accepted first; otherwise the refusals below would prove nothing
    // about the edits.
    ASSERT_TRUE(jpeglean::BuildBottomHandOver(intact, 1, handOver));
    // The bound must follow the cases in Edited. A number past them would yield the intact file,
    // which is accepted, and so fail here.
    for (int kind = 0; kind <= 11; ++kind) {
        EXPECT_FALSE(jpeglean::BuildBottomHandOver(Edited(intact, kind), 1, handOver))
            << "edit " << kind;
    }
    // Layouts it leaves alone.
    struct Other {
        const char* name;
        bool progressive, arithmetic, separateScans;
        int hSamp, vSamp;
    };
    // Each entry differs in one property from a sequential 2x2 file, a layout the test above
    // expects to be accepted.
    for (const Other& o : {Other{"progressive", true, false, false, 2, 2},
                           Other{"arithmetic", false, true, false, 2, 2},
                           Other{"separate scans", false, false, true, 2, 2},
                           Other{"3x2 sampling", false, false, false, 3, 2}}) {
        JpegRecipe other = NoisyPicture(40, 48, 6);
        other.progressive = o.progressive;
        other.arithmetic = o.arithmetic;
        other.separateScans = o.separateScans;
        other.hSamp = o.hSamp;
        other.vSamp = o.vSamp;
        EXPECT_FALSE(jpeglean::BuildBottomHandOver(EncodeJpeg(other), 1, handOver)) << o.name;
    }
    // Headers cut anywhere.
    const size_t sos = FindMarker(intact, 0xDA);
    // Covers every prefix from the empty file up to one byte short of a complete scan header:
    // marker and segment together take 2 + 12 = 14 bytes.
    for (size_t n = 0; n < sos + 14; ++n) {
        const std::vector<uint8_t> cut(intact.begin(),
                                       intact.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(jpeglean::BuildBottomHandOver(cut, 1, handOver)) << "cut at " << n;
    }
}

// The progressive pass: every scan script, layout and restart interval gives a hand-over whose
// bottom rows are the original's, and it is small: the kept MCU rows, no more.
TEST(JpegLeanProgressiveTest, HandOverDecodesToTheOriginalsBottomRows) {
    // Pairs each layout with one scan script instead of crossing them all, which keeps the number
    // of encodes down while each complete script still appears.
    struct Case {
        Layout layout;
        ScanScript script;
    };
    const Case cases[] = {
        {{"ycc420", Color::YCbCr, 2, 2, 0, false}, ScanScript::kDefault},
        {{"ycc444", Color::YCbCr, 1, 1, 0, false}, ScanScript::kDeepApproximation},
        {{"ycc422", Color::YCbCr, 2, 1, 0, false}, ScanScript::kPerComponent},
        {{"ycc440", Color::YCbCr, 1, 2, 0, false}, ScanScript::kSpectralOnly},
        {{"ycc411", Color::YCbCr, 4, 1, 0, false}, ScanScript::kDefault},
        {{"ycc420 restarts", Color::YCbCr, 2, 2, 1, false}, ScanScript::kDefault},
        {{"ycc444 restarts", Color::YCbCr, 1, 1, 2, false}, ScanScript::kPerComponent},
        {{"rgb", Color::Rgb, 1, 1, 0, false}, ScanScript::kDeepApproximation},
        {{"cmyk", Color::Cmyk, 1, 1, 1, false}, ScanScript::kDefault},
        {{"grayscale", Color::Grayscale, 1, 1, 0, false}, ScanScript::kDefault},
        {{"grayscale restarts", Color::Grayscale, 1, 1, 1, false}, ScanScript::kDeepApproximation},
    };
    int checked = 0;
    for (const Case& c : cases) {
        const Layout& layout = c.layout;
        const int imcu = layout.color == Color::YCbCr ? 8 * layout.vSamp : 8;
        // The scan script has to name exactly the components the colour space will have.
        const int components = layout.color == Color::Grayscale ? 1
                               : layout.color == Color::Cmyk    ? 4
                                                                : 3;
        const std::pair<int, int> sizes[] = {{1, 1},    {9, 7},  {17, imcu + 1}, {33, 3 * imcu - 1},
                                             {123, 77}, {8, 300}};
        for (const auto& [width, height] : sizes) {
            JpegRecipe recipe = NoisyPicture(width, height, static_cast<uint32_t>(checked));
            recipe.color = layout.color;
            recipe.hSamp = layout.hSamp;
            recipe.vSamp = layout.vSamp;
            recipe.restartRows = layout.restartRows;
            recipe.progressive = true;
            recipe.scans = MakeScanScript(c.script, components);
            recipe.k = 40;
            const std::vector<uint8_t> jpeg = EncodeJpeg(recipe);
            for (const size_t rows :
                 {size_t{1}, static_cast<size_t>(imcu + 1), static_cast<size_t>(height)}) {
                if (rows > static_cast<size_t>(height)) continue;
                const std::string where = std::string(layout.name) + " " + std::to_string(width) +
                                          "x" + std::to_string(height) + ", " +
                                          std::to_string(rows) + " rows";
                std::vector<uint8_t> handOver = {1, 2, 3};  // replaced, not appended to
                // The third argument is a memory cap. 1 GiB is far above what these small pictures
                // need, so a refusal here cannot be blamed on it.
                ASSERT_TRUE(
                    jpeglean::BuildProgressiveBottomHandOver(jpeg, rows, 1L << 30, handOver))
                    << where;
                jpegwall::HeaderInfo info;
                ASSERT_EQ(jpegwall::ReadHeader(handOver.data(), handOver.size(), &info), 0)
                    << where;
                // The input is progressive but the hand-over must not be: the pass has to merge
                // the scans into a non-progressive file.
                EXPECT_FALSE(info.progressive) << where;
                EXPECT_EQ(info.width, width) << where;
                EXPECT_GE(info.height, static_cast<int>(rows)) << where;
                EXPECT_LE(info.height, static_cast<int>(rows) + 2 * imcu - 1) << where;
                const bool gray = layout.color == Color::Grayscale;
                EXPECT_EQ(BottomRows(handOver, width, rows, gray),
                          BottomRows(jpeg, width, rows, gray))
                    << where;
                ++checked;
            }
        }
    }
    // Each of the 11 cases contributes 16 checks, 176 in all, so the floor notices if many are
    // skipped.
    EXPECT_GT(checked, 150);
}

// The scans of a progressive file, each from its scan header to the marker after its data.
std::vector<std::pair<size_t, size_t>> Scans(const std::vector<uint8_t>& jpeg) {
    std::vector<std::pair<size_t, size_t>> scans;
    for (size_t at = FindMarker(jpeg, 0xDA); at != std::string::npos;
         at = FindMarker(jpeg, 0xDA, at + 2)) {
        // Steps over the scan header by its stated length, so that header bytes are not searched
        // for markers.
        size_t end = at + 2 + (static_cast<size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3]);
        // Two kinds of 0xFF pair belong to the data: 0xFF00, a stuffed byte, and the restart
        // markers, whose code masked with 0xF8 gives 0xD0. 0xD5 masks to 0xD0 and is passed over;
        // 0xD9 masks to 0xD8 and ends the scan.
        while (end + 1 < jpeg.size() &&
               !(jpeg[end] == 0xFF && jpeg[end + 1] != 0 && (jpeg[end + 1] & 0xF8) != 0xD0)) {
            ++end;
        }
        scans.emplace_back(at, end);
        // The loop step adds 2, so the next search begins exactly at `end`. Tables standing
        // between two scans therefore belong to neither pair.
        at = end - 2;
    }
    return scans;
}

TEST(JpegLeanProgressiveTest, DeclinesWhatLibjpegMustJudge) {
    JpegRecipe recipe = NoisyPicture(40, 48, 5);
    recipe.progressive = true;
    recipe.restartRows = 1;
    const std::vector<uint8_t> intact = EncodeJpeg(recipe);
    const auto scans = Scans(intact);
    // The edits below pick scans by index and rely on this order, so another script would make
    // them damage something else.
    ASSERT_EQ(scans.size(), 10u);  // libjpeg's default script for three components
    std::vector<uint8_t> handOver;
    ASSERT_TRUE(jpeglean::BuildProgressiveBottomHandOver(intact, 1, 1L << 30, handOver));
    const size_t lastScanAt = scans.back().first;
    const size_t eoi = intact.size() - 2;
    const size_t rst = FindMarker(intact, 0xD0, scans[0].first);
    // Hands each edit a fresh copy of the intact file, so edits do not add up and offsets measured
    // on the intact file fit.
    auto edited = [&](auto edit) {
        std::vector<uint8_t> out = intact;
        edit(out);
        return out;
    };
    auto insertAt = [](std::vector<uint8_t>& out, size_t at, std::vector<uint8_t> bytes) {
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
    };
    const std::pair<const char*, std::vector<uint8_t>> edits[] = {
        {"cut in the last scan", edited([&](auto& o) { o.resize((lastScanAt + eoi) / 2); })},
        {"no end marker", edited([&](auto& o) { o.resize(eoi); })},
        {"cut, then an end marker", edited([&](auto& o) {
             // Keeps half of the fourth scan and drops all later ones, then closes the file
             // properly.
             o.resize((scans[3].first + scans[3].second) / 2);
             o.insert(o.end(), {0xFF, 0xD9});
         })},
        {"stray bytes before the end marker", edited([&](auto& o) {
             // Takes the vector to change as an argument, since here every edit works on its own
             // copy.
             insertAt(o, eoi, {0x12, 0x34});
         })},
        {"stray bytes between scans",
         edited([&](auto& o) { insertAt(o, scans[4].second, {0x12}); })},
        {"a DNL marker after the last scan", edited([&](auto& o) {
             // The line count, 0x0030 = 48, agrees with the picture's height, yet the marker's
             // presence alone is enough for a refusal.
             insertAt(o, eoi, {0xFF, 0xDC, 0x00, 0x04, 0x00, 0x30});
         })},
        {"quantization tables between scans", edited([&](auto& o) {
             // Repeats the file's own first table segment byte for byte. Its length excludes the
             // marker, hence dqt + 2 + length as the end. The values do not change; only the
             // position does.
             const size_t dqt = FindMarker(intact, 0xDB);
             const size_t length = static_cast<size_t>(intact[dqt + 2]) << 8 | intact[dqt + 3];
             o.insert(o.begin() + static_cast<std::ptrdiff_t>(scans[2].first),
                      intact.begin() + static_cast<std::ptrdiff_t>(dqt),
                      intact.begin() + static_cast<std::ptrdiff_t>(dqt + 2 + length));
         })},
        {"a restart marker with the wrong number", edited([&](auto& o) { o[rst + 1] = 0xD5; })},
        {"a restart marker missing", edited([&](auto& o) {
             o.erase(o.begin() + static_cast<std::ptrdiff_t>(rst),
                     o.begin() + static_cast<std::ptrdiff_t>(rst + 2));
         })},
        {"a refinement scan left out (an inconsistent progression)", edited([&](auto& o) {
             // The later scan of the same coefficients then claims to refine from a bit position
             // that no remaining scan has reached.
             o.erase(o.begin() + static_cast<std::ptrdiff_t>(scans[5].first),
                     o.begin() + static_cast<std::ptrdiff_t>(scans[5].second));
         })},
        {"the last scan refining a bit never sent", edited([&](auto& o) {
             // Skips marker (2), length (2), component count (1), one component's entry (2) and
             // the band's start and end (2). That holds only for a scan with a single component.
             // 0x10 means refining from bit 1 to bit 0; 0x21 claims from bit 2 to bit 1. A failed
             // ASSERT leaves only this lambda, and the unedited copy then fails the refusal check
             // too.
             const size_t ahal = scans.back().first + 2 + 2 + 1 + 2 + 2;
             ASSERT_EQ(o[ahal], 0x10);
             o[ahal] = 0x21;
         })},
        {"the last scan left out (incomplete)", edited([&](auto& o) {
             // Every scan that remains is whole; what is missing is the final bit of precision for
             // some coefficients.
             o.erase(o.begin() + static_cast<std::ptrdiff_t>(scans.back().first),
                     o.begin() + static_cast<std::ptrdiff_t>(scans.back().second));
         })},
        {"a scan's band past the last coefficient", edited([&](auto& o) {
             // Same walk as above but one byte earlier, to the end of the band. Coefficients run
             // from 0 to 63, so 64 is the first invalid value.
             const size_t se = scans[1].first + 2 + 2 + 1 + 2 + 1;
             o[se] = 64;
         })},
    };
    for (const auto& [name, bytes] : edits) {
        EXPECT_FALSE(jpeglean::BuildProgressiveBottomHandOver(bytes, 1, 1L << 30, handOver))
            << name;
    }
    // A memory cap libjpeg's coefficients would not fit under.
    EXPECT_FALSE(jpeglean::BuildProgressiveBottomHandOver(intact, 1, 64 << 10, handOver));
    // Layouts and codings it leaves alone.
    struct Other {
        const char* name;
        bool progressive, arithmetic;
        int hSamp, vSamp;
        ScanScript script;
    };
    // The baseline entry mirrors the other pass, which refuses progressive files: each pass takes
    // only its own kind. The last entry is sound progressive coding whose script stops before full
    // precision.
    for (const Other& o : {Other{"baseline", false, false, 2, 2, ScanScript::kDefault},
                           Other{"arithmetic", true, true, 2, 2, ScanScript::kDefault},
                           Other{"3x2 sampling", true, false, 3, 2, ScanScript::kDefault},
                           Other{"incomplete scans", true, false, 2, 2, ScanScript::kIncomplete}}) {
        JpegRecipe other = NoisyPicture(40, 48, 6);
        other.progressive = o.progressive;
        other.arithmetic = o.arithmetic;
        other.hSamp = o.hSamp;
        other.vSamp = o.vSamp;
        other.scans = MakeScanScript(o.script, 3);
        EXPECT_FALSE(
            jpeglean::BuildProgressiveBottomHandOver(EncodeJpeg(other), 1, 1L << 30, handOver))
            << o.name;
    }
    // Headers cut anywhere.
    for (size_t n = 0; n < scans[0].first + 14; ++n) {
        const std::vector<uint8_t> cut(intact.begin(),
                                       intact.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(jpeglean::BuildProgressiveBottomHandOver(cut, 1, 1L << 30, handOver))
            << "cut at " << n;
    }
}

}  // namespace
}  // namespace velbrin
