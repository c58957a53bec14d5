#pragma once
// The memory budget of a scan: what all its workers hold together. A worker reserves a file's
// size before it reads the file, and a reader reserves what its decode needs before it decodes
// (a TIFF strip, a WebP, HEIF or AVIF picture under --strict, every JPEG XL picture); each waits
// while the scan's other workers hold the rest. The buffers files were read into are kept between
// files, counted in the budget, and given up the moment a reservation would otherwise wait (and to
// the thread's own recycling of read buffers when the budget ends, platform.h). One
// budget belongs to one scan's settings and is shared by its workers; nothing about it is global.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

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
    ~DecodeBudget();

    // Bytes held from the budget until the reservation ends, which is in the thread that made it.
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

    // Waits until `bytes` are free and holds them. A reservation larger than the whole budget
    // waits for the budget to be empty and then runs alone, so that every picture gets its turn.
    // A thread that already holds part of the budget (a worker holding its file's bytes, now
    // reserving its decode) is never left waiting for itself: what it asks is cut to what the
    // budget has beyond its own share, and when every holder waits for another, one goes on.
    Reservation Reserve(uint64_t bytes);

    // The reservation for a file of `size` bytes about to be read, and the buffer to read it into:
    // a kept buffer large enough, whose bytes the reservation then covers, or an empty one after
    // waiting as Reserve does for `newBuffer` bytes (what a new buffer for the file will hold).
    Reservation ReserveFile(uint64_t size, uint64_t newBuffer, std::vector<uint8_t>& buffer);
    // Takes back a buffer whose bytes are no longer needed, to be read into again. It stays
    // counted in the budget while kept; it is freed instead when a reservation is waiting or the
    // budget has no room for it.
    void KeepBuffer(std::vector<uint8_t>&& buffer) noexcept;

    uint64_t Capacity() const { return capacity_; }
    // Bytes reserved or kept now, and the most ever reserved at once.
    uint64_t InUse() const;
    uint64_t PeakInUse() const;

private:
    Reservation ReserveLocked(std::unique_lock<std::mutex>& lock, uint64_t bytes);
    void Give(uint64_t bytes);
    // Frees kept buffers until `bytes` more would fit, or none is left.
    void EvictFor(uint64_t bytes);

    const uint64_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    uint64_t inUse_ = 0;
    uint64_t peak_ = 0;
    int waiting_ = 0;         // reservations waiting for room
    int holders_ = 0;         // threads holding part of the budget
    int waitingHolders_ = 0;  // of them, those waiting for more
    std::vector<std::vector<uint8_t>> kept_;
};

// The budget of one scan: --max-memory bytes, or the default when that is 0 (no cap for libjpeg).
std::shared_ptr<DecodeBudget> MakeScanBudget(long long maxMemory);

}  // namespace velbrin
