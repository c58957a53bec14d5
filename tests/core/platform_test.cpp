#include "base/platform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "support/jpeg_builder.h"
#include "support/process.h"

namespace velbrin {
namespace {

TEST(InOutErrorTest, TextsFollowTheCode) {
    const std::pair<int, const char*> cases[] = {
        {2, "File not found"},
        {3, "Invalid filename"},
        {4, "Too many open files"},
        {5, "File access denied"},
        {100, "Read beyond end of file"},
        {101, "Disk full"},
        {106, "Invalid numeric input"},
        {1117, "I/O error 1117"},
    };
    // 1117 has no wording of its own, so the number itself goes into the text; the mapping below
    // gives that code for EIO.
    for (const auto& [code, text] : cases) {
        EXPECT_EQ(EInOutError(code).what(), std::string(text));
        EXPECT_EQ(EInOutError(code).ErrorCode(), code);
    }
}

TEST(InOutErrorTest, ErrnoMapping) {
    const std::pair<int, int> cases[] = {
        {ENOENT, 2}, {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {EMFILE, 4},
        {EACCES, 5}, {EPERM, 5},   {ENOSPC, 101},     {EIO, 1117},
    };
    // Several errno values share a code, such as ENOTDIR and ENAMETOOLONG with 3, so a code cannot
    // be turned back into one errno.
    for (const auto& [err, code] : cases) EXPECT_EQ(platform::InOutCodeFromErrno(err), code) << err;
}

// A file open for reading: its bytes read at an offset, or read through and kept nowhere, and a
// disk's failure (the read fault hook) failing either.
TEST(OpenedFileTest, ReadsAtAnOffsetAndThrough) {
    testing::TempDir dir;
    std::vector<uint8_t> bytes(300000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    testing::WriteFile(dir / "f.bin", bytes);
    const platform::OpenedFile file(dir / "f.bin", "f.bin");
    EXPECT_EQ(file.Size(), bytes.size());
    uint8_t part[4] = {};
    EXPECT_EQ(file.ReadAt(1000, part, sizeof part), 4);
    EXPECT_EQ(part[3], bytes[1003]);
    EXPECT_EQ(file.ReadAt(bytes.size() - 2, part, sizeof part), 2);
    EXPECT_TRUE(file.ReadThrough(0, bytes.size()));
    EXPECT_TRUE(file.ReadThrough(123456, 1000));
    EXPECT_FALSE(file.ReadThrough(bytes.size() - 10, 11));  // past the end
    platform::SetReadFaultHook([](const std::string&, size_t offset) { return offset >= 200000; });
    EXPECT_TRUE(file.ReadThrough(0, 100000));
    EXPECT_FALSE(file.ReadThrough(150000, 100000));
    EXPECT_EQ(file.ReadAt(250000, part, sizeof part), -1);
    platform::SetReadFaultHook(nullptr);
}

TEST(CurrentDirectoryTest, ChangesAndReportsDeletedDirectories) {
    testing::TempDir dir;
    const std::string sub = dir / "sub";
    std::filesystem::create_directory(sub);
    testing::ScopedCurrentDir keep(dir.path());
    platform::SetCurrentDirectory("sub");
    EXPECT_EQ(platform::CurrentDirectory(), std::filesystem::canonical(sub).string());
    EXPECT_THAT([] { platform::SetCurrentDirectory("nope"); },
                ::testing::ThrowsMessage<EInOutError>(::testing::StrEq("File not found")));
    // Linux removes an empty directory even while it is the current one. Asking for its path must
    // then throw, not return the old path.
    std::filesystem::remove(sub);
    EXPECT_THAT([] { platform::CurrentDirectory(); },
                ::testing::ThrowsMessage<EInOutError>(::testing::StrEq("File not found")));
}

TEST(DirectoryTest, OpensWithTheTextsOfAChangeIntoItAndTellsItsPath) {
    using namespace std::string_literals;
    testing::TempDir temp;
    // Path() gives the resolved path, so the expected strings must start from a root without
    // symbolic links of its own.
    const std::string root = std::filesystem::canonical(temp.path()).string();
    std::filesystem::create_directory(root + "/sub");
    testing::WriteFile(root + "/file", {'x'});
    ASSERT_EQ(::symlink("sub", (root + "/link").c_str()), 0);
    EXPECT_EQ(platform::Directory::Open(root + "/link").Path(), root + "/sub");
    EXPECT_EQ(platform::Directory::Open("/").Path(), "/");
    {
        // Relative to another directory's descriptor, and not to the current one.
        const platform::Directory top = platform::Directory::Open(root);
        EXPECT_EQ(platform::Directory::Open("sub", top.Descriptor()).Path(), root + "/sub");
        EXPECT_EQ(platform::Directory::Open("sub", top.Descriptor()).Identity(),
                  platform::Directory::Open(root + "/sub").Identity());
    }
    // The s suffix keeps the NUL inside the third path. As a plain C string it would end at /sub,
    // an existing directory, and open without error.
    const std::pair<std::string, const char*> refused[] = {
        {root + "/nope", "File not found"},
        {root + "/file", "Invalid filename"},
        {root + "/sub\0/x"s, "Invalid filename"},
    };
    for (const auto& [path, text] : refused) {
        EXPECT_THAT([&] { platform::Directory::Open(path); },
                    ::testing::ThrowsMessage<EInOutError>(::testing::StrEq(text)));
    }
    // A directory removed while open has no path any more.
    const platform::Directory gone = platform::Directory::Open(root + "/sub");
    std::filesystem::remove(root + "/link");
    std::filesystem::remove(root + "/sub");
    EXPECT_THAT([&] { return gone.Path(); },
                ::testing::ThrowsMessage<EInOutError>(::testing::StrEq("File not found")));
}

// Reading a file takes a lease for a moment; what the lease could signal is kept to the reading
// thread, and every signal disposition of the process and the thread's mask are as they were.
TEST(ReadFileTest, ReadingChangesNoSignalDispositionNorTheThreadsMask) {
    testing::TempDir dir;
    const std::string path = dir / "a.jpg";
    testing::WriteFile(path, testing::SolidJpeg(8, 8, {1, 2, 3}));
    const auto dispositions = [] {
        std::vector<std::pair<uintptr_t, int>> all;
        for (int signal = 1; signal < NSIG; ++signal) {
            struct sigaction action {};
            // The C library may reserve some signal numbers below NSIG, and querying those fails;
            // they are left out of both snapshots alike.
            if (::sigaction(signal, nullptr, &action) != 0) continue;
            all.emplace_back(reinterpret_cast<uintptr_t>(action.sa_handler), action.sa_flags);
        }
        return all;
    };
    const auto mask = [] {
        sigset_t set;
        ::pthread_sigmask(SIG_BLOCK, nullptr, &set);
        return sigismember(&set, SIGIO);
    };
    const auto before = dispositions();
    const int maskBefore = mask();
    // Non-empty bytes prove that the read took place, so the comparisons after it mean something.
    EXPECT_FALSE(platform::ReadFileDenyWrite(path, "A.JPG").empty());
    EXPECT_EQ(dispositions(), before);
    EXPECT_EQ(mask(), maskBefore);
    // The snapshots would also be equal if an earlier read in this process had left a handler for
    // SIGIO behind, so the default is checked by itself.
    struct sigaction io {};
    ASSERT_EQ(::sigaction(SIGIO, nullptr, &io), 0);
    EXPECT_EQ(io.sa_handler, SIG_DFL);
}

// A worker thread of the library's own blocks SIGIO once, for good: its reads set no mask and
// take nothing back, and still fail a file open for writing elsewhere; the thread that started
// it keeps its mask.
TEST(ReadFileTest, AWorkerThatBlocksLeaseBreaksReadsWithItsMaskUnchanged) {
    testing::TempDir dir;
    const std::string path = dir / "a.jpg";
    testing::WriteFile(path, testing::SolidJpeg(8, 8, {1, 2, 3}));
    const auto ioBlocked = [] {
        sigset_t set;
        ::pthread_sigmask(SIG_BLOCK, nullptr, &set);
        return sigismember(&set, SIGIO) == 1;
    };
    const bool hostBlocked = ioBlocked();
    const bool leases = testing::LeasesWork(path);
    std::vector<std::string> seen;
    std::thread worker([&] {
        platform::BlockLeaseBreaksOnThisThread();
        seen.push_back(ioBlocked() ? "blocked" : "not blocked");
        seen.push_back(platform::ReadFileDenyWrite(path, "A.JPG").empty() ? "empty" : "read");
        if (leases) {
            testing::OtherProcessWriter writer(path);
            try {
                platform::ReadFileDenyWrite(path, "A.JPG");
                seen.emplace_back("read while written");
            } catch (const EFOpenError& e) {
                seen.emplace_back(e.what());
            }
        }
        seen.push_back(ioBlocked() ? "blocked" : "not blocked");
    });
    worker.join();
    std::vector<std::string> expected = {"blocked", "read"};
    if (leases) expected.emplace_back("Cannot open file A.JPG");
    expected.emplace_back("blocked");
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(ioBlocked(), hostBlocked);
}

// A thread's read buffer is recycled from file to file: growing past it, shrinking under it and
// growing within its room again must each give the file's exact bytes, whatever the last file
// left in the buffer.
TEST(ReadBufferTest, RecycledBuffersGiveEachFileItsOwnBytes) {
    testing::TempDir dir;
    const size_t sizes[] = {1 << 20, 3 << 20, (1 << 20) + 7, (3 << 20) + (1 << 19), 0, 5 << 20};
    for (size_t n = 0; n < std::size(sizes); ++n) {
        std::vector<uint8_t> bytes(sizes[n]);
        // Files differ at the same offset: offset 0 holds 0 in file 0 and 31 in file 1. Content
        // left over from the previous file would therefore show up as a mismatch.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + n * 31);
        const std::string path = dir / ("f" + std::to_string(n));
        testing::WriteFile(path, bytes);
        std::vector<uint8_t> read = platform::ReadFileDenyWrite(path, path);
        ASSERT_EQ(read.size(), bytes.size()) << n;
        EXPECT_TRUE(read == bytes) << n;
        platform::RecycleReadBuffer(std::move(read));
    }
}

}  // namespace
}  // namespace velbrin
