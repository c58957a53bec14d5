// The verdict cache on its own: what it gives back, when it refuses, and how it behaves when its
// file is damaged, shared, read-only or cannot grow.

#include "cache/verdict_cache.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/jpeg_builder.h"
#include "support/process.h"

namespace velbrin::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The rules version a test opens its cache with unless it passes another. A verdict stored under a
// different string is not found through this one, so two caches in a test share verdicts only when
// their strings are equal.
constexpr const char* kRules = "1 libjpeg-turbo 2.1.5";

// A key for a file stamped long after its last change.
VerdictKey Key(const std::string& path) {
    VerdictKey key;
    key.path = path;
    // The stamp is read about 100 million seconds, some three years, after the change time. That
    // is far beyond the one second a change must have aged, so Store accepts these keys unless a
    // test moves readAtNs closer.
    key.stamp = {.device = 2049,
                 .inode = 131,
                 .size = 5120,
                 .modifiedNs = 1'700'000'000'123'456'789,
                 .changedNs = 1'700'000'001'000'000'007,
                 .readAtNs = 1'800'000'000'000'000'000};
    key.mode = TestMode::kDefault;
    // This is 1,073,741,824 bytes. The threaded test passes the same 1L << 30 to FindDirectory by
    // hand, so changing it here alone would make those fetches miss the stored entries.
    key.maxMemory = 1L << 30;
    // The name is what follows the last slash: "/photos/a.jpg" has it at index 7, so substr(8)
    // gives "a.jpg". Without a slash, npos + 1 wraps to 0 and the whole path is the name.
    key.testedName = path.substr(path.find_last_of('/') + 1);
    return key;
}

// Opens a cache and keeps what it reports.
struct Opened {
    explicit Opened(const std::string& file, const std::string& rules = kRules,
                    bool refresh = false, bool checkWholeFile = false) {
        CacheSettings settings;
        settings.rulesVersion = rules;
        settings.refresh = refresh;
        settings.checkWholeFile = checkWholeFile;
        // The callback keeps a pointer to this object, and the cache may call it long after the
        // constructor, for instance during a lookup. An Opened must therefore stay at one address
        // while its cache lives, which is why a test that collects several of them holds each by
        // unique_ptr.
        settings.onTrouble = [this](const std::string& reason) { troubles.push_back(reason); };
        cache = std::make_unique<VerdictCache>(file, settings);
    }
    // Declared before the cache on purpose. It exists when the cache's constructor reports a
    // trouble while opening, and since members are destroyed in reverse order it still exists if
    // the cache reports one while closing.
    std::vector<std::string> troubles;
    std::unique_ptr<VerdictCache> cache;
};

// A failed ASSERT_TRUE leaves this helper before the optional is dereferenced, but the calling
// test goes on. The detail is compared as an optional, so an empty text and no text count as
// different.
void ExpectSame(const std::optional<StoredVerdict>& found, const StoredVerdict& stored) {
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->good, stored.good);
    EXPECT_EQ(found->error, stored.error);
    EXPECT_EQ(found->detail, stored.detail);
    EXPECT_EQ(found->intact, stored.intact);
}

TEST(VerdictCacheTest, GivesBackWhatWasStoredInAnEarlierRun) {
    TempDir dir;
    const std::string file = dir / "verdicts.sqlite";
    // Names and texts are bytes: a name that is not UTF-8 comes back unchanged.
    const VerdictKey cut = Key("/photos/cut\xff.jpg");
    const StoredVerdict cutVerdict{false, "Found a bad one: CUT\xff.JPG",
                                   "bottom-left pixel is mid-gray", StoredIntact{1840, 3000, 0}};
    const VerdictKey good = Key("/photos/good.jpg");
    const StoredVerdict goodVerdict{true, "", std::nullopt};
    const VerdictKey text = Key("/photos/text.jpg");
    // The detail here is an empty string, while the good verdict above has none at all. The file
    // has to keep the two apart, since ExpectSame tells them from each other.
    const StoredVerdict textVerdict{false, "JPEG error #53", std::string(), StoredIntact{0, 12, 1}};
    {
        // The inner scope closes this cache before the second one opens. No Flush is called, so
        // the test also relies on closing to write the verdicts that still wait.
        Opened first(file);
        ASSERT_TRUE(first.cache->Active()) << ::testing::PrintToString(first.troubles);
        EXPECT_FALSE(first.cache->Find(cut));
        first.cache->Store(cut, cutVerdict);
        first.cache->Store(good, goodVerdict);
        first.cache->Store(text, textVerdict);
    }
    Opened second(file);
    ExpectSame(second.cache->Find(cut), cutVerdict);
    ExpectSame(second.cache->Find(good), goodVerdict);
    ExpectSame(second.cache->Find(text), textVerdict);
    // The counter belongs to this cache object: the three lookups above are counted, and nothing
    // of what the first cache did is carried over through the file.
    EXPECT_EQ(second.cache->Counters().found, 3u);
    EXPECT_THAT(second.troubles, IsEmpty());
}

