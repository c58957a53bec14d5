// The memory a bitmap load takes does not follow the width and height its header declares.
// This program replaces the global operator new to count what is asked of it, which is why it
// is a test program of its own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "base/errors.h"
#include "check/picture_holder.h"
#include "formats/bitmap_reader.h"
#include "support/jpeg_builder.h"
#include "support/picture_builders.h"

// The replacement delete hands memory back to free, which is right here: the replacement new
// took it from malloc. GCC cannot see that pairing once delete is inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

std::atomic<bool> g_counting{false};
std::atomic<size_t> g_bytes{0};
std::atomic<size_t> g_largest{0};

}  // namespace

void* operator new(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) {
        g_bytes += size;
        size_t largest = g_largest.load();
        while (size > largest && !g_largest.compare_exchange_weak(largest, size)) {
        }
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace velbrin {
namespace {

using testing::BmpBuilder;
using testing::Bytes;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Counts the bytes asked of operator new while it lives.
class AllocationCount {
public:
    AllocationCount() {
        g_bytes = 0;
        g_largest = 0;
        g_counting = true;
    }
    ~AllocationCount() { g_counting = false; }
    size_t Bytes() const { return g_bytes; }
    size_t Largest() const { return g_largest; }
};

TEST(BitmapMemoryTest, CounterSeesAllocations) {
    AllocationCount count;
    auto* block = new std::vector<uint8_t>(5000);
    delete block;
    EXPECT_GE(count.Bytes(), 5000u);
}

// 30000 x 30000 at 32 bits would be a pixel store of 3.6 GB; the file holds 16 pixel bytes.
TEST(BitmapMemoryTest, DeclaredSizeDoesNotDriveAllocation) {
    const Bytes bytes =
        BmpBuilder().width(30000).height(30000).bitsPerPixel(32).pixels(Bytes(16, 0x55)).build();
    ASSERT_LT(bytes.size(), 100u);
    TBitmap bitmap;
    AllocationCount count;
    bitmap.LoadFromBytes(bytes);
    EXPECT_EQ(count.Bytes(), 0u);
    EXPECT_EQ(bitmap.Width(), 30000);
    EXPECT_EQ(bitmap.Height(), 30000);
    EXPECT_EQ(bitmap.PixelByteCount(), 16u);
}

TEST(BitmapMemoryTest, DeclaredSizeOfRunLengthBitmapDoesNotDriveAllocation) {
    const Bytes bytes = BmpBuilder()
                            .width(60000)
                            .height(60000)
                            .bitsPerPixel(8)
                            .compression(1)
                            .imageSize(6)
                            .pixels({255, 1, 0, 0, 0, 1})
                            .build();
    TBitmap bitmap;
    AllocationCount count;
    bitmap.LoadFromBytes(bytes);
    EXPECT_EQ(count.Bytes(), 0u);
    EXPECT_EQ(bitmap.Width(), 60000);
}

// A 54-byte file that declares 60000 x 60000 at 32 bits (14.4 GB) is refused; the only memory
// taken is the error's own.
TEST(BitmapMemoryTest, TinyFileDeclaring60000SquaredIsRefusedWithoutAllocating) {
    const Bytes bytes = BmpBuilder().width(60000).height(60000).bitsPerPixel(32).build();
    ASSERT_EQ(bytes.size(), 54u);
    TBitmap bitmap;
    AllocationCount count;
    EXPECT_THAT([&] { bitmap.LoadFromBytes(bytes); },
                ThrowsMessage<EInvalidGraphic>(StrEq("Bitmap image is not valid")));
    EXPECT_LT(count.Bytes(), 1024u);
}

// The whole picture load test, file reading included, stays far below what the header
// declares (2.7 GB): the file's bytes and the reading buffer's fixed room.
TEST(BitmapMemoryTest, PictureLoadStaysNearTheFileSize) {
    testing::TempDir dir;
    const Bytes bytes =
        BmpBuilder().width(30000).height(30000).bitsPerPixel(24).pixels(Bytes(4000, 1)).build();
    testing::WriteFile(dir / "huge.bmp", bytes);
    TPicture holder;
    AllocationCount count;
    holder.LoadFromFile(dir / "huge.bmp");
    EXPECT_LT(count.Bytes(), 1024u * 1024u);
}

}  // namespace
}  // namespace velbrin
