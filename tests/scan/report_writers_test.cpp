// The scan layer's report writers: JSON strings, and the text, -0 and JSON forms of a report.

#include "scan/report_writers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velbrin::scan {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(JsonStringTest, EscapesWhatJsonRequiresAndKeepsEveryByteRecoverable) {
    struct Row {
        std::string in, out;
    };
    // Inputs holding a NUL need the explicit length, or the string would end at it. The "\x80"
    // "abc" literal is split because a hex escape would otherwise swallow the letters after it.
    // 0x7f is expected raw, since JSON demands escapes only below 0x20.
    const std::vector<Row> rows = {
        {"plain.jpg", "\"plain.jpg\""},
        {"", "\"\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7\""},
        {"\xff\xfe", "\"\\udcff\\udcfe\""},
        {"\xc3", "\"\\udcc3\""},                        // a sequence cut short
        {"\xc3(", "\"\\udcc3(\""},                      // a lead byte without continuation
        {"\xc0\xaf", "\"\\udcc0\\udcaf\""},             // an overlong "/"
        {"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},  // an encoded surrogate
        {"\xf4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},  // above U+10FFFF
        {"\x80"
         "abc",
         "\"\\udc80abc\""},  // a stray continuation byte
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(JsonString(row.in), row.out);
    }
}

// What a writer makes of verdicts with and without a detail: the whole report at once, and the
// same bytes written piece by piece as a scan goes.
std::string Written(const std::function<std::unique_ptr<ReportWriter>()>& make,
                    const std::vector<FileVerdict>& verdicts) {
    ScanReport report;
    report.directory = "/pics";
    report.mask = "*.jpg";
    report.listed = verdicts.size();
    // Names follow the index, a.jpg, b.jpg and so on, so a verdict whose error quotes D.JPG has to
    // be the fourth in the list.
    for (size_t i = 0; i < verdicts.size(); ++i) {
        const std::string name = std::string(1, static_cast<char>('a' + i)) + ".jpg";
        report.files.push_back({{name, name, "/pics/" + name}, verdicts[i]});
        // The conditional yields the counter itself, not a copy, so the increment lands in the
        // report.
        ++(verdicts[i].good ? report.counts.good : report.counts.failed);
    }
    report.counts.tested = static_cast<int>(verdicts.size());
    // Each pass gets its own writer from the factory, so nothing one pass leaves in a writer can
    // reach the other.
    const auto whole = make();
    const std::string text = WriteReport(report, *whole);
    const auto pieces = make();
    // The order is Begin, then File for each entry in list order, then End. Begin is handed the
    // finished report here, so this does not show what a writer does with counts still growing.
    std::string streamed = pieces->Begin(report);
    for (const auto& entry : report.files) streamed += pieces->File(entry);
    streamed += pieces->End(report);
    // A mismatch is recorded without stopping, so the caller still compares the returned text with
    // its own expectation.
    EXPECT_EQ(streamed, text);
    return text;
}

TEST(ReportWritersTest, TextNullsAndJsonAreWrittenFromTheReport) {
    // One verdict for each shape: good, error with detail, error alone, detail with a line break,
    // detail with an intact share, and a share of zero without detail.
    const std::vector<FileVerdict> verdicts = {
        {true, "", ""},
        {false, "JPEG error #53", "Not a JPEG file: starts with 0x89 0x50"},
        {false, "Unknown picture file extension (.GIF)", ""},
        {false, "Found a bad one: D.JPG", "line\nbreak"},
        {false, "Found a bad one: E.JPG", "bottom-left pixel is mid-gray", IntactPart{1840, 3000}},
        {false, "Premature end of JPEG file", "", IntactPart{0, 64}},
    };
    // The good a.jpg gets no line. The line break in d.jpg's detail switches its whole message to
    // the $'...' form, which keeps it on one line. For e.jpg, 1840 of 3000 rows is 61.3 %, shown
    // as 61 %.
    EXPECT_EQ(Written(
                  [] {
                      return std::make_unique<TextReportWriter>(
                          TextReportSettings{.oneLine = false, .verbose = true});
                  },
                  verdicts),
              "b.jpg: JPEG error #53 (Not a JPEG file: starts with 0x89 0x50)\n"
              "c.jpg: Unknown picture file extension (.GIF)\n"
              "d.jpg: $'Found a bad one: D.JPG (line\\nbreak)'\n"
              "e.jpg: Found a bad one: E.JPG (bottom-left pixel is mid-gray; rows 1–"
              "1,840 of 3,000 intact, 61 %)\n"
              "f.jpg: Premature end of JPEG file (none of 64 rows intact, 0 %)\n"
              "1 Good Images. 5 Images would not load. 6 Total Tested Images.\n");
    // Only the failed names are joined, each followed by a semicolon, the last included; the
    // summary still gets its own line.
    EXPECT_EQ(Written(
                  [] {
                      return std::make_unique<TextReportWriter>(
                          TextReportSettings{.oneLine = true, .verbose = false});
                  },
                  verdicts),
              "b.jpg;c.jpg;d.jpg;e.jpg;f.jpg;\n"
              "1 Good Images. 5 Images would not load. 6 Total Tested Images.\n");
    // Here the good names replace the failed ones, and no summary follows.
    EXPECT_EQ(Written(
                  [] {
                      return std::make_unique<TextReportWriter>(
                          TextReportSettings{.quiet = true, .printGood = true});
                  },
                  verdicts),
              "a.jpg\n");
    // Five names of five characters plus a NUL each make 30 bytes; the length is given because the
    // literal would otherwise be read only up to its first NUL.
    EXPECT_EQ(Written([] { return std::make_unique<NullReportWriter>(false); }, verdicts),
              std::string("b.jpg\0c.jpg\0d.jpg\0e.jpg\0f.jpg\0", 30));
    EXPECT_EQ(Written([] { return std::make_unique<NullReportWriter>(true); }, verdicts),
              std::string("a.jpg\0", 6));

    const std::string written =
        Written([] { return std::make_unique<JsonReportWriter>(); }, verdicts);
    EXPECT_THAT(written,
                StartsWith("{\"directory\": \"/pics\", \"mask\": \"*.jpg\", \"files\": [\n"));
    // Empty error and detail strings are written as null, not as "".
    EXPECT_THAT(written, HasSubstr("{\"name\": \"a.jpg\", \"good\": true, \"error\": null, "
                                   "\"detail\": null, \"intact\": null}"));
    EXPECT_THAT(written, HasSubstr("{\"name\": \"b.jpg\", \"good\": false, \"error\": \"JPEG "
                                   "error #53\", \"detail\": \"Not a JPEG file: starts with 0x89 "
                                   "0x50\", \"intact\": null}"));
    EXPECT_THAT(written, HasSubstr("\"error\": \"Unknown picture file extension (.GIF)\", "
                                   "\"detail\": null, \"intact\": null}"));
    EXPECT_THAT(written, HasSubstr("\"detail\": \"line\\nbreak\", \"intact\": null}"));
    // The share as the shortest number that reads back the same.
    EXPECT_THAT(written, HasSubstr("\"detail\": \"bottom-left pixel is mid-gray\", \"intact\": "
                                   "0.6133333333333333}"));
    // Zero is a known share, none of 64 rows, and must stay distinct from the null of a file
    // without one.
    EXPECT_THAT(written, HasSubstr("\"detail\": null, \"intact\": 0}"));
    EXPECT_THAT(written, EndsWith("], \"good\": 1, \"failed\": 5, \"tested\": 6, \"summary\": "
                                  "\"1 Good Images. 5 Images would not load. 6 Total Tested "
                                  "Images.\"}\n"));
}

TEST(ReportWritersTest, AnEmptyOrInterruptedJsonReportIsStillOneObject) {
    ScanReport report;
    report.directory = "/pics";
    JsonReportWriter writer;
    // With no files the array closes at once as [], without the line break that follows the
    // bracket when there are entries. The "interrupted" key is absent unless the flag is set.
    EXPECT_EQ(WriteReport(report, writer),
              "{\"directory\": \"/pics\", \"mask\": \"\", \"files\": [], \"good\": 0, "
              "\"failed\": 0, \"tested\": 0, \"summary\": \"0 Good Images. 0 Images would not "
              "load. 0 Total Tested Images.\"}\n");
    report.interrupted = true;
    JsonReportWriter again;
    EXPECT_THAT(WriteReport(report, again), EndsWith(", \"interrupted\": true}\n"));
}

// CSV: a header, then a line a file; fields with commas, quotes or line breaks quoted, the bytes
// of a name that is not UTF-8 kept.
TEST(ReportWritersTest, CsvQuotesWhatNeedsItAndKeepsTheBytes) {
    ScanReport report;
    report.directory = "/pics";
    const auto add = [&](std::string name, FileVerdict verdict) {
        report.files.push_back({{name, name, "/pics/" + name}, std::move(verdict)});
    };
    add("plain.jpg", {});
    // One row of four gives the 0.25 in the intact column.
    add("a,b.jpg", {false, "Found a bad one: A,B.JPG", "data ends", IntactPart{1, 4}});
    add("say \"hi\"\n.png", {false, "PNG error", "", std::nullopt});
    add("\xff.gif", {false, "Unknown picture file extension (.GIF)", "", std::nullopt});
    CsvReportWriter writer;
    // Records end in CRLF, while the line feed inside the quoted name stays bare. Quotes within a
    // field are doubled, missing values leave the field empty, and 0xff is written raw, unlike in
    // JSON.
    EXPECT_EQ(WriteReport(report, writer),
              "name,good,error,detail,intact\r\n"
              "plain.jpg,true,,,\r\n"
              "\"a,b.jpg\",false,\"Found a bad one: A,B.JPG\",data ends,0.25\r\n"
              "\"say \"\"hi\"\"\n.png\",false,PNG error,,\r\n"
              "\xff.gif,false,Unknown picture file extension (.GIF),,\r\n");
}

}  // namespace
}  // namespace velbrin::scan