// Every part of the key that differs makes the stored verdict unusable.
TEST(VerdictCacheTest, AnyDifferenceInTheKeyIsAMiss) {
    TempDir dir;
    const std::string file = dir / "verdicts.sqlite";
    const VerdictKey stored = Key("/photos/a.jpg");
    {
        Opened cache(file);
        cache.cache->Store(stored, {false, "Found a bad one: A.JPG", std::nullopt});
    }
    // One field changed on a copy of the stored key. `what` names that field in the failure
    // message, since the loop below checks every change with the same two lines.
    struct Change {
        const char* what;
        std::function<void(VerdictKey&)> apply;
    };
    const std::vector<Change> changes = {
        {"path", [](VerdictKey& k) { k.path = "/photos/b.jpg"; }},
        {"device", [](VerdictKey& k) { ++k.stamp.device; }},
        {"inode", [](VerdictKey& k) { ++k.stamp.inode; }},
        {"size", [](VerdictKey& k) { --k.stamp.size; }},
        {"modification time", [](VerdictKey& k) { ++k.stamp.modifiedNs; }},
        {"change time", [](VerdictKey& k) { ++k.stamp.changedNs; }},
        {"strict mode", [](VerdictKey& k) { k.mode = TestMode::kStrict; }},
        {"load-only mode", [](VerdictKey& k) { k.mode = TestMode::kLoadOnly; }},
        {"memory cap", [](VerdictKey& k) { k.maxMemory = 0; }},
        {"tested name", [](VerdictKey& k) { k.testedName = "A.jpg"; }},
    };
    Opened cache(file);
    // Fetched once with the unchanged key and used for all the changes below. A key that differs
    // must miss through the entries held in memory just as it does through a query of its own.
    const DirectoryEntries photos =
        cache.cache->FindDirectory("/photos", stored.mode, stored.maxMemory);
    for (const Change& change : changes) {
        VerdictKey key = stored;
        change.apply(key);
        EXPECT_FALSE(cache.cache->Find(key)) << change.what;
        EXPECT_FALSE(cache.cache->Find(photos, key)) << change.what << ", from the directory's";
    }
    EXPECT_TRUE(cache.cache->Find(stored));
    EXPECT_TRUE(cache.cache->Find(photos, stored));
    // Ten changes looked up in two ways make twenty misses, and none of them may raise the
    // counter. It stands at 2 for the two lookups of the unchanged key just above.
    EXPECT_EQ(cache.cache->Counters().found, 2u);
    // The rules changed: nothing stored before is used.
    Opened newerRules(file, "2 libjpeg-turbo 2.1.5");
    EXPECT_FALSE(newerRules.cache->Find(stored));
    const DirectoryEntries newer =
        newerRules.cache->FindDirectory("/photos", stored.mode, stored.maxMemory);
    // The entry of the older rules is already left out by the fetch, so it does not even count in
    // the size. The lookup that follows then finds nothing for the key either way.
    EXPECT_EQ(newer.Size(), 0u);
    EXPECT_FALSE(newerRules.cache->Find(newer, stored));
    EXPECT_THAT(newerRules.troubles, IsEmpty());
}

