/*
 * Checks that a scan spread over worker threads gives the same result text, messages, counts and
 * held picture as BadImageScan gives for the same list. A fixture writes forty small files into a
 * temporary directory and makes it the current one, so the lists can hold bare names. The
 * BadImageScan run supplies the expected values for several worker counts, and one short list has
 * its text spelled out. The cancel test swaps in a checker that blocks on a shared gate, so the
 * test thread decides which files may finish before it pumps and cancels the scan.
 */
#include "check/parallel_scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "base/errors.h"
#include "support/jpeg_builder.h"
#include "support/picture_builders.h"
#include "support/scan_fakes.h"

namespace velbrin {
namespace {

namespace vt = velbrin::testing;
using ::testing::ElementsAre;

using testing::FakeList;
using testing::FakeMessages;

// A directory of real files, good and bad, in an order where good and bad alternate unevenly.
class ParallelScanFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<uint8_t> cut = vt::SolidJpeg(16, 64, {200, 100, 50});
        // Keeps everything up to the 0xDA marker, where the scan starts, and half of what follows.
        // With the marker at offset 600 of 1000 bytes, 600 + 400 / 2 = 800 bytes would stay.
        cut.resize(vt::FindMarker(cut, 0xDA) + (cut.size() - vt::FindMarker(cut, 0xDA)) / 2);
        const std::vector<uint8_t> good = vt::SolidJpeg(16, 16, {10, 200, 30});
        const std::vector<uint8_t> bmp = vt::BmpBuilder().width(4).height(4).build();
        for (int i = 0; i < 40; ++i) {
            // Starting at 100 gives every name three digits, so the order of the names as text is
            // also their order by number.
            const std::string n = std::to_string(100 + i);
            switch (i % 7) {
                case 0:
                    Add(n + "-good.jpg", good);
                    break;
                case 1:
                    Add(n + "-cut.jpg", cut);
                    break;
                case 2:
                    Add(n + "-good.bmp", bmp);
                    break;
                case 3:
                    Add(n + "-empty.jpeg", {});
                    break;
                case 4:
                    // The bytes are a sound JPEG, so it is the name that makes this file fail.
                    Add(n + "-skip.gif", good);
                    break;
                case 5:
                    // The same bytes as in case 2, so only the name can make the two files end
                    // differently.
                    Add(n + "-jpg-logo.bmp", bmp);
                    break;  // loads, then fails as a JPEG
                default:
                    // A line break inside a name must come through in the result text just as it
                    // does on one thread.
                    Add(n + "-line\nbreak.jpg", good);
                    break;
            }
        }
    }
    void Add(const std::string& name, const std::vector<uint8_t>& bytes) {
        vt::WriteFile(dir_ / name, bytes);
        names_.push_back(name);
    }

    // Must stay above cwd_, which takes its path from here. Members are destroyed in reverse
    // order, so cwd_ ends before the directory does.
    vt::TempDir dir_;
    vt::ScopedCurrentDir cwd_{dir_.path()};
    std::vector<std::string> names_;
};

TEST_F(ParallelScanFiles, SameResultsSummaryAndPictureAsTheScanOnOneThread) {
    // The last selection is 138-empty.jpeg and 139-skip.gif, fewer files than there are workers in
    // the runs with 3 and 8.
    const std::vector<std::set<int>> selections = {{}, {1, 2, 5, 8, 13, 21, 34, 39}, {38, 39}};
    for (const bool oneLine : {false, true}) {
        for (const auto& selection : selections) {
            FakeList list(names_, selection);
            StringTextBox expectedResults;
            FakeMessages expectedMessages;
            TPicture expectedHolder;
            CoreFileChecker checker(expectedHolder);
            const ScanCounts expected =
                BadImageScan(list, oneLine, expectedResults, expectedMessages, checker);
            // Without a failed file the expected text would name nothing, and comparing it would
            // prove little.
            ASSERT_GT(expected.failed, 0);
            for (const int workers : {1, 2, 3, 8}) {
                SCOPED_TRACE(::testing::Message() << "oneLine " << oneLine << ", selected "
                                                  << selection.size() << ", workers " << workers);
                StringTextBox results;
                // The box starts with text in it while the expected box started empty, so equal
                // texts show that the scan replaces what was there.
                results.SetText("typed\r\n");
                FakeMessages messages;
                TPicture holder;
                const ScanCounts counts = ParallelBadImageScan(list, oneLine, results, messages,
                                                               {workers, {}, {}}, &holder);
                EXPECT_EQ(results.Text(), expectedResults.Text());
                EXPECT_EQ(messages.shown, expectedMessages.shown);
                EXPECT_EQ(counts.good, expected.good);
                EXPECT_EQ(counts.failed, expected.failed);
                EXPECT_EQ(counts.tested, expected.tested);
                // The Hidden picture holder: the last picture that loaded, or none.
                ASSERT_EQ(holder.Graphic() == nullptr, expectedHolder.Graphic() == nullptr);
                if (holder.Graphic() != nullptr) {
                    EXPECT_STREQ(holder.Graphic()->KindName(),
                                 expectedHolder.Graphic()->KindName());
                    // The height tells the sources apart: 64 for the cut JPEG, 16 for the good one
                    // and 4 for the bitmap. A picture kept from a file that merely finished last
                    // would show up here.
                    EXPECT_EQ(holder.Graphic()->Height(), expectedHolder.Graphic()->Height());
                }
            }
        }
    }
}

