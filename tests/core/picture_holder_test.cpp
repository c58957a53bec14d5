/*
 * Checks how a file's name picks its reader, which files may be opened, what the failures say, and
 * that a failed load leaves the held picture in place. The early tests need only names and the
 * format table, and the later ones load real files from a temporary directory. The last test loads
 * the same bytes from memory and from a file larger than the decode budget and expects the same
 * outcome. It then makes reads fail through a hook, which it has to remove again at its end.
 */
#include "check/picture_holder.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "check/format_registry.h"
#include "formats/decode_budget.h"
#include "jpeg/jpeg_reader.h"
#include "support/jpeg_builder.h"
#include "support/picture_builders.h"
#include "support/process.h"
#include "support/webp_tiff_builders.h"

namespace velbrin {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

TEST(ExtensionTest, TextAfterTheLastDotOfTheName) {
    // Only a dot after the last slash counts: in dir.v2/README the dot belongs to the directory,
    // so the extension is empty. Letter case is kept, so photo.JPG gives JPG.
    const std::pair<const char*, const char*> cases[] = {
        {"a.b.jpg", "jpg"},
        {".jpg", "jpg"},
        {"README", ""},
        {"photo.JPG", "JPG"},
        {"a.", ""},
        {"dir.v2/README", ""},
        {"dir/x.Bmp", "Bmp"},
        {"back\\slash.jpg", "jpg"},  // a backslash is an ordinary character of a name
    };
    for (const auto& [name, ext] : cases) EXPECT_EQ(ExtractFileExt(name), ext) << name;
}

// Complete from the first use: nothing in this program registers a format.
TEST(RegistryTest, SixEntriesInTableOrderWithoutAnyRegistration) {
    std::vector<std::string> exts;
    for (const auto& f : FormatRegistry::Instance().Entries())
        exts.push_back(f.extension + ":" + f.description);
    // ElementsAre checks the order too. jpeg and jpg are separate entries with the same
    // description.
    EXPECT_THAT(
        exts, ::testing::ElementsAre("wmf:Metafiles", "emf:Enhanced Metafiles", "ico:Icons",
                                     "bmp:Bitmaps", "jpeg:JPEG Image File", "jpg:JPEG Image File"));
}

class PictureLoadTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    TPicture holder;
    // Writes the file and returns its full path, so a call can stand directly inside a load.
    std::string Put(const std::string& name, const std::vector<uint8_t>& bytes) {
        testing::WriteFile(dir / name, bytes);
        return dir / name;
    }
};

TEST_F(PictureLoadTest, UnknownExtensionsFailWithoutOpening) {
    // None of these files exists: the extension decides before any open.
    const std::pair<const char*, const char*> cases[] = {
        {"LOGO.GIF", "Unknown picture file extension (.GIF)"},
        {"README", "Unknown picture file extension (.)"},
        {"x.jpe", "Unknown picture file extension (.jpe)"},
        {"x.tif", "Unknown picture file extension (.tif)"},
    };
    // The message repeats the extension in the letter case of the name. A name without a dot gives
    // an empty one, shown as (.).
    for (const auto& [name, message] : cases) {
        EXPECT_THAT([&] { holder.LoadFromFile(dir / name); },
                    ThrowsMessage<EInvalidGraphic>(StrEq(message)));
    }
}

TEST_F(PictureLoadTest, AnyLetterCaseOfTheExtensionPicksTheJpegReader) {
    const auto jpeg = testing::SolidJpeg(8, 8, {1, 2, 3});
    for (const char* name : {"photo.JPG", "PHOTO.jpg", "photo.jpeg", "x.JpEg"}) {
        TPicture picture;
        picture.LoadFromFile(Put(name, jpeg));
        ASSERT_NE(picture.Graphic(), nullptr);
        EXPECT_STREQ(picture.Graphic()->KindName(), "TJPEGImage") << name;
    }
}

TEST_F(PictureLoadTest, UpperCaseNameOpensTheListedFile) {
    Put("photo.jpg", testing::SolidJpeg(8, 8, {1, 2, 3}));
    testing::ScopedCurrentDir cwd(dir.path());
    // The first name is the one shown in messages, and the second is the path that gets opened.
    holder.LoadFromFile(TestTarget("PHOTO.JPG", "photo.jpg"));
    EXPECT_EQ(holder.Graphic()->Width(), 8);
    // Without the listed name, the upper-case name alone names no file here.
    EXPECT_THAT([&] { holder.LoadFromFile(std::string("PHOTO.JPG")); },
                ThrowsMessage<EFOpenError>(StrEq("Cannot open file PHOTO.JPG")));
}

TEST_F(PictureLoadTest, EmptyJpegLoadsAndFailuresKeepTheHeldPicture) {
    // A file of zero bytes is no error here: the load passes and leaves a picture that is there
    // but empty.
    holder.LoadFromFile(Put("empty.jpeg", {}));
    const TGraphic* empty = holder.Graphic();
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->Empty());
    holder.LoadFromFile(Put("a.jpg", testing::SolidJpeg(5, 7, {1, 2, 3})));
    // The three loads below fail at different stages: on the bytes, on opening the file, and on
    // the extension. Comparing the pointer at the end shows that the same object is still held,
    // not just an equal picture.
    const TGraphic* held = holder.Graphic();
    EXPECT_EQ(held->Height(), 7);
    EXPECT_THROW(holder.LoadFromFile(Put("bad.jpg", {0, 1, 2, 3})), EJPEG);
    EXPECT_THROW(holder.LoadFromFile(dir / "missing.jpg"), EFOpenError);
    EXPECT_THROW(holder.LoadFromFile(dir / "x.gif"), EInvalidGraphic);
    EXPECT_EQ(holder.Graphic(), held);
}