// A cache of the format before the intact share (user_version 1, without its columns) is taken
// on: the columns are added, the old verdicts (of older rules) stay unused, new ones are kept.
TEST(VerdictCacheTest, TheFormatBeforeIsUpgraded) {
    TempDir dir;
    const std::string file = dir / "verdicts.sqlite";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        // Written by hand so that the test does not depend on the current code to produce the old
        // layout. The table has no columns for the intact share, and its one row belongs to a
        // rules version other than kRules.
        const char* before = R"SQL(
CREATE TABLE rules (id INTEGER PRIMARY KEY, version TEXT NOT NULL UNIQUE);
CREATE TABLE verdicts (path BLOB NOT NULL, mode INTEGER NOT NULL, max_memory INTEGER NOT NULL,
  tested_name BLOB NOT NULL, device INTEGER NOT NULL, inode INTEGER NOT NULL,
  size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, ctime_ns INTEGER NOT NULL,
  rules_id INTEGER NOT NULL, good INTEGER NOT NULL, error BLOB NOT NULL, detail BLOB,
  checksum INTEGER NOT NULL, PRIMARY KEY (path, mode, max_memory, tested_name)) WITHOUT ROWID;
INSERT INTO rules (version) VALUES ('2 libjpeg-turbo 2.1.5');
INSERT INTO verdicts VALUES (x'2f612e6a7067', 0, 1073741824, x'612e6a7067', 1, 2, 3, 4, 5, 1, 1,
  x'', NULL, 0);
PRAGMA application_id = 1447185486; PRAGMA user_version = 1;)SQL";
        ASSERT_EQ(sqlite3_exec(db, before, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    // This verdict carries an intact share, 16 of 100. It can come back equal from the next
    // opening only if the upgrade really added the columns that hold the share, so a verdict
    // without one would prove less.
    const VerdictKey key = Key("/photos/cut.jpg");
    const StoredVerdict verdict{false, "Found a bad one: CUT.JPG", std::nullopt,
                                StoredIntact{16, 100, 0}};
    {
        Opened upgraded(file);
        ASSERT_TRUE(upgraded.cache->Active()) << ::testing::PrintToString(upgraded.troubles);
        EXPECT_FALSE(upgraded.cache->Find(key));
        upgraded.cache->Store(key, verdict);
    }
    Opened again(file);
    EXPECT_THAT(again.troubles, IsEmpty());
    ExpectSame(again.cache->Find(key), verdict);
}

TEST(VerdictCacheTest, RefreshLooksNothingUpAndOverwrites) {
    TempDir dir;
    const std::string file = dir / "verdicts.sqlite";
    const VerdictKey key = Key("/photos/a.jpg");
    { Opened(file).cache->Store(key, {true, "", std::nullopt}); }
    {
        Opened refresh(file, kRules, true);
        // The entry is in the file, yet a refreshing cache has to miss it both by a query and
        // through the directory's entries. The Store after it has the same key and so replaces the
        // old verdict, which the plain opening at the end confirms.
        EXPECT_FALSE(refresh.cache->Find(key));
        EXPECT_FALSE(refresh.cache->Find(
            refresh.cache->FindDirectory("/photos", key.mode, key.maxMemory), key));
        refresh.cache->Store(key, {false, "Stream read error", std::nullopt});
    }
    ExpectSame(Opened(file).cache->Find(key), {false, "Stream read error", std::nullopt});
}

// A file changed within a second of its stamp might change again unseen in the same tick of the
// file system's clock: its verdict is not kept.
TEST(VerdictCacheTest, AFileChangedJustBeforeItsStampIsNotStored) {
    TempDir dir;
    Opened cache(dir / "verdicts.sqlite");
    VerdictKey fresh = Key("/photos/fresh.jpg");
    // One nanosecond short of a full second after the change, so the verdict is refused. The
    // settled key below has exactly 1,000,000,000 ns and is accepted: the two lie on either side
    // of the limit.
    fresh.stamp.readAtNs = fresh.stamp.changedNs + 999'999'999;
    VerdictKey settled = Key("/photos/settled.jpg");
    settled.stamp.readAtNs = settled.stamp.changedNs + 1'000'000'000;
    cache.cache->Store(fresh, {true, "", std::nullopt});
    cache.cache->Store(settled, {true, "", std::nullopt});
    // After the flush no verdict waits to be written, so the miss for the fresh key means that it
    // was refused, not that it has yet to reach the file.
    cache.cache->Flush();
    EXPECT_FALSE(cache.cache->Find(fresh));
    EXPECT_TRUE(cache.cache->Find(settled));
    EXPECT_EQ(cache.cache->Counters().tooFresh, 1u);
    EXPECT_EQ(cache.cache->Counters().stored, 1u);
}

TEST(VerdictCacheTest, TheFileAndTheFoldersItMadeArePrivate) {
    TempDir dir;
    // With a umask of 0 the system takes no permission bits away, so the modes checked below are
    // the ones the cache itself asked for. Under a usual umask, a file created too open could
    // still look private.
    const mode_t old = ::umask(0);
    const std::string file = dir / "cache/velbrin/verdicts.sqlite";
    {
        Opened cache(file);
        cache.cache->Store(Key("/a.jpg"), {true, "", std::nullopt});
        cache.cache->Flush();
        // The log has to be looked at while the cache is open and after a flush has written to it,
        // because a clean close removes it.
        struct stat st {};
        ASSERT_EQ(::stat((file + "-wal").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << "the write-ahead log";
    }
    ::umask(old);
    // The mask 07777 drops the file type from st_mode and keeps the permissions together with the
    // set-user, set-group and sticky bits, so one of those set by accident would fail the
    // comparison as well.
    const auto modeOf = [](const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    };
    EXPECT_EQ(modeOf(dir / "cache"), 0700u);
    EXPECT_EQ(modeOf(dir / "cache/velbrin"), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
}

TEST(VerdictCacheTest, AGarbageFileIsReportedOnceAndLeftAlone) {
    TempDir dir;
    const std::string file = dir / "verdicts.sqlite";
    const std::vector<uint8_t> garbage(8192, 0x5a);
    WriteFile(file, garbage);
    Opened cache(file);
    // A cache that could not open its file is still an object that can be used: lookups miss,
    // stores and flushes have no effect, and Prune removes nothing. None of these calls may add a
    // second trouble to the one from the opening.
    EXPECT_FALSE(cache.cache->Active());
    EXPECT_FALSE(cache.cache->Find(Key("/a.jpg")));
    cache.cache->Store(Key("/a.jpg"), {true, "", std::nullopt});
    cache.cache->Flush();
    EXPECT_EQ(cache.cache->Prune(), 0u);
    EXPECT_THAT(cache.troubles, ElementsAre("file is not a database"));
    EXPECT_EQ(ReadFile(file), garbage);
}

// Fills a cache with enough entries to span many pages.
void FillCache(const std::string& file, int count) {
    // The cache is local, so returning from here closes it and writes whatever still waits.
    // Callers can then work on the file directly.
    Opened cache(file);
    for (int i = 0; i < count; ++i) {
        cache.cache->Store(Key("/photos/" + std::to_string(i) + ".jpg"),
                           {false, "Found a bad one: " + std::to_string(i) + ".JPG", std::nullopt});
    }
}

// Moves what the write-ahead log holds into the main file and cuts the log to zero length. The
// main file then holds every entry by itself, so cutting it in half really loses data that no log
// could supply again.
void Checkpoint(const std::string& file) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

TEST(VerdictCacheTest, ATruncatedFileIsNotUsed) {
    TempDir dir;
    const std::string file = dir / "verdicts.sqlite";
    FillCache(file, 3000);
    Checkpoint(file);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // More than 65,536 bytes, so the cut below removes over 32 KiB. With a smaller file, the lost
    // half might hold too little to prove anything.
    ASSERT_GT(st.st_size, 16 * 4096);
    ASSERT_EQ(::truncate(file.c_str(), st.st_size / 2), 0);
    Opened cache(file);
    EXPECT_FALSE(cache.cache->Active());
    EXPECT_FALSE(cache.cache->Find(Key("/photos/2999.jpg")));
    ASSERT_EQ(cache.troubles.size(), 1u);
    EXPECT_THAT(cache.troubles[0], HasSubstr("malformed"));
}

// Declared ahead because the next test needs it, while its definition stands with the other child
// process helpers further down.
int InChild(const std::function<int()>& body);

// Opening reads every page only when there is cause: a process left the file without closing it
// (its write-ahead log is still there), --refresh, or the caller asks. A damaged page that the
// opening did not read still never gives a verdict: the lookup that meets it turns the cache off.
TEST(VerdictCacheTest, TheWholeFileIsCheckedOnlyWhenThereIsCause) {
    // The flags up to writerKilled set the scene, and `checked` is what is expected of it: true
    // when the opening itself must come upon the damaged page and turn the cache off, false when
    // the cache opens and a later lookup meets the damage.
    struct Case {
        const char* what;
        bool refresh;
        bool checkWholeFile;
        bool writerKilled;
        bool checked;
    };
    const std::vector<Case> cases = {
        {"closed by the last run", false, false, false, false},
        {"refresh", true, false, false, true},
        {"asked for", false, true, false, true},
        {"left open by a writer that was killed", false, false, true, true},
    };
    // In the order of the keys, so that the last page holds the last ones.
    const auto keyOf = [](int i) {
        char name[32];
        // Zero padding makes byte order agree with number order. Without it "10.jpg" would sort
        // before "2.jpg", and entry 2999 would not be among the last ones, where the damage is
        // done.
        std::snprintf(name, sizeof name, "/photos/%05d.jpg", i);
        return Key(name);
    };
    const StoredVerdict verdict{false, "Found a bad one", std::nullopt};
    constexpr int kEntries = 3000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string file = dir / "verdicts.sqlite";
        {
            Opened fill(file);
            for (int i = 0; i < kEntries; ++i) fill.cache->Store(keyOf(i), verdict);
        }
        ASSERT_FALSE(std::filesystem::exists(file + "-wal")) << "a clean close removes the log";
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        ASSERT_GT(st.st_size, 16 * 4096);
        {
            const int fd = ::open(file.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            const std::vector<uint8_t> garbage(4096, 0x5a);
            // Overwrites the last 4096 bytes in place. The length of the file stays the same, so
            // an opening that does not read that far has nothing to notice.
            EXPECT_EQ(::pwrite(fd, garbage.data(), garbage.size(), st.st_size - 4096), 4096);
            ::close(fd);
        }
        if (c.writerKilled) {
            // The writer has to be a process of its own, since it must die without running the
            // destructor that would close the file and remove the log. Its key "/a.jpg" sorts
            // before "/photos/", so the insertion keeps away from the damaged end. It returns 1 if
            // the cache reported a trouble, which the status check below tells from the expected
            // death by signal.
            const int status = InChild([&] {
                Opened writer(file);
                writer.cache->Store(Key("/a.jpg"), {true, "", std::nullopt});
                writer.cache->Flush();
                if (!writer.troubles.empty()) return 1;
                ::raise(SIGKILL);
                return 2;
            });
            ASSERT_EQ(status, 128 + SIGKILL);
            ASSERT_GT(std::filesystem::file_size(file + "-wal"), 0u);
        }
        Opened cache(file, kRules, c.refresh, c.checkWholeFile);
        if (c.checked) {
            EXPECT_FALSE(cache.cache->Active());
            // Only the start of the message is compared, as the rest goes on to describe the
            // damage that was found.
            EXPECT_THAT(cache.troubles,
                        ElementsAre(StartsWith("the file is damaged (*** in database main ***")));
            continue;
        }
        ASSERT_TRUE(cache.cache->Active()) << ::testing::PrintToString(cache.troubles);
        // The first entry lies far from the damaged page and is still answered. The last one lies
        // on it, so its lookup misses, and from then on the cache is off although it opened
        // without complaint.
        ExpectSame(cache.cache->Find(keyOf(0)), verdict);
        EXPECT_FALSE(cache.cache->Find(keyOf(kEntries - 1)));
        EXPECT_FALSE(cache.cache->Active());
        EXPECT_THAT(cache.troubles, ElementsAre("database disk image is malformed"));
    }
}

TEST(VerdictCacheTest, AnEntryAlteredBehindItsBackIsNotUsed) {
    struct Alteration {
        const char* what;
        const char* sql;
    };
    // Each statement changes fields of the single row and leaves its checksum column as it was, so
    // the checksum no longer fits what the row says. The first one matters most: a bad file would
    // pass for a good one.
    const std::vector<Alteration> alterations = {
        {"bad made good", "UPDATE verdicts SET good = 1, error = x''"},
        {"another text", "UPDATE verdicts SET error = x'4a504547206572726f7220233533'"},
        {"a detail added", "UPDATE verdicts SET detail = x'6d6964'"},
        {"neither good nor bad", "UPDATE verdicts SET good = 2"},
    };
    for (const Alteration& alteration : alterations) {
        // The two ways to look up an entry take different paths, a query for one key or the
        // entries fetched before, and each has to refuse the altered row.
        for (const bool byDirectory : {false, true}) {
            SCOPED_TRACE(std::string(alteration.what) + (byDirectory ? ", by directory" : ""));
            TempDir dir;
            const std::string file = dir / "verdicts.sqlite";
            const VerdictKey key = Key("/photos/cut.jpg");
            { Opened(file).cache->Store(key, {false, "Found a bad one: CUT.JPG", std::nullopt}); }
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(db, alteration.sql, nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
            Opened cache(file);
            if (byDirectory) {
                const DirectoryEntries photos =
                    cache.cache->FindDirectory("/photos", key.mode, key.maxMemory);
                // The fetch hands the altered entry on, so it is counted here. It is the lookup
                // that must not turn it into a verdict.
                EXPECT_EQ(photos.Size(), 1u);
                EXPECT_FALSE(cache.cache->Find(photos, key));
            } else {
                EXPECT_FALSE(cache.cache->Find(key));
            }
            EXPECT_FALSE(cache.cache->Active());
            EXPECT_THAT(cache.troubles, ElementsAre("an entry is damaged"));
        }
    }
}

// One query gives the entries of one directory's own files: not those of its subdirectories, of
// a sibling whose name starts the same, of another mode or memory cap; and each answers as Find
// does.
TEST(VerdictCacheTest, ADirectorysEntriesComeInOneQuery) {
    TempDir dir;
    const std::string file = dir / "verdicts.sqlite";
    const StoredVerdict good{true, "", std::nullopt};
    const StoredVerdict cut{false, "Found a bad one: CUT\xff.JPG", "bottom-left pixel is mid-gray"};
    // Names on both sides of '/' in byte order, so that the subdirectories sit among the files.
    const std::vector<std::string> own = {
        "/photos/a.jpg", "/photos/b.jpg",       "/photos/b\x01.jpg",  "/photos/b0.jpg",
        "/photos/z.jpg", "/photos/cut\xff.jpg", "/photos/.hidden.bmp"};
    const std::vector<std::string> others = {
        "/photos/b/x.jpg", "/photos/b/deeper/y.jpg", "/photos/c/z.jpg", "/photos.jpg",
        "/photos-2/a.jpg", "/photos0/a.jpg",         "/photo/a.jpg",    "/a.jpg"};
    const auto verdictOf = [&](const std::string& path) {
        return path.find("cut") != std::string::npos ? cut : good;
    };
    {
        Opened fill(file);
        for (const auto* paths : {&own, &others}) {
            for (const std::string& path : *paths) fill.cache->Store(Key(path), verdictOf(path));
        }
        // The same files in another mode, with another cap, and under an older name.
        VerdictKey strict = Key("/photos/a.jpg");
        // Three entries that share a path with one above but differ in one other part of the key:
        // the mode, the memory cap or the tested name. They are stored beside the first ones and
        // do not replace them.
        strict.mode = TestMode::kStrict;
        fill.cache->Store(strict, {false, "JPEG warning", std::nullopt});
        VerdictKey uncapped = Key("/photos/b.jpg");
        uncapped.maxMemory = 0;
        fill.cache->Store(uncapped, good);
        VerdictKey renamed = Key("/photos/z.jpg");
        renamed.testedName = "Z.JPG";
        fill.cache->Store(renamed, cut);
    }
    Opened cache(file);
    const VerdictKey sample = Key("/photos/a.jpg");
    // The directory may be given with or without a slash at its end, and both spellings must fetch
    // the same eight entries: the seven names in `own` and the renamed one.
    for (const std::string& directory : {std::string("/photos"), std::string("/photos/")}) {
        SCOPED_TRACE(directory);
        const DirectoryEntries photos =
            cache.cache->FindDirectory(directory, sample.mode, sample.maxMemory);
        // The renamed entry is a file of this directory, mode and cap.
        EXPECT_EQ(photos.Size(), own.size() + 1);
        for (const std::string& path : own) {
            ExpectSame(cache.cache->Find(photos, Key(path)), verdictOf(path));
        }
        // Keys outside the fetched entries are looked up on their own.
        for (const std::string& path : others) {
            ExpectSame(cache.cache->Find(photos, Key(path)), verdictOf(path));
        }
        VerdictKey strict = Key("/photos/a.jpg");
        strict.mode = TestMode::kStrict;
        ExpectSame(cache.cache->Find(photos, strict), {false, "JPEG warning", std::nullopt});
        VerdictKey renamed = Key("/photos/z.jpg");
        renamed.testedName = "Z.JPG";
        ExpectSame(cache.cache->Find(photos, renamed), cut);
        EXPECT_FALSE(cache.cache->Find(photos, Key("/photos/new.jpg")));
    }
    // "/photos/b" gives x.jpg but not deeper/y.jpg, hence 1. The root gives "/photos.jpg" and
    // "/a.jpg", hence 2, and shows that a directory which is nothing but a slash works too.
    EXPECT_EQ(cache.cache->FindDirectory("/photos/b", sample.mode, sample.maxMemory).Size(), 1u);
    EXPECT_EQ(cache.cache->FindDirectory("/", sample.mode, sample.maxMemory).Size(), 2u);
    EXPECT_EQ(cache.cache->FindDirectory("/nowhere", sample.mode, sample.maxMemory).Size(), 0u);
    // For each of the two spellings there are 7 own files, 8 others, the strict one and the
    // renamed one: 17 finds, 34 in all. The misses for new.jpg and the fetches themselves add
    // nothing.
    EXPECT_EQ(cache.cache->Counters().found, 2 * (own.size() + others.size() + 2));
    EXPECT_THAT(cache.troubles, IsEmpty());
}

// A directory's entries fetched by ranges of names, in byte order: each range gives its own
// names and no other, the subdirectories' entries among them left out; a key outside the range
// is looked up on its own (and so no longer found once the entries are gone from the file).
TEST(VerdictCacheTest, ARangeOfADirectorysNamesGivesThoseAlone) {
    const StoredVerdict cut{false, "Found a bad one", "cut off"};
    // 'B' < 'a' < 'b' < 'b/' < 'b0' < 'c' in byte order; b/x.jpg is a subdirectory's.
    const std::vector<std::string> names = {"B.jpg",  "a.jpg", "b.jpg",
                                            "b0.jpg", "c.jpg", "\xe9.jpg"};
    // A range takes in its `from` and leaves out its `to`, and an empty string leaves that side
    // open. So "b.jpg" to "c" holds b.jpg, and "b" to "b0.jpg" does not hold b0.jpg. Between "b/"
    // and "b0" lie only the subdirectory's entries, which gives nothing, and so does a range whose
    // end comes before its start. The name starting with byte 0xe9 sorts last because bytes
    // compare as unsigned.
    struct Case {
        NameRange range;
        std::vector<std::string> inside;
    };
    const std::vector<Case> cases = {
        {{"", ""}, names},
        {{"", "b"}, {"B.jpg", "a.jpg"}},
        {{"b", "b0.jpg"}, {"b.jpg"}},
        {{"b.jpg", "c"}, {"b.jpg", "b0.jpg"}},
        {{"b/", "b0"}, {}},
        {{"c", ""}, {"c.jpg", "\xe9.jpg"}},
        {{"d", "a"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range.from + " to " + c.range.to);
        TempDir dir;
        const std::string file = dir / "verdicts.sqlite";
        {
            Opened fill(file);
            for (const std::string& name : names) fill.cache->Store(Key("/photos/" + name), cut);
            fill.cache->Store(Key("/photos/b/x.jpg"), cut);
        }
        Opened cache(file);
        const VerdictKey sample = Key("/photos/a.jpg");
        const DirectoryEntries part =
            cache.cache->FindDirectory("/photos", sample.mode, sample.maxMemory, 0, c.range);
        EXPECT_EQ(part.Size(), c.inside.size());
        // Emptying the table behind the cache's back shows where an answer comes from. A name
        // inside the range is still found, since the fetched entries hold their own data; one
        // outside is looked up in the file and is gone.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "DELETE FROM verdicts", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            const std::optional<StoredVerdict> found =
                cache.cache->Find(part, Key("/photos/" + name));
            if (std::find(c.inside.begin(), c.inside.end(), name) != c.inside.end()) {
                ExpectSame(found, cut);
            } else {
                EXPECT_FALSE(found);
            }
        }
        EXPECT_THAT(cache.troubles, IsEmpty());
    }
}

// The connections that fetch directories open the file again by its name: another cache put in
// its place meanwhile (its rules under another id) is not read; the connection the cache opened
// first answers, from the file it opened.
TEST(VerdictCacheTest, ACacheFilePutInThePlaceOfTheOneOpenIsNotRead) {
    TempDir dir;
    const std::string file = dir / "verdicts.sqlite";
    const std::string other = dir / "other.sqlite";
    const VerdictKey key = Key("/photos/a.jpg");
    // The two files hold opposite verdicts for the same key, bad here and good in the other, so an
    // answer taken from the wrong file cannot pass unnoticed.
    const StoredVerdict mine{false, "Found a bad one: A.JPG", std::nullopt};
    { Opened(file).cache->Store(key, mine); }
    {
        // The same rules, under id 2: another rules version came first.
        Opened(other, "0 older rules");
        Opened(other).cache->Store(key, {true, "", std::nullopt});
    }
    Opened cache(file);
    ASSERT_TRUE(cache.cache->Active());
    // After the rename the name leads to the other file, while the connection already open keeps
    // the first one: on a POSIX system a replaced file lives on until its last descriptor is
    // closed.
    ASSERT_EQ(::rename(other.c_str(), file.c_str()), 0);
    const DirectoryEntries photos = cache.cache->FindDirectory("/photos", key.mode, key.maxMemory);
    EXPECT_EQ(photos.Size(), 1u);
    ExpectSame(cache.cache->Find(photos, key), mine);
    EXPECT_THAT(cache.troubles, IsEmpty());
    EXPECT_EQ(cache.cache->Counters().readerFetches, 0u);  // the main connection answered
}

// Threads fetching directories at once, each through a connection of its own, find what one
// thread alone finds; a damaged entry met by any of them turns the cache off once.
TEST(VerdictCacheTest, DirectoriesFetchedOnSeveralThreadsAtOnce) {
    TempDir dir;
    const std::string file = dir / "verdicts.sqlite";
    constexpr int kDirectories = 16;
    constexpr int kFiles = 300;
    const auto pathOf = [](int d, int f) {
        return "/d" + std::to_string(d) + "/f" + std::to_string(f) + ".jpg";
    };
    const auto verdictOf = [](int d, int f) {
        // The pattern shifts from one directory to the next: f0 is bad in d0, where the sum is 0,
        // and good in d1, where it is 1. Entries mixed up between directories would therefore show
        // as wrong verdicts.
        return (d + f) % 7 == 0 ? StoredVerdict{false, "Found a bad one: F.JPG", "cut off"}
                                : StoredVerdict{true, "", std::nullopt};
    };
    {
        Opened fill(file);
        for (int d = 0; d < kDirectories; ++d) {
            for (int f = 0; f < kFiles; ++f) fill.cache->Store(Key(pathOf(d, f)), verdictOf(d, f));
        }
    }
    const auto fetchAll = [&](VerdictCache& cache, std::atomic<int>& wrong) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                // Called by each thread before its first fetch, so that there are connections
                // enough for all of them at once. The readerFetches count further down depends on
                // it.
                cache.AddReader();
                // Even threads take the even directories and odd threads the odd ones. Each
                // directory is thus fetched by four threads that walk the list in the same order,
                // which makes them likely to meet on it.
                for (int d = t % 2; d < kDirectories; d += 2) {
                    const DirectoryEntries entries = cache.FindDirectory(
                        "/d" + std::to_string(d), TestMode::kDefault, 1L << 30, kFiles);
                    for (int f = 0; f < kFiles; ++f) {
                        const std::optional<StoredVerdict> found =
                            cache.Find(entries, Key(pathOf(d, f)));
                        // Mismatches are counted in an atomic, since several threads may add to it
                        // at once, and the count is checked after all of them have been joined.
                        if (!found || found->good != verdictOf(d, f).good ||
                            found->error != verdictOf(d, f).error) {
                            ++wrong;
                        }
                    }
                }
            });
        }
        for (auto& thread : threads) thread.join();
    };
    {
        Opened cache(file);
        std::atomic<int> wrong{0};
        fetchAll(*cache.cache, wrong);
        EXPECT_EQ(wrong, 0);
        EXPECT_THAT(cache.troubles, IsEmpty());
        // Each of the 16 directories is fetched by 8 / 2 = 4 threads, which makes 64 fetches, and
        // each fetch is followed by 300 lookups: 19,200 finds.
        EXPECT_EQ(cache.cache->Counters().found, size_t{8} / 2 * kDirectories * kFiles);
        // Every directory through a connection of its own, none behind the cache's lock.
        EXPECT_EQ(cache.cache->Counters().readerFetches, size_t{8} / 2 * kDirectories);
    }
    // One entry's checksum no longer matches its fields.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // The path column holds blobs, and in SQLite a text never equals a blob. Without the cast the
    // statement would succeed but match no row, leaving the entry undamaged.
    ASSERT_EQ(sqlite3_exec(
                  db, "UPDATE verdicts SET size = size + 1 WHERE path = CAST('/d9/f5.jpg' AS BLOB)",
                  nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    // The key has to follow the altered size. With the old size the lookup would be an ordinary
    // miss and never get as far as comparing the checksum.
    VerdictKey altered = Key(pathOf(9, 5));
    ++altered.stamp.size;
    {
        Opened cache(file);
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                const DirectoryEntries entries =
                    cache.cache->FindDirectory("/d9", TestMode::kDefault, 1L << 30, kFiles);
                if (cache.cache->Find(entries, altered)) ++wrong;
            });
        }
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(wrong, 0);
        EXPECT_FALSE(cache.cache->Active());
        EXPECT_THAT(cache.troubles, ElementsAre("an entry is damaged"));
    }
}

