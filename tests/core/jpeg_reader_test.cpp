/*
 * Builds JPEG streams in memory, damages chosen bytes or segments, and checks whether TJPEGImage
 * loads them or throws EJPEG with the libjpeg error code that fits. An encoded stream is split
 * into head segments and a tail, edited, and joined again, so that a case breaks one rule while
 * the rest stays well formed. A table of such cases drives a parameterized test, where code 0
 * stands for a successful load. Separate tests check the message details, the recorded header
 * facts, the empty input and a cut at every length.
 */
#include "jpeg/jpeg_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "base/errors.h"
#include "support/jpeg_builder.h"

extern "C" {
// jpeglib.h first: it brings jconfig.h, which jerror.h depends on.
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
}

namespace velbrin {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::JpegParts;
using testing::JpegRecipe;
using testing::JpegSegment;
using ::testing::Not;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

constexpr uint8_t kSOF0 = 0xC0, kDHT = 0xC4, kDQT = 0xDB, kSOS = 0xDA, kAPP0 = 0xE0;

// Payload offsets used by the edits follow from this split: payloads begin after the length field,
// so in a frame header byte 0 is the precision, 1-2 the height, 3-4 the width, 5 the component
// count, and then come three bytes per component.
JpegParts Baseline(JpegRecipe recipe = {}) {
    return testing::SplitJpeg(testing::EncodeJpeg(recipe));
}

// Inserts a segment before the first segment with the given marker.
void InsertBefore(JpegParts& p, uint8_t marker, JpegSegment seg) {
    // The head must hold the marker, since its index becomes the insert position. Repeated calls
    // with one marker keep call order: 0xEF and then 0xFE, both before the frame, end up as 0xEF,
    // 0xFE, frame.
    p.head.insert(p.head.begin() + static_cast<long>(p.IndexOf(marker)), std::move(seg));
}
// Fills only the third field, with marker 0 and no payload. Cases use it for bytes that have no
// length field, such as a bare FF D8 or stray data.
JpegSegment Raw(std::vector<uint8_t> bytes) { return JpegSegment{0, {}, std::move(bytes)}; }
// The payload leaves out the two length bytes, though the length counts them: two payload bytes
// make a segment of length 4.
JpegSegment Segment(uint8_t marker, std::vector<uint8_t> payload) {
    return JpegSegment{marker, std::move(payload), {}};
}

// A frame with n components of 1x1 sampling, and a scan of the first component.
JpegParts WithComponents(int n) {
    // A grayscale source has a scan of one component, so the scan header stays valid whatever n
    // is.
    JpegParts p = Baseline({.color = JpegRecipe::Color::Grayscale});
    auto& sof = p.Find(kSOF0)->payload;
    // Keeps precision, height, width and count, and drops the encoder's own component entry.
    sof.resize(6);
    sof[5] = static_cast<uint8_t>(n);
    // Each entry is an id, the sampling factors (0x11 is 1 by 1) and quantization table 0. With n
    // = 10 the payload grows to 6 + 3 * 10 = 36 bytes, which agrees with the count.
    for (int c = 1; c <= n; ++c) sof.insert(sof.end(), {static_cast<uint8_t>(c), 0x11, 0});
    // The scan must name an id that the rebuilt frame declares, or the load would fail with
    // JERR_BAD_COMPONENT_ID instead of testing the count.
    p.Find(kSOS)->payload[1] = 1;
    return p;
}

// The stream comes from a function, so it is encoded when the test runs and not while the table is
// being built.
struct HeaderCase {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
    int code;  // 0: the header reads
};

// The edit works on the split parts in place, and the joined result is returned as a complete
// stream.
std::vector<uint8_t> Edited(std::function<void(JpegParts&)> edit, JpegRecipe recipe = {}) {
    JpegParts p = Baseline(recipe);
    edit(p);
    return testing::JoinJpeg(p);
}

std::vector<HeaderCase> HeaderCases() {
    std::vector<HeaderCase> cases = {
        {"Baseline", [] { return testing::EncodeJpeg({}); }, 0},
        {"Progressive", [] { return testing::EncodeJpeg({.progressive = true}); }, 0},
        {"Arithmetic", [] { return testing::EncodeJpeg({.arithmetic = true}); }, 0},
        {"Grayscale", [] { return testing::EncodeJpeg({.color = JpegRecipe::Color::Grayscale}); },
         0},
        {"Cmyk", [] { return testing::EncodeJpeg({.color = JpegRecipe::Color::Cmyk}); }, 0},
        {"NoStartOfImage",
         [] {
             auto b = testing::EncodeJpeg({});
             // Turns the leading FF D8 into FF D9, so the first marker is an end of image.
             b[1] = 0xD9;
             return b;
         },
         JERR_NO_SOI},
        {"ValidStreamAfterTwoBytes",
         [] {
             auto b = testing::EncodeJpeg({});
             // The signature must stand at offset 0: a valid stream further in is not searched
             // for.
             b.insert(b.begin(), {0x00, 0x00});
             return b;
         },
         JERR_NO_SOI},
        {"SecondStartOfImage",
         [] { return Edited([](JpegParts& p) {
                  // The stream already begins with FF D8, so this is the second one.
                  InsertBefore(p, kSOF0, Raw({0xFF, 0xD8}));
              }); },
         JERR_SOI_DUPLICATE},
        {"SecondFrame",
         [] { return Edited([](JpegParts& p) { InsertBefore(p, kSOS, *p.Find(kSOF0)); }); },
         JERR_SOF_DUPLICATE},
        {"WidthZero",
         [] {
             return Edited([](JpegParts& p) {
                 auto& s = p.Find(kSOF0)->payload;
                 // Both bytes of the big-endian width are cleared.
                 s[3] = s[4] = 0;
             });
         },
         JERR_EMPTY_IMAGE},
        {"HeightZero",
         [] {
             return Edited([](JpegParts& p) {
                 auto& s = p.Find(kSOF0)->payload;
                 // The JPEG standard lets a zero height be supplied later by a DNL segment, but
                 // libjpeg refuses it in the frame header.
                 s[1] = s[2] = 0;
             });
         },
         JERR_EMPTY_IMAGE},
        {"NoComponents",
         [] {
             return Edited([](JpegParts& p) {
                 auto& s = p.Find(kSOF0)->payload;
                 // Removing the component entries makes the payload fit a count of zero, so the
                 // length cannot be what fails.
                 s.resize(6);
                 s[5] = 0;
             });
         },
         JERR_EMPTY_IMAGE},
        {"FrameLengthOff",
         [] { return Edited([](JpegParts& p) { p.Find(kSOF0)->payload.push_back(0); }); },
         JERR_BAD_LENGTH},
        {"QuantTableFour",
         [] { return Edited([](JpegParts& p) { p.Find(kDQT)->payload[0] = 0x04; }); },
         JERR_DQT_INDEX},
        {"HuffmanTableFour",
         [] { return Edited([](JpegParts& p) { p.Find(kDHT)->payload[0] = 0x04; }); },
         JERR_DHT_INDEX},
        {"HuffmanAcTableFour",
         [] { return Edited([](JpegParts& p) { p.Find(kDHT)->payload[0] = 0x14; }); },
         JERR_DHT_INDEX},
        {"HuffmanMoreThan256Codes",
         [] {
             return Edited([](JpegParts& p) {
                 auto& d = p.Find(kDHT)->payload;
                 // Bytes 1 to 16 count the codes of each bit length; 16 * 17 = 272 codes exceed
                 // the limit of 256.
                 for (int i = 1; i <= 16; ++i) d[i] = 17;
                 // Adds enough symbol bytes for all 272 codes, so the total alone breaks the rule
                 // and not a short segment.
                 d.resize(d.size() + 300, 0);
             });
         },
         JERR_BAD_HUFF_TABLE},
        {"HuffmanCodesBeyondLength",
         [] { return Edited([](JpegParts& p) { p.Find(kDHT)->payload[16] = 200; }); },
         JERR_BAD_HUFF_TABLE},
        {"ArithTable31",
         [] {
             return Edited([](JpegParts& p) {
                 // The first byte selects the conditioning table: 0x1F is 31, the last index
                 // libjpeg accepts, with 0 to 15 for DC and 16 to 31 for AC.
                 InsertBefore(p, kSOS, Segment(0xCC, {0x1F, 0x05}));
             });
         },
         0},
        {"ArithTable32",
         [] {
             return Edited([](JpegParts& p) {
                 InsertBefore(p, kSOS, Segment(0xCC, {0x20, 0x05}));
             });
         },
         JERR_DAC_INDEX},
        {"ArithDcLowerAboveUpper",
         [] {
             return Edited([](JpegParts& p) {
                 // A DC value holds the lower bound in its low four bits and the upper bound in
                 // its high four. 0x12 gives lower 2 and upper 1, which is out of order.
                 InsertBefore(p, kSOS, Segment(0xCC, {0x00, 0x12}));
             });
         },
         JERR_DAC_VALUE},
        {"ArithDcBoundsInOrder",
         [] {
             return Edited([](JpegParts& p) {
                 // The same bits swapped: lower 1, upper 2.
                 InsertBefore(p, kSOS, Segment(0xCC, {0x00, 0x21}));
             });
         },
         0},
        {"RestartIntervalLength4",
         [] {
             return Edited([](JpegParts& p) {
                 InsertBefore(p, kSOS, Segment(0xDD, {0x00, 0x01}));
             });
         },
         0},
        {"RestartIntervalLength5",
         [] {
             return Edited([](JpegParts& p) {
                 // Three payload bytes plus the two length bytes make 5, while a restart interval
                 // segment must have length 4.
                 InsertBefore(p, kSOS, Segment(0xDD, {0x00, 0x01, 0x00}));
             });
         },
         JERR_BAD_LENGTH},
        {"ScanBeforeFrame",
         [] {
             return Edited([](JpegParts& p) {
                 // With the frame header gone, the scan header arrives before the component list
                 // it refers to.
                 p.head.erase(p.head.begin() + static_cast<long>(p.IndexOf(kSOF0)));
             });
         },
         JERR_SOS_NO_SOF},
        {"ScanLengthOff",
         [] { return Edited([](JpegParts& p) { p.Find(kSOS)->payload.push_back(0); }); },
         JERR_BAD_LENGTH},
        {"ScanOfNoComponent",
         [] { return Edited([](JpegParts& p) {
                  // The length is right for zero components, 2 + 4 = 6 bytes, so the count itself
                  // is refused.
                  p.Find(kSOS)->payload = {0, 0, 63, 0};
              }); },
         JERR_BAD_LENGTH},
        {"ScanOfFiveComponents",
         [] {
             return Edited([](JpegParts& p) {
                 // The length agrees with five components, 2 * 5 + 6 = 16 with the length bytes,
                 // so the failure comes from the limit of four components in a scan.
                 p.Find(kSOS)->payload = {5, 1, 0, 2, 0x11, 3, 0x11, 1, 0, 2, 0x11, 0, 63, 0};
             });
         },
         JERR_BAD_LENGTH},
        {"ScanOfUnknownComponent",
         [] { return Edited([](JpegParts& p) { p.Find(kSOS)->payload[1] = 99; }); },
         JERR_BAD_COMPONENT_ID},
        // libjpeg-turbo also refuses a scan that names one component twice.
        {"ScanNamesComponentTwice",
         [] { return Edited([](JpegParts& p) { p.Find(kSOS)->payload[5] = 1; }); },
         JERR_BAD_COMPONENT_ID},
        {"Width65500",
         [] {
             return Edited([](JpegParts& p) {
                 auto& s = p.Find(kSOF0)->payload;
                 s[3] = 0xFF;
                 // 0xFFDC is 65500, the largest dimension libjpeg accepts.
                 s[4] = 0xDC;
             });
         },
         0},
        {"Width65501",
         [] {
             return Edited([](JpegParts& p) {
                 auto& s = p.Find(kSOF0)->payload;
                 s[3] = 0xFF;
                 // 0xFFDD is 65501, one past the limit.
                 s[4] = 0xDD;
             });
         },
         JERR_IMAGE_TOO_BIG},
        {"Height65501",
         [] {
             return Edited([](JpegParts& p) {
                 auto& s = p.Find(kSOF0)->payload;
                 s[1] = 0xFF;
                 s[2] = 0xDD;
             });
         },
         JERR_IMAGE_TOO_BIG},
        {"TwelveBitSamples",
         [] { return Edited([](JpegParts& p) { p.Find(kSOF0)->payload[0] = 12; }); },
         JERR_BAD_PRECISION},
        {"TenComponents", [] { return testing::JoinJpeg(WithComponents(10)); }, 0},
        {"ElevenComponents", [] { return testing::JoinJpeg(WithComponents(11)); },
         JERR_COMPONENT_COUNT},
        {"SamplingFactorFive",
         [] { return Edited([](JpegParts& p) { p.Find(kSOF0)->payload[7] = 0x51; }); },
         JERR_BAD_SAMPLING},
        {"SamplingFactorZero",
         [] { return Edited([](JpegParts& p) { p.Find(kSOF0)->payload[7] = 0x10; }); },
         JERR_BAD_SAMPLING},
        {"EndOfImageBeforeScan",
         [] { return Edited([](JpegParts& p) {
                  InsertBefore(p, kSOS, Raw({0xFF, 0xD9}));
              }); },
         JERR_SOF_NO_SOS},
        // A start-of-image marker, one table and the end-of-image marker.
        {"TablesOnly",
         [] {
             // The table's length 0x43 is 67: two length bytes, one byte for precision and table
             // number, and the 64 values added next.
             std::vector<uint8_t> b = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
             b.insert(b.end(), 64, 1);
             b.insert(b.end(), {0xFF, 0xD9});
             return b;
         },
         JERR_NO_IMAGE},
        {"StrayBytesBetweenSegments",
         [] {
             // Bytes between segments that form no marker are skipped up to the next FF marker,
             // and this must not become an error.
             return Edited([](JpegParts& p) { InsertBefore(p, kSOF0, Raw({0x00, 0x12, 0x34})); });
         },
         0},
        {"StandaloneMarkers",
         [] {
             return Edited([](JpegParts& p) {
                 // These markers, 0x01 and the restart markers 0xD0 and 0xD7, have no length
                 // field, so a reader that expected one would swallow the frame header.
                 InsertBefore(p, kSOF0, Raw({0xFF, 0x01, 0xFF, 0xD0, 0xFF, 0xD7}));
             });
         },
         0},
        {"LinesSegment",
         [] {
             return Edited([](JpegParts& p) {
                 InsertBefore(p, kSOS, Segment(0xDC, {0x00, 0x10}));
             });
         },
         0},
        {"AppAndCommentSegments",
         [] {
             return Edited([](JpegParts& p) {
                 InsertBefore(p, kSOF0, Segment(0xEF, {1, 2, 3}));
                 InsertBefore(p, kSOF0, Segment(0xFE, {'h', 'i'}));
             });
         },
         0},
        {"NoQuantTables",
         [] {
             return Edited([](JpegParts& p) {
                 // The tables may be spread over several segments, so the loop runs until none is
                 // found. A load needs no quantization table, so their absence is no header error.
                 while (p.Find(kDQT))
                     p.head.erase(p.head.begin() + static_cast<long>(p.IndexOf(kDQT)));
             });
         },
         0},
        {"DamagedEntropyData",
         [] {
             return Edited([](JpegParts& p) {
                 // Alters every third byte but stops before the last two, which keeps the
                 // end-of-image marker whole. Loading passes because entropy data are not judged
                 // at this point.
                 for (size_t i = 0; i + 2 < p.tail.size(); i += 3) p.tail[i] ^= 0x5A;
             });
         },
         0},
    };
    // Frame types: sequential, progressive and arithmetic pass; lossless, hierarchical and the
    // reserved 0xC8 fail.
    for (uint8_t m : {0xC1, 0xC2, 0xC9, 0xCA}) {
        // The marker is captured by value because the function runs after the loop variable is
        // gone. Only the marker changes; the baseline payload stays.
        cases.push_back({"FrameType",
                         [m] { return Edited([m](JpegParts& p) { p.Find(kSOF0)->marker = m; }); },
                         0});
    }
    // 0xC4 and 0xCC are in neither list, since they mark Huffman tables and arithmetic
    // conditioning and not frames.
    for (uint8_t m : {0xC3, 0xC5, 0xC6, 0xC7, 0xC8, 0xCB, 0xCD, 0xCE, 0xCF}) {
        cases.push_back({"FrameType",
                         [m] { return Edited([m](JpegParts& p) { p.Find(kSOF0)->marker = m; }); },
                         JERR_SOF_UNSUPPORTED});
    }
    // Each gets a well-formed segment with two payload bytes, so the marker value alone causes the
    // refusal.
    for (uint8_t m : {0x02, 0x4F, 0xBF, 0xDE, 0xDF, 0xF0, 0xFD}) {
        cases.push_back(
            {"UnknownMarker",
             [m] {
                 return Edited([m](JpegParts& p) { InsertBefore(p, kSOF0, Segment(m, {0, 0})); });
             },
             JERR_UNKNOWN_MARKER});
    }
    return cases;
}

class JpegHeaderRulesTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(JpegHeaderRulesTest, LoadsOrFailsWithLibjpegCode) {
    const HeaderCase& c = GetParam();
    TJPEGImage image;
    if (c.code == 0) {
        EXPECT_NO_THROW(image.LoadFromBytes(c.make()));
    } else {
        // The message must match exactly, with the code as a decimal number, so callers can tell
        // failures apart by it.
        EXPECT_THAT([&] { image.LoadFromBytes(c.make()); },
                    ThrowsMessage<EJPEG>(StrEq("JPEG error #" + std::to_string(c.code))));
        // Every failure carries libjpeg's own message for its code.
        try {
            // The matcher above sees only the message, so the load is repeated to reach the
            // detail. It reuses the same image object after a failed load.
            image.LoadFromBytes(c.make());
        } catch (const EJPEG& e) {
            EXPECT_THAT(e.Detail(), Not(IsEmpty()));
            // libjpeg writes this text for a code outside its message table.
            EXPECT_THAT(e.Detail(), Not(HasSubstr("Bogus message code")));
        }
    }
}

// The detail is libjpeg's message filled in with the values of the file at hand.
TEST(JpegReaderTest, HeaderErrorsCarryLibjpegsMessageWithTheFilesValues) {
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string detail;
    };
    auto wrongStart = testing::EncodeJpeg({});
    wrongStart[1] = 0xD9;
    const Row rows[] = {
        {"png",
         {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A},
         "Not a JPEG file: starts with 0x89 0x50"},
        {"end marker first", wrongStart, "Not a JPEG file: starts with 0xff 0xd9"},
        {"twelve bits", Edited([](JpegParts& p) { p.Find(kSOF0)->payload[0] = 12; }),
         "Unsupported JPEG data precision 12"},
        {"unknown marker", Edited([](JpegParts& p) {
             InsertBefore(p, kSOF0, Segment(0x4F, {0, 0}));
         }),
         "Unsupported marker type 0x4f"},
        {"too wide", Edited([](JpegParts& p) {
             auto& s = p.Find(kSOF0)->payload;
             s[3] = 0xFF;
             s[4] = 0xDD;
         }),
         "Maximum supported image dimension is 65500 pixels"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TJPEGImage image;
        try {
            image.LoadFromBytes(row.bytes);
            // Reports a load that should have failed without leaving the loop, so the remaining
            // rows still run.
            ADD_FAILURE() << "loaded";
        } catch (const EJPEG& e) {
            EXPECT_EQ(e.Detail(), row.detail);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, JpegHeaderRulesTest, ::testing::ValuesIn(HeaderCases()),
                         [](const auto& caseInfo) {
                             // GoogleTest needs unique names, but "FrameType" and "UnknownMarker"
                             // occur several times; the index separates them, as in "Baseline_0".
                             return std::string(caseInfo.param.name) + "_" +
                                    std::to_string(caseInfo.index);
                         });

TEST(JpegReaderTest, RecordsHeaderFacts) {
    TJPEGImage gray;
    // The sides differ and neither is a multiple of 8, so swapped values or sizes rounded up to
    // whole blocks would show.
    gray.LoadFromBytes(
        testing::EncodeJpeg({.width = 33, .height = 7, .color = JpegRecipe::Color::Grayscale}));
    EXPECT_EQ(gray.Width(), 33);
    EXPECT_EQ(gray.Height(), 7);
    EXPECT_TRUE(gray.Grayscale());
    EXPECT_FALSE(gray.ProgressiveEncoding());
    TJPEGImage progressive;
    progressive.LoadFromBytes(testing::EncodeJpeg({.progressive = true}));
    EXPECT_TRUE(progressive.ProgressiveEncoding());
    EXPECT_FALSE(progressive.Grayscale());
}

TEST(JpegReaderTest, EmptyFileIsAnEmptyPicture) {
    TJPEGImage image;
    // No bytes at all is accepted as an empty picture, while the sweep below expects a single byte
    // to fail.
    image.LoadFromBytes({});
    EXPECT_TRUE(image.Empty());
    EXPECT_EQ(image.Width(), 0);
}

// Every cut before the end of the first scan header fails, except one that loses no more than
// the scan parameters and the last component's table selectors (read as the FF D9 filler, and
// not checked before decoding); every cut after the scan header loads.
TEST(JpegReaderTest, TruncationSweep) {
    const auto whole = testing::EncodeJpeg({.width = 24, .height = 24});
    const JpegParts parts = testing::SplitJpeg(whole);
    // The tail begins right after the scan header, so this is the offset of the first
    // entropy-coded byte.
    const size_t scanHeaderEnd = whole.size() - parts.tail.size();
    for (size_t cut = 1; cut <= whole.size(); ++cut) {
        TJPEGImage image;
        const std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<long>(cut));
        // Four bytes may be missing: three scan parameters and one byte of table selectors. If the
        // header ended at 600, a cut at 596 would load and one at 595 would fail.
        if (cut + 4 >= scanHeaderEnd) {
            EXPECT_NO_THROW(image.LoadFromBytes(bytes)) << "cut at " << cut;
        } else {
            EXPECT_THROW(image.LoadFromBytes(bytes), EJPEG) << "cut at " << cut;
        }
    }
}

}  // namespace
}  // namespace velbrin