TEST_F(ParallelScanFiles, TextOfASmallScanSpelledOut) {
    FakeList list({"100-good.jpg", "101-cut.jpg", "104-skip.gif", "105-jpg-logo.bmp"});
    StringTextBox results;
    FakeMessages messages;
    // With oneLine true each failed name ends in a semicolon. With false, as in the next test, it
    // ends in a line break.
    ParallelBadImageScan(list, true, results, messages, {2, {}, {}});
    EXPECT_EQ(results.Text(), "101-cut.jpg;104-skip.gif;105-jpg-logo.bmp;");
    EXPECT_THAT(messages.shown,
                ElementsAre("1 Good Images. 3 Images would not load. 4 Total Tested Images."));
}

TEST(ParallelScanTest, NoLoadLeavesTheHolderAsItWas) {
    vt::TempDir dir;
    vt::ScopedCurrentDir cwd(dir.path());
    vt::WriteFile(dir / "a.bmp", vt::BmpBuilder().width(2).height(2).build());
    TPicture holder;
    // Gives the holder a bitmap beforehand. Neither file of the list yields a picture, so this one
    // has to be there afterwards.
    holder.LoadFromFile(TestTarget("A.BMP", "a.bmp"));
    FakeList list({"gone.jpg", "x.gif"});
    StringTextBox results;
    FakeMessages messages;
    ParallelBadImageScan(list, false, results, messages, {3, {}, {}}, &holder);
    ASSERT_NE(holder.Graphic(), nullptr);
    EXPECT_STREQ(holder.Graphic()->KindName(), "TBitmap");
    EXPECT_EQ(results.Text(), "gone.jpg\r\nx.gif\r\n");
}

// The test of the file named ...<i> waits until the files below a limit are let through; names
// holding "bad" fail the load test.
class GatedChecker : public IFileChecker {
public:
    // State shared by the test and the workers, read and written under the mutex. `open` is an
    // exclusive limit: with 5, files 0 to 4 may go on. `entered` counts the load tests begun,
    // including those still waiting.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        int open = 0;
        int entered = 0;
    };
    explicit GatedChecker(Gate& gate) : gate_(gate) {}
    void LoadPicture(const TestTarget& target) override {
        // Takes the number from the first digit on, so BAD12 gives 12. A name without a digit
        // would make substr throw.
        const int index = std::stoi(target.name.substr(target.name.find_first_of("0123456789")));
        std::unique_lock lock(gate_.mutex);
        ++gate_.entered;
        // Wakes the test thread, which waits on the same condition variable for `entered` to reach
        // its number.
        gate_.changed.notify_all();
        gate_.changed.wait(lock, [&] { return index < gate_.open; });
        // The list holds "bad" in small letters, but the target's name arrives in capitals.
        if (target.name.find("BAD") != std::string::npos) throw EInvalidGraphic("bad");
    }
    bool IsJpegComplete(const TestTarget&) override { return true; }

private:
    Gate& gate_;
};

TEST(ParallelScanTest, CancelRecordsTheFilesTestedSoFarAndCountsThem) {
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i) names.push_back((i % 3 == 1 ? "bad" : "ok") + std::to_string(i));
    FakeList list(names);
    StringTextBox results;
    GatedChecker::Gate gate;
    ParallelScan::Settings settings;
    settings.workers = 2;
    settings.makeChecker = [&](TPicture&) { return std::make_unique<GatedChecker>(gate); };
    ParallelScan scan(list, false, results, settings);
    EXPECT_EQ(scan.Total(), 30);
    {
        std::unique_lock lock(gate.mutex);
        // Lets files 0 to 4 through. The count of 7 awaited below is those five plus one blocked
        // file for each of the two workers.
        gate.open = 5;
        gate.changed.notify_all();
        // Five tested; the two workers wait in files 5 and 6.
        gate.changed.wait(lock, [&] { return gate.entered == 7; });
    }
    while (scan.Counts().tested < 5) scan.Pump(std::chrono::seconds(5));
    EXPECT_EQ(scan.NextName(), "ok5");
    EXPECT_EQ(scan.Finished(), 5);
    EXPECT_FALSE(scan.Ended());

    // Cancel comes before the gate opens. The other way round, the workers could run on into file
    // 7 and beyond, and the counts below would vary from run to run.
    scan.Cancel();
    {
        std::lock_guard lock(gate.mutex);
        gate.open = 1000;
        gate.changed.notify_all();
    }
    while (!scan.Pump(std::chrono::seconds(5))) {
    }
    EXPECT_TRUE(scan.Ended());
    EXPECT_EQ(scan.NextName(), "");
    // Files 5 and 6 were under way at the cancel and still count. Of files 0 to 6, numbers 1 and 4
    // are bad, which leaves 5 good, 2 failed and 7 tested.
    EXPECT_EQ(results.Text(), "bad1\r\nbad4\r\n");
    const ScanCounts counts = scan.Counts();
    EXPECT_EQ(counts.good, 5);
    EXPECT_EQ(counts.failed, 2);
    EXPECT_EQ(counts.tested, 7);
    std::lock_guard lock(gate.mutex);
    // Still 7, so no worker began another file after the cancel.
    EXPECT_EQ(gate.entered, 7);
}

}  // namespace
}  // namespace velbrin