TEST(VerdictCacheTest, AnotherProgramsDatabaseIsLeftAlone) {
    TempDir dir;
    const std::string file = dir / "notes.sqlite";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE notes (text); INSERT INTO notes VALUES ('keep')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    const auto before = ReadFile(file);
    {
        Opened cache(file);
        EXPECT_FALSE(cache.cache->Active());
        EXPECT_THAT(cache.troubles, ElementsAre("the file is not a verdict cache of Velbrin"));
    }
    // Compared after the cache has been destroyed, so that anything written while closing would
    // show as well, not just what the opening did.
    EXPECT_EQ(ReadFile(file), before);
}

// Workers of one scan, and two scans sharing one file: every verdict is stored.
TEST(VerdictCacheTest, ConcurrentWritersLoseNothing) {
    TempDir dir;
    const std::string file = dir / "verdicts.sqlite";
    constexpr int kPerThread = 1500;
    {
        Opened one(file);
        Opened other(file);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // Threads 0 and 2 share one cache object and threads 1 and 3 the other. The test thus
            // covers both threads writing through one object and two objects writing to one file.
            VerdictCache& cache = t % 2 == 0 ? *one.cache : *other.cache;
            threads.emplace_back([&cache, t] {
                for (int i = 0; i < kPerThread; ++i) {
                    // The thread's number is part of the path, so no two writers ever store the
                    // same key. All 4 × 1500 verdicts must be there at the end, and a missing one
                    // cannot be explained by an overwrite.
                    const VerdictKey key =
                        Key("/t" + std::to_string(t) + "/" + std::to_string(i) + ".jpg");
                    cache.Find(key);
                    cache.Store(key, {true, "", std::nullopt});
                }
            });
        }
        for (auto& thread : threads) thread.join();
        EXPECT_THAT(one.troubles, IsEmpty());
        EXPECT_THAT(other.troubles, IsEmpty());
    }
    Opened check(file);
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < kPerThread; ++i) {
            ASSERT_TRUE(
                check.cache->Find(Key("/t" + std::to_string(t) + "/" + std::to_string(i) + ".jpg")))
                << t << " " << i;
        }
    }
}

