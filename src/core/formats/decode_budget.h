#pragma once
// The memory budget of a scan's heavy decodes: the readers that must hold a whole decoded picture
// (JPEG XL always, HEIF and AVIF under --strict) reserve what their picture needs before they
// decode, and wait while the scan's other workers hold the rest. One budget belongs to one scan's
// settings and is shared by its workers; nothing about it is global.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace velbrin {

// The budget of a scan that sets none, and the most one decode may take when there is no budget
// to say so: a gibibyte, as for libjpeg's buffers (--max-memory).
inline constexpr uint64_t kDefaultDecodeBudget = uint64_t{1} << 30;

class DecodeBudget {
public:
    // A budget of `capacity` bytes (at least 1).
    explicit DecodeBudget(uint64_t capacity);
    DecodeBudget(const DecodeBudget&) = delete;
    DecodeBudget& operator=(const DecodeBudget&) = delete;

    // Bytes held from the budget until the reservation ends.
    class Reservation {
    public:
        Reservation() = default;
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&& other) noexcept;
        ~Reservation();
        uint64_t Bytes() const { return bytes_; }

    private:
        friend class DecodeBudget;
        Reservation(DecodeBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
        void Release();
        DecodeBudget* budget_ = nullptr;
        uint64_t bytes_ = 0;
    };

    // Waits until `bytes` are free and holds them. A decode larger than the whole budget waits
    // for the budget to be empty and then runs alone, so that every picture gets its turn.
    Reservation Reserve(uint64_t bytes);

    uint64_t Capacity() const { return capacity_; }
    // Bytes reserved now, and the most ever reserved at once.
    uint64_t InUse() const;
    uint64_t PeakInUse() const;

private:
    void Give(uint64_t bytes);

    const uint64_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    uint64_t inUse_ = 0;
    uint64_t peak_ = 0;
};

// The budget of one scan: --max-memory bytes, or the default when that is 0 (no cap for libjpeg).
std::shared_ptr<DecodeBudget> MakeScanBudget(long long maxMemory);

}  // namespace velbrin
