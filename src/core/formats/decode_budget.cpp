// The heavy decodes' memory budget: a weighted semaphore.

#include "formats/decode_budget.h"

#include <algorithm>
#include <utility>

namespace velbrin {

std::shared_ptr<DecodeBudget> MakeScanBudget(long long maxMemory) {
    return std::make_shared<DecodeBudget>(maxMemory > 0 ? static_cast<uint64_t>(maxMemory)
                                                        : kDefaultDecodeBudget);
}

DecodeBudget::DecodeBudget(uint64_t capacity) : capacity_(std::max<uint64_t>(capacity, 1)) {}

DecodeBudget::Reservation DecodeBudget::Reserve(uint64_t bytes) {
    // A reservation never holds more than the whole budget: the largest picture runs alone.
    const uint64_t held = std::clamp<uint64_t>(bytes, 1, capacity_);
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return capacity_ - inUse_ >= held; });
    inUse_ += held;
    peak_ = std::max(peak_, inUse_);
    return Reservation(this, held);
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
    }
    freed_.notify_all();
}

DecodeBudget::Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

DecodeBudget::Reservation& DecodeBudget::Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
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