// Several scans starting at once on a cache that does not exist yet: one sets it up, and all
// use it.
TEST(VerdictCacheTest, OpeningsAtOnceSetUpTheFileOnce) {
    for (int round = 0; round < 40; ++round) {
        TempDir dir;
        const std::string file = dir / "verdicts.sqlite";
        // The slots exist before the threads start and each thread fills its own, so the vector is
        // never resized or shared at one index and needs no lock.
        std::vector<std::unique_ptr<Opened>> opened(4);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (size_t t = 0; t < opened.size(); ++t) {
            threads.emplace_back([&, t] {
                // Each thread reports itself and then waits for the others, so that the four
                // openings begin as close together as possible. Without this the first might
                // finish setting up the file before the last has started.
                ++ready;
                while (ready < static_cast<int>(opened.size())) std::this_thread::yield();
                opened[t] = std::make_unique<Opened>(file);
            });
        }
        for (auto& thread : threads) thread.join();
        for (const auto& one : opened) {
            EXPECT_TRUE(one->cache->Active()) << ::testing::PrintToString(one->troubles);
        }
    }
}

TEST(VerdictCacheTest, PruneRemovesVanishedFilesAndOlderRules) {
    TempDir dir;
    const std::string file = dir / "verdicts.sqlite";
    WriteFile(dir / "kept.jpg", {1});
    WriteFile(dir / "gone.jpg", {1});
    const VerdictKey kept = Key(dir / "kept.jpg");
    VerdictKey keptStrict = kept;
    keptStrict.mode = TestMode::kStrict;
    const VerdictKey gone = Key(dir / "gone.jpg");
    // A path below gone.jpg, which is a plain file, so nothing ever existed there. Once gone.jpg
    // is removed even the parent is missing, and the entry must count as vanished too.
    const VerdictKey inGoneFolder = Key(dir / "gone.jpg/x.jpg");
    { Opened(file, "0 old").cache->Store(Key(dir / "kept-old.jpg"), {true, "", std::nullopt}); }
    // This file exists when Prune runs, so its entry can be removed for one reason alone: it was
    // stored under the older rules.
    WriteFile(dir / "kept-old.jpg", {1});
    Opened cache(file);
    for (const VerdictKey* key :
         std::vector<const VerdictKey*>{&kept, &keptStrict, &gone, &inGoneFolder}) {
        cache.cache->Store(*key, {true, "", std::nullopt});
    }
    ASSERT_EQ(::unlink((dir / "gone.jpg").c_str()), 0);
    // Five entries are stored and the two for kept.jpg, one for each mode, remain. The second
    // Prune below then returns 0, which shows that the first one left nothing behind.
    EXPECT_EQ(cache.cache->Prune(), 3u);  // gone.jpg, gone.jpg/x.jpg, kept-old.jpg's old rules
    EXPECT_TRUE(cache.cache->Find(kept));
    EXPECT_TRUE(cache.cache->Find(keptStrict));
    EXPECT_FALSE(cache.cache->Find(gone));
    EXPECT_EQ(cache.cache->Prune(), 0u);
    EXPECT_THAT(cache.troubles, IsEmpty());
}