TEST_F(PictureLoadTest, OnlyRegularFilesOpen) {
    ::mkdir((dir / "d.jpg").c_str(), 0755);
    // Opening a pipe for reading normally waits for a writer, and /dev/zero never ends. A load
    // that did not turn them down would hang instead of failing.
    ASSERT_EQ(::mkfifo((dir / "f.jpg").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", (dir / "z.jpg").c_str()), 0);
    for (const char* name : {"d.jpg", "f.jpg", "z.jpg"}) {
        // The message has to show the target's name, not the full path that was tried.
        EXPECT_THAT([&] { holder.LoadFromFile(TestTarget(name, dir / name)); },
                    ThrowsMessage<EFOpenError>(StrEq(std::string("Cannot open file ") + name)));
    }
}

TEST_F(PictureLoadTest, FileOpenForWritingElsewhereFails) {
    const std::string path = Put("w.jpg", testing::SolidJpeg(8, 8, {1, 2, 3}));
    // The refusal expected below rests on read leases, so the test is skipped where the file
    // system does not offer them.
    if (!testing::LeasesWork(path)) GTEST_SKIP() << "no read leases on " << dir.path();
    {
        // The inner block limits the writer's life, so that it has ended before the last load.
        testing::OtherProcessWriter writer(path);
        ASSERT_TRUE(writer.opened());
        EXPECT_THAT([&] { holder.LoadFromFile(TestTarget("W.JPG", path)); },
                    ThrowsMessage<EFOpenError>(StrEq("Cannot open file W.JPG")));
    }
    // Once the writer has gone, the file opens.
    EXPECT_NO_THROW(holder.LoadFromFile(TestTarget("W.JPG", path)));
}

// What a load says: nothing when it passed, else the failure's message and detail.
std::string LoadOutcome(const std::function<void()>& load) {
    // Joins message and detail into one text, so two equal outcomes agree in both. Exceptions of
    // other types pass through and fail the test.
    try {
        load();
        return "passed";
    } catch (const EVelbrinError& e) {
        return std::string(e.what()) + " (" + e.Detail() + ")";
    }
}

TEST(PictureWhereItLiesTest, AFileLargerThanTheBudgetIsReadWhereItLiesWithTheSameVerdict) {
    // TIFF files of some 9 KiB, each larger than a budget of 4 KiB: read strip by strip.
    const std::vector<uint8_t> intact = testing::MakeTiff({64, 48});
    std::vector<uint8_t> cut(intact.begin(), intact.begin() + static_cast<long>(intact.size() / 2));
    std::vector<uint8_t> cutInDirectory(intact.begin(), intact.end() - 20);
    std::vector<uint8_t> junk = intact;
    junk.insert(junk.end(), 100, 0xAB);
    std::vector<uint8_t> twoPages = testing::MakeTiff({.width = 40, .height = 30, .pages = 2});
    // An uncompressed strip whose byte count falls short of its rows, the file's bytes going on.
    std::vector<uint8_t> shortStrip = intact;
    testing::SetTiffValue(shortStrip, 279, 3, 100);  // StripByteCounts
    testing::TempDir dir;
    FormatSettings formats;
    formats.enabled = *ParseFormatList("tiff");
    // 4 << 10 is 4096 bytes. Both holders get their settings from this object and share the one
    // budget, so InUse below sees what either of them still holds.
    formats.budget = std::make_shared<DecodeBudget>(4 << 10);
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::vector<uint8_t>>>{
             {"intact.tif", intact},
             {"cut.tif", cut},
             {"directory.tif", cutInDirectory},
             {"junk.tif", junk},
             {"pages.tif", twoPages},
             {"short.tif", shortStrip}}) {
        SCOPED_TRACE(name);
        // Guards the point of the test: a file that fits the budget would not have to be read in
        // place.
        ASSERT_GT(bytes.size(), formats.budget->Capacity());
        testing::WriteFile(dir / name, bytes);
        TPicture inMemory(formats);
        // The in-memory load sets the expectation, so no verdict is written out here. What counts
        // is that both ways agree, on failures as well.
        const std::string expected = LoadOutcome([&] { inMemory.LoadFromBytes(name, bytes); });
        TPicture whereItLies(formats);
        EXPECT_EQ(LoadOutcome([&] { whereItLies.LoadFromFile({name, dir / name}); }), expected);
        EXPECT_EQ(formats.budget->InUse(), 0u);  // the file's bytes were never held
        // After a failed load these new holders have no picture to ask for its width.
        if (expected == "passed") {
            EXPECT_EQ(whereItLies.Graphic()->Width(), inMemory.Graphic()->Width());
            EXPECT_TRUE(whereItLies.Source().known);
        }
    }
    // A read the disk fails part-way is no damage of the file, read where it lies too.
    platform::SetReadFaultHook([](const std::string&, size_t offset) { return offset >= 4096; });
    // The hook set above fails reads from offset 4096 on. The file is larger than that, so the
    // load can begin and then breaks off part-way.
    TPicture failing(formats);
    // A try block is used because the exception itself is examined: its text, and that the failure
    // does not count as lasting.
    try {
        failing.LoadFromFile({"intact.tif", dir / "intact.tif"});
        ADD_FAILURE() << "the failed read passed";
    } catch (const EReadFault& e) {
        EXPECT_STREQ(e.what(), "Stream read error");
        EXPECT_FALSE(IsLastingFailure(e));
    }
    // The hook would otherwise outlive this test and break reads in later ones.
    platform::SetReadFaultHook(nullptr);
}

}  // namespace
}  // namespace velbrin
