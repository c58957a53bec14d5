// The scan's memory budget: a weighted semaphore that knows which threads hold part of it, and
// the read buffers kept between files.

#include "formats/decode_budget.h"

#include <algorithm>
#include <utility>

#include "base/platform.h"

namespace velbrin {

namespace {

// What this thread holds of each budget it holds part of (a worker serves one scan at a time:
// one entry, seldom two).
struct Share {
    const DecodeBudget* budget;
    uint64_t bytes;
};
thread_local std::vector<Share> shares;

uint64_t& ShareOf(const DecodeBudget* budget) {
    for (Share& share : shares) {
        if (share.budget == budget) return share.bytes;
    }
    shares.push_back({budget, 0});
    return shares.back().bytes;
}

void DropShareIfEmpty(const DecodeBudget* budget) {
    std::erase_if(shares, [&](const Share& s) { return s.budget == budget && s.bytes == 0; });
}

}  // namespace

// Reserve blocks until enough bytes are free and returns a move-only Reservation, whose destructor
// gives them back through Give and wakes the waiters. The counters are touched only under mutex_.
// A Reservation keeps a plain pointer, so the budget must outlive it.
std::shared_ptr<DecodeBudget> MakeScanBudget(long long maxMemory) {
    return std::make_shared<DecodeBudget>(maxMemory > 0 ? static_cast<uint64_t>(maxMemory)
                                                        : kDefaultDecodeBudget);
}

DecodeBudget::DecodeBudget(uint64_t capacity) : capacity_(std::max<uint64_t>(capacity, 1)) {}

DecodeBudget::~DecodeBudget() {
    // What the budget kept goes on to the thread's own recycling (the largest of them up to its
    // limit): the next budget of this thread, a host process's next call, starts from there.
    for (std::vector<uint8_t>& buffer : kept_) platform::RecycleReadBuffer(std::move(buffer));
}

DecodeBudget::Reservation DecodeBudget::Reserve(uint64_t bytes) {
    std::unique_lock lock(mutex_);
    return ReserveLocked(lock, bytes);
}

DecodeBudget::Reservation DecodeBudget::ReserveLocked(std::unique_lock<std::mutex>& lock,
                                                      uint64_t bytes) {
    uint64_t& mine = ShareOf(this);
    // Never more than the budget beyond this thread's own share: the largest runs alone.
    const uint64_t room = capacity_ - std::min(mine, capacity_);
    const uint64_t held = std::min(std::max<uint64_t>(bytes, 1), room);
    const bool holding = mine > 0;
    const auto fits = [&] { return inUse_ + held <= capacity_; };
    if (!fits()) EvictFor(held);
    if (!fits()) {
        ++waiting_;
        if (holding) {
            ++waitingHolders_;
            freed_.notify_all();  // perhaps every holder waits now
        }
        // A holder may go on over the budget when every holder waits for another: each would
        // otherwise wait for the others for ever.
        freed_.wait(lock, [&] {
            EvictFor(held);
            return fits() || (holding && waitingHolders_ == holders_);
        });
        if (holding) --waitingHolders_;
        --waiting_;
    }
    if (held == 0) {
        DropShareIfEmpty(this);
        return {};
    }
    inUse_ += held;
    peak_ = std::max(peak_, inUse_);
    if (mine == 0) ++holders_;
    mine += held;
    return Reservation(this, held);
}

DecodeBudget::Reservation DecodeBudget::ReserveFile(uint64_t size, uint64_t newBuffer,
                                                    std::vector<uint8_t>& buffer) {
    std::unique_lock lock(mutex_);
    // The smallest kept buffer that holds the file: its bytes are counted already.
    auto best = kept_.end();
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->capacity() >= size && (best == kept_.end() || it->capacity() < best->capacity())) {
            best = it;
        }
    }
    if (best == kept_.end()) return ReserveLocked(lock, newBuffer);
    buffer = std::move(*best);
    kept_.erase(best);
    const uint64_t bytes = std::max<uint64_t>(buffer.capacity(), 1);
    uint64_t& mine = ShareOf(this);
    if (mine == 0) ++holders_;
    mine += bytes;
    return Reservation(this, bytes);
}

void DecodeBudget::KeepBuffer(std::vector<uint8_t>&& buffer) noexcept {
    std::vector<uint8_t> freed;
    {
        std::lock_guard lock(mutex_);
        const uint64_t bytes = buffer.capacity();
        uint64_t keptBytes = 0;
        for (const auto& k : kept_) keptBytes += k.capacity();
        // Kept only while no one waits, and within the budget as kept buffers alone: the file's
        // own reservation is still held now, and ends soon after.
        const bool wanted = waiting_ == 0 && inUse_ <= capacity_ &&
                            std::none_of(kept_.begin(), kept_.end(),
                                         [&](const auto& k) { return k.data() == buffer.data(); });
        if (bytes == 0 || !wanted || keptBytes + bytes > capacity_) {
            freed = std::move(buffer);
        } else {
            // Its size stays that of the last read: the bytes up to it need no zero-filling when
            // the buffer is read into again.
            kept_.push_back(std::move(buffer));
            inUse_ += bytes;
            peak_ = std::max(peak_, inUse_);
        }
    }
    // Freed outside the lock: giving a large buffer back to the system takes a while.
}

void DecodeBudget::EvictFor(uint64_t bytes) {
    while (inUse_ + bytes > capacity_ && !kept_.empty()) {
        auto largest = std::max_element(
            kept_.begin(), kept_.end(),
            [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
        inUse_ -= largest->capacity();
        kept_.erase(largest);
    }
}

uint64_t DecodeBudget::InUse() const {
    std::lock_guard lock(mutex_);
    return inUse_;
}

uint64_t DecodeBudget::PeakInUse() const {
    std::lock_guard lock(mutex_);
    return peak_;
}

void DecodeBudget::Give(uint64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        inUse_ -= bytes;
        for (Share& share : shares) {
            if (share.budget != this || share.bytes == 0) continue;
            share.bytes -= std::min(share.bytes, bytes);
            if (share.bytes == 0) {
                --holders_;
                DropShareIfEmpty(this);
            }
            break;
        }
    }
    freed_.notify_all();
}

DecodeBudget::Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

DecodeBudget::Reservation& DecodeBudget::Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        // Overwriting the fields without this would leave the old bytes counted in inUse_ for
        // good.
        Release();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

DecodeBudget::Reservation::~Reservation() { Release(); }

void DecodeBudget::Reservation::Release() {
    if (budget_ != nullptr) budget_->Give(bytes_);
    budget_ = nullptr;
    bytes_ = 0;
}

}  // namespace velbrin