// Runs `body` in a child process and returns its exit status (or 128 + its signal).
int InChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    // The body runs to its end first, so its local objects are destroyed as usual. _exit then
    // leaves without the exit handlers and without writing out buffered output copied from the
    // parent, and the child never returns into the test framework.
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit status of 12 comes back as 12, and death by SIGKILL as 128 + 9 = 137. The bodies
    // used here return small numbers, so the two kinds do not overlap.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The child's verdict on a cache: 0 when it went as expected, else a number saying what failed.
int ExpectTroubleInChild(const std::string& file, const std::string& trouble, int stores) {
    // A failed expectation in the child would not reach the parent's test result, so each finding
    // becomes an exit status: 10 when the cache is still on, 11 when there is not exactly one
    // trouble, 12 when its text differs. The text then goes to stderr, since the status cannot
    // carry it.
    Opened cache(file);
    for (int i = 0; i < stores && cache.cache->Active(); ++i) {
        cache.cache->Store(Key("/photos/" + std::to_string(i) + ".jpg"),
                           {false, std::string(200, 'x'), std::nullopt});
    }
    // A few stores may still be waiting at this point, with no write tried yet. The flush forces
    // one, so that the trouble shows before the checks below.
    cache.cache->Flush();
    if (cache.cache->Active()) return 10;
    if (cache.troubles.size() != 1) return 11;
    if (cache.troubles[0] != trouble) {
        std::fprintf(stderr, "trouble: %s\n", cache.troubles[0].c_str());
        return 12;
    }
    return 0;
}

TEST(VerdictCacheTest, AReadOnlyFileIsReportedOnce) {
    TempDir dir;
    // The child may run as another user, who must be able to enter the directory to reach the file
    // at all. Otherwise the opening would fail for a reason other than the read-only mode.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string file = dir / "verdicts.sqlite";
    FillCache(file, 10);
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    // Root writes any file: as root, the child becomes "nobody", whom the file's mode binds.
    ProcessOptions as;
    std::string why;
    if (!RunAsUserBoundByPermissions(as, why)) GTEST_SKIP() << why;
    const int status = InChild([&] {
        // The group has to change first: once the process has given up root by setuid, it may no
        // longer set its group. Without a user to change to, the child stays as it is. The status
        // 20 keeps a failure here apart from the numbers of ExpectTroubleInChild.
        if (as.user && (::setgid(*as.group) != 0 || ::setuid(*as.user) != 0)) return 20;
        return ExpectTroubleInChild(file, "the file is read-only", 10);
    });
    EXPECT_EQ(status, 0);
}

TEST(VerdictCacheTest, ADiskThatIsFullIsReportedOnce) {
    TempDir dir;
    const std::string file = dir / "verdicts.sqlite";
    const int status = InChild([&] {
        // A file size limit stands in for a full disk: writes past it fail with EFBIG.
        std::signal(SIGXFSZ, SIG_IGN);
        // The limit is 65,536 bytes for any one file, while 5000 verdicts with texts of 200 bytes
        // need about a million, so some write must fail. It is set in the child because a lowered
        // hard limit could not be raised again without privilege.
        const rlimit limit{64 * 1024, 64 * 1024};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 20;
        return ExpectTroubleInChild(file, "disk I/O error", 5000);
    });
    EXPECT_EQ(status, 0);
}

// A scan killed while it writes: the batches it committed are there and intact, the one it was
// writing is not, and the file is used as before.
TEST(VerdictCacheTest, AWriterKilledPartWayLeavesAUsableCache) {
    TempDir dir;
    const std::string file = dir / "verdicts.sqlite";
    const auto keyOf = [](int i) { return Key("/photos/" + std::to_string(i) + ".jpg"); };
    const auto verdictOf = [](int i) {
        // Every third verdict is bad, starting with 0, and its text carries the entry's number, so
        // a verdict that came back under a neighbour's key would be noticed.
        return StoredVerdict{i % 3 != 0, i % 3 != 0 ? "" : "JPEG error #" + std::to_string(i),
                             std::nullopt};
    };
    const pid_t pid = ::fork();
    if (pid == 0) {
        CacheSettings settings;
        settings.rulesVersion = kRules;
        settings.batchSize = 50;
        VerdictCache cache(file, settings);
        // The loop has no end, so the child never gets past this block into the parent's part of
        // the test; it stops when the parent kills it.
        for (int i = 0;; ++i) cache.Store(keyOf(i), verdictOf(i));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    Opened cache(file);
    ASSERT_TRUE(cache.cache->Active()) << ::testing::PrintToString(cache.troubles);
    int stored = 0;
    // Looks the entries up in the order they were written and stops at the first miss, so `stored`
    // is the length of the unbroken run from entry 0.
    while (const auto found = cache.cache->Find(keyOf(stored))) {
        ExpectSame(found, verdictOf(stored));
        ++stored;
    }
    EXPECT_GT(stored, 0);
    // A batch of 50 is committed as a whole or not at all. A run of 120, say, would mean that 20
    // entries of an unfinished batch had got into the file.
    EXPECT_EQ(stored % 50, 0) << "whole batches only";
    EXPECT_THAT(cache.troubles, IsEmpty());
}

// A file's stamp, by its path or by its name in an open directory: the same, following symbolic
// links as opening does, and only for a plain file.
TEST(VerdictCacheTest, StampsOfPlainFilesOnlyByPathOrInADirectory) {
    TempDir dir;
    WriteFile(dir / "a.jpg", {1, 2, 3});
    ASSERT_EQ(::symlink("a.jpg", (dir / "link.jpg").c_str()), 0);
    ASSERT_EQ(::symlink("missing.jpg", (dir / "dangling.jpg").c_str()), 0);
    // Opening a named pipe for reading would wait for a writer that never comes, so the refusal
    // has to be made without such an open.
    ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((dir / "folder.jpg").c_str(), 0700), 0);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "a.jpg").c_str(), &st), 0);
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct Case {
        const char* name;
        bool plain;
    };
    for (const Case& c : std::vector<Case>{{"a.jpg", true},
                                           {"link.jpg", true},
                                           {"dangling.jpg", false},
                                           {"fifo.jpg", false},
                                           {"folder.jpg", false},
                                           {"missing.jpg", false}}) {
        SCOPED_TRACE(c.name);
        FileStamp byPath, inDirectory;
        EXPECT_EQ(ReadFileStamp(dir / c.name, byPath), c.plain);
        EXPECT_EQ(ReadFileStampAt(fd, c.name, inDirectory), c.plain);
        // The time of reading is set even when the name turns out not to be a plain file.
        EXPECT_GT(inDirectory.readAtNs, 0);
        if (!c.plain) continue;
        for (const FileStamp& stamp : {byPath, inDirectory}) {
            EXPECT_EQ(stamp.device, st.st_dev);
            EXPECT_EQ(stamp.inode, st.st_ino);
            // The link is compared with the same `st` as the file itself. Its stamp must show the
            // 3 bytes of a.jpg; the link's own size would be 5, the length of the name it points
            // to.
            EXPECT_EQ(stamp.size, 3);
            EXPECT_EQ(stamp.modifiedNs, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec);
            EXPECT_EQ(stamp.changedNs, st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec);
        }
    }
    ::close(fd);
}

TEST(VerdictCacheTest, TheDefaultFileFollowsXdgCacheHome) {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // Copied at once, because the pointer from getenv need not stay valid after setenv changes the
    // variable. The pointer itself is later only compared with null, to tell an unset variable
    // from an empty one.
    const std::string savedXdg = xdg != nullptr ? xdg : "";
    ::setenv("XDG_CACHE_HOME", "/var/cache/ann", 1);
    EXPECT_EQ(VerdictCache::DefaultFile(), "/var/cache/ann/velbrin/verdicts.sqlite");
    // A relative XDG_CACHE_HOME is to be ignored.
    ::setenv("XDG_CACHE_HOME", "relative", 1);
    const char* home = std::getenv("HOME");
    const std::string savedHome = home != nullptr ? home : "";
    ::setenv("HOME", "/home/ann", 1);
    EXPECT_EQ(VerdictCache::DefaultFile(), "/home/ann/.cache/velbrin/verdicts.sqlite");
    ::unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(VerdictCache::DefaultFile(), "/home/ann/.cache/velbrin/verdicts.sqlite");
    // No else is needed here: if the variable was unset at the start, the unsetenv above has
    // already put it back that way. HOME was last set by this test and so needs both branches.
    if (xdg != nullptr) ::setenv("XDG_CACHE_HOME", savedXdg.c_str(), 1);
    if (home != nullptr) {
        ::setenv("HOME", savedHome.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

}  // namespace
}  // namespace velbrin::testing
